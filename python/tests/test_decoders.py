# SPDX-License-Identifier: MIT
"""The decoders against the library's own decoders fed one byte a call, and
against the sample stream generator's manifest: every frame, in stream order,
at its offset, however the stream is cut."""
from __future__ import annotations

import array
import gc
import random
from pathlib import Path
from typing import Callable, Iterable, List, Optional, Tuple

import pytest

import norvak_qel as qel
from norvak_qel._native import lib
from streams import (
    Found,
    as_found,
    fixed_frame,
    header_frame,
    hostile_stream,
    manifest_frames,
    random_chunks,
    reference,
    reply_frame,
)


def decode_all(
    pieces: Iterable[bytes], header: Optional[Tuple[bytes, int]] = None
) -> List[Found]:
    """Feeds the same pieces to the telemetry, reply and (when `header` is
    given) header decoders; returns all their frames in stream order."""
    found: List[Found] = []
    with qel.TelemetryDecoder() as telemetry, qel.ReplyDecoder() as replies:
        extractor = qel.HeaderDecoder(*header) if header is not None else None
        try:
            for piece in pieces:
                found += as_found(telemetry.feed(piece))
                found += as_found(replies.feed(piece))
                if extractor is not None:
                    found += as_found(extractor.feed(piece))
        finally:
            if extractor is not None:
                extractor.close()
    return sorted(found, key=lambda f: (f[1], f[0]))


def cuts(stream: bytes) -> List[Tuple[str, List[bytes]]]:
    return [
        ("whole", [stream]),
        ("bytes", [stream[i : i + 1] for i in range(len(stream))]),
        ("small", random_chunks(stream, 1, largest=40)),
        ("uneven", random_chunks(stream, 2)),
        ("large", random_chunks(stream, 3, largest=3000)),
    ]


@pytest.mark.parametrize("frames,seed", [(60, 0x51E1), (1500, 7), (4000, 99)])
def test_sample_streams_give_every_frame_of_the_manifest(
    sample_stream: Callable, library: str, tmp_path: Path, frames: int, seed: int
) -> None:
    stream, manifest = sample_stream(frames, seed)
    expected = manifest_frames(manifest)
    assert len(expected) == frames
    # The manifest's state frames, found again by a header-matched extractor.
    header = (b"\xee\x16", 32)
    states = [
        ("header", offset, data) for kind, offset, data in expected if kind == "state"
    ]
    wanted = sorted(expected + states, key=lambda f: (f[1], f[0]))
    assert reference(library, stream, tmp_path, header) == wanted
    for name, pieces in cuts(stream):
        assert decode_all(pieces, header) == wanted, name


@pytest.mark.parametrize("seed", range(6))
def test_hostile_streams_match_the_library_fed_byte_by_byte(
    library: str, tmp_path: Path, seed: int
) -> None:
    stream = hostile_stream(seed, 400)
    expected = reference(library, stream, tmp_path)
    # Every kind turns up, or the stream proves little.
    assert {kind for kind, _, _ in expected} == {"state", "target", "reply"}
    for name, pieces in cuts(stream):
        assert decode_all(pieces) == expected, name


HEADERS = [
    ("none", b"", 6),
    ("two bytes", b"\xa5\x5a", 6),
    ("repeated first byte", b"\xa5\xa5\x5a", 9),
    ("sync and kind", b"\xee\x18", 32),
    ("longest frame", b"\x55", 128),
]


@pytest.mark.parametrize(
    "header,length", [h[1:] for h in HEADERS], ids=[h[0] for h in HEADERS]
)
def test_header_decoder_matches_the_library_fed_byte_by_byte(
    library: str, tmp_path: Path, header: bytes, length: int
) -> None:
    rng = random.Random(length)
    stream = bytearray()
    for _ in range(300):
        body = bytes(
            rng.choice(header) if header and rng.random() < 0.05 else rng.randrange(256)
            for _ in range(length - 1 - len(header))
        )
        frame = header_frame(header, length, body)
        if rng.random() < 0.2:
            frame = frame[: rng.randrange(len(frame))]
        stream += frame + bytes(
            rng.choice([*header, 0, 0xEE]) for _ in range(rng.randrange(4))
        )
    expected = [
        f
        for f in reference(library, bytes(stream), tmp_path, (header, length))
        if f[0] == "header"
    ]
    assert len(expected) > 25
    for name, pieces in cuts(bytes(stream)):
        with qel.HeaderDecoder(header, length) as decoder:
            found = [f for piece in pieces for f in as_found(decoder.feed(piece))]
        assert found == expected, name


def test_every_split_into_two_pieces_gives_the_same_frames(
    library: str, tmp_path: Path
) -> None:
    stream = (
        b"\x01\xee\x00"
        + fixed_frame(0x16, bytes(range(29)))
        + b"\xee\x05"
        + reply_frame(0x33, b"\x01\x02\x03")
        + fixed_frame(0x18, bytes([0xEE] * 29))
        + reply_frame(0x44, b"")
        + b"\xee\x19\x01\xf0"
        + fixed_frame(0x16, bytes(29))
    )
    expected = reference(library, stream, tmp_path)
    assert [kind for kind, _, _ in expected] == [
        "state",
        "reply",
        "target",
        "reply",
        "state",
    ]
    for split in range(len(stream) + 1):
        assert decode_all([stream[:split], stream[split:]]) == expected, split


def test_header_decoder_cases_of_the_extractor() -> None:
    frame = bytes.fromhex("a55a01020305")
    cases = [
        ([b"\x00" + frame + frame], [(1, frame), (7, frame)]),
        ([bytes.fromhex("a5a55a01020305")], []),  # the second A5 is dropped
        ([frame[:1], frame[1:]], [(0, frame)]),
        ([frame[:-1] + b"\x06"], []),
    ]
    for pieces, expected in cases:
        with qel.HeaderDecoder(b"\xa5\x5a", 6) as decoder:
            found = [
                (f.offset, f.data) for piece in pieces for f in decoder.feed(piece)
            ]
        assert found == expected, pieces


STATE = fixed_frame(0x16, bytes(range(29)))
TARGET = fixed_frame(0x18, bytes(range(100, 129)))
REPLY = reply_frame(0x33, b"\x01\x02\x03")
# 31 bytes of a state frame whose missing checksum is 00: zero bytes complete
# it as a valid frame, which belongs to the earlier stream.
STATE_BUT_CHECKSUM = b"\xee\x16\xfc" + bytes(28)


def leave_partial_through_decoder(make: Callable[[], object], partial: bytes) -> None:
    earlier = make()
    assert earlier.feed(partial) == []  # type: ignore[attr-defined]
    earlier.close()  # type: ignore[attr-defined]


def leave_partial_through_library(kind: str, partial: bytes) -> int:
    """Feeds the library's decoder directly, as other code in the process
    might; returns what it completed."""
    buffer = (qel.decoders.c_uint8 * len(partial)).from_buffer_copy(partial)
    records = [(qel.decoders.c_uint8 * 128)(0, kind_byte) for kind_byte in (0x16, 0x18)]
    if kind == "telemetry":
        return lib.norvak_qelMsgDecodeStateAndTarget(
            records[0], records[1], buffer, len(partial)
        )
    if kind == "reply":
        return lib.norvak_qelMsgDecodeCmdReply(records[0], buffer, len(partial))
    dst = (qel.decoders.c_uint8 * 128)(0xA5, 0x5A)
    return lib.norvak_decodeMsgOneHead(dst, 2, 40, buffer, len(partial))


HEADER_FRAME = header_frame(b"\xa5\x5a", 6, b"\x01\x02\x03")
DRAINS = [
    # kind, how to make it, what the earlier stream left, the new stream, its frames
    (
        "telemetry",
        qel.TelemetryDecoder,
        STATE[:10],
        TARGET + STATE,
        [(0, TARGET), (32, STATE)],
    ),
    ("telemetry", qel.TelemetryDecoder, STATE_BUT_CHECKSUM, STATE, [(0, STATE)]),
    ("telemetry", qel.TelemetryDecoder, b"\xee", b"\x16" + STATE, [(1, STATE)]),
    (
        "reply",
        qel.ReplyDecoder,
        b"\xee\x19\x01\x7b",
        REPLY * 20,
        [(8 * i, REPLY) for i in range(20)],
    ),
    ("reply", qel.ReplyDecoder, b"\xee\x19", REPLY, [(0, REPLY)]),
    (
        "header",
        lambda: qel.HeaderDecoder(b"\xa5\x5a", 6),
        b"\xa5\x5a" + bytes(30),
        HEADER_FRAME,
        [(0, HEADER_FRAME)],
    ),
    (
        "header",
        lambda: qel.HeaderDecoder(b"\xa5\x5a", 6),
        b"\xa5",
        b"\x5a" + HEADER_FRAME,
        [(1, HEADER_FRAME)],
    ),
]


@pytest.mark.parametrize("left_by", ["decoder", "library"])
@pytest.mark.parametrize("kind,make,partial,stream,expected", DRAINS)
def test_a_new_decoder_starts_on_a_clean_stream(
    left_by: str,
    kind: str,
    make: Callable,
    partial: bytes,
    stream: bytes,
    expected: list,
) -> None:
    if left_by == "decoder":
        leave_partial_through_decoder(make, partial)
    else:
        assert leave_partial_through_library(kind, partial) == 0
    with make() as decoder:
        assert [(f.offset, f.data) for f in decoder.feed(stream)] == expected


def test_header_decoder_after_a_longer_frame_length() -> None:
    # A partial frame held under another header and length must not leak in.
    with qel.HeaderDecoder(b"\x55", 100) as earlier:
        earlier.feed(b"\x55" + bytes(60))
    with qel.HeaderDecoder(b"", 4) as decoder:
        frames = decoder.feed(b"\x01\x02\x03\x06\x00\x00\x00\x00")
    assert [(f.offset, f.data) for f in frames] == [
        (0, b"\x01\x02\x03\x06"),
        (4, bytes(4)),
    ]


MAKERS = [
    ("telemetry", qel.TelemetryDecoder),
    ("reply", qel.ReplyDecoder),
    ("header", lambda: qel.HeaderDecoder(b"\xee\x16", 32)),
]


@pytest.mark.parametrize("make", [m[1] for m in MAKERS], ids=[m[0] for m in MAKERS])
def test_a_second_live_decoder_of_a_kind_is_refused(make: Callable) -> None:
    first = make()
    with pytest.raises(qel.DecoderBusyError, match="second process"):
        make()
    first.close()
    second = make()  # closing gave the library's decoder up
    del second
    gc.collect()
    make().close()  # so did dropping the last reference


def test_decoders_of_different_kinds_live_together() -> None:
    with qel.TelemetryDecoder() as telemetry, qel.ReplyDecoder() as replies:
        with qel.HeaderDecoder(b"\xee\x19", 8) as extractor:
            assert [f.kind for f in telemetry.feed(STATE + REPLY)] == ["state"]
            assert [f.kind for f in replies.feed(STATE + REPLY)] == ["reply"]
            assert [f.kind for f in extractor.feed(STATE + REPLY)] == ["header"]


def test_a_library_decoder_fed_by_other_code_is_detected() -> None:
    with qel.TelemetryDecoder() as decoder:
        assert decoder.feed(STATE[:12]) == []
        # Other code completes the partial frame behind the decoder's back.
        assert (
            leave_partial_through_library("telemetry", STATE[12:])
            == qel.decoders._GOT_STATE
        )
        with pytest.raises(qel.DecoderOutOfStepError):
            decoder.feed(STATE)


@pytest.mark.parametrize(
    "convert",
    [
        bytes,
        bytearray,
        memoryview,
        lambda b: array.array("B", b),
        lambda b: memoryview(b)[::1],
    ],
    ids=["bytes", "bytearray", "memoryview", "array", "view"],
)
def test_feed_takes_any_bytes_like_object(convert: Callable) -> None:
    with qel.TelemetryDecoder() as decoder:
        frames = decoder.feed(convert(b"\x00" + STATE))
    assert frames == [qel.Frame("state", STATE, 1)]


@pytest.mark.parametrize(
    "bad", ["text", 32, [0xEE, 0x16], None], ids=["str", "int", "list", "none"]
)
def test_feed_refuses_what_is_not_bytes(bad: object) -> None:
    with qel.ReplyDecoder() as decoder:
        with pytest.raises(TypeError, match="bytes-like"):
            decoder.feed(bad)  # type: ignore[arg-type]


def test_header_decoder_arguments_are_checked() -> None:
    for header, length, error, text in [
        (
            b"\xa5\x5a",
            2,
            ValueError,
            "length = 2 is outside the accepted range 3 to 128",
        ),
        (b"", 129, ValueError, "length = 129 is outside the accepted range 1 to 128"),
        (b"", 0, ValueError, "length = 0"),
        ("ab", 6, TypeError, "header must be a bytes-like object"),
        (b"\xa5", 6.0, TypeError, "length must be an integer"),
    ]:
        with pytest.raises(error, match=text):
            qel.HeaderDecoder(header, length)  # type: ignore[arg-type]
    qel.HeaderDecoder(bytes(127), 128).close()  # the largest header fits


def test_frames_are_immutable_and_a_closed_decoder_refuses_bytes() -> None:
    decoder = qel.TelemetryDecoder()
    frame = decoder.feed(STATE)[0]
    with pytest.raises(AttributeError):
        frame.offset = 3  # type: ignore[misc]
    assert decoder.position == len(STATE)
    decoder.close()
    with pytest.raises(ValueError, match="closed"):
        decoder.feed(STATE)
