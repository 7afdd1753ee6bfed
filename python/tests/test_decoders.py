# SPDX-License-Identifier: MIT
"""The decoders against the library's own decoders fed one byte a call, and
against the sample stream generator's manifest: every frame, in stream order,
at its offset, however the stream is cut."""
from __future__ import annotations

import array
import io
import random
import re
from pathlib import Path
from typing import Callable, Iterable, List, Optional, Tuple

import pytest

import norvak_qel as qel
from integers import integer_types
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


def completion_order(found: List[Found]) -> List[Found]:
    """Frames in the order their last bytes arrive; on the same byte a state
    or target frame before a reply."""
    return sorted(found, key=lambda f: (f[1] + len(f[2]), f[0] == "reply"))


def decode_all(
    pieces: Iterable[bytes], header: Optional[Tuple[bytes, int]] = None
) -> List[Found]:
    """Feeds the same pieces to the telemetry, reply and (when `header` is
    given) header decoders; returns all their frames in stream order. The
    telemetry decoder that takes replies too must find the first two's
    frames, in the order they complete."""
    found: List[Found] = []
    combined: List[Found] = []
    with qel.TelemetryDecoder() as telemetry, qel.ReplyDecoder() as replies:
        both = qel.TelemetryDecoder(replies=True)
        extractor = qel.HeaderDecoder(*header) if header is not None else None
        for piece in pieces:
            found += as_found(telemetry.feed(piece))
            found += as_found(replies.feed(piece))
            combined += as_found(both.feed(piece))
            if extractor is not None:
                found += as_found(extractor.feed(piece))
    assert combined == completion_order([f for f in found if f[0] != "header"])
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


def clean_data(rng: random.Random, count: int, avoid: bytes = b"\xee") -> bytes:
    return bytes(rng.choice([b for b in range(256) if b not in avoid]) for _ in range(count))


def generated(kinds: str, seed: int, frames: int) -> Tuple[bytes, List[Found]]:
    """A stream of frames of `kinds` ("state", "target", "reply", "header"
    for A5 5A frames of 10 bytes) between noise that holds no sync or header
    byte, and each frame with the offset it was put at. No frame holds a
    sync byte after its first, so no decoder's hunt can start inside one."""
    rng = random.Random(seed)
    stream = bytearray()
    found: List[Found] = []
    while len(found) < frames:
        kind = rng.choice(kinds.split())
        if kind == "state":
            frame = fixed_frame(0x16, clean_data(rng, 29))
        elif kind == "target":
            frame = fixed_frame(0x18, clean_data(rng, 29))
        elif kind == "reply":
            frame = reply_frame(rng.randrange(0xEE), clean_data(rng, rng.randrange(40)))
        else:
            frame = header_frame(b"\xa5\x5a", 10, clean_data(rng, 7, b"\xee\xa5"))
        if 0xEE in frame[1:]:
            continue
        stream += clean_data(rng, rng.randrange(6), b"\xee\xa5")
        found.append((kind, len(stream), frame))
        stream += frame
    return bytes(stream), found


LINKS = [
    # decoder, kinds in its stream, the kinds it finds
    (qel.TelemetryDecoder, "state target reply", "state target"),
    (lambda: qel.TelemetryDecoder(replies=True), "state target reply", "state target reply"),
    (qel.ReplyDecoder, "state reply", "reply"),
    (lambda: qel.HeaderDecoder(b"\xa5\x5a", 10), "header state", "header"),
]


def test_several_decoders_alive_at_once_each_give_their_own_frames() -> None:
    rng = random.Random(5)
    links = []
    for copy in range(3):
        for number, (make, kinds, finds) in enumerate(LINKS):
            stream, put = generated(kinds, 10 * copy + number, 120)
            wanted = [f for f in put if f[0] in finds.split()]
            links.append((make(), random_chunks(stream, number + copy), wanted, []))
    # Every decoder lives for the whole run; they take turns, a read each.
    while any(pieces for _, pieces, _, _ in links):
        for decoder, pieces, _, got in rng.sample(links, len(links)):
            if pieces:
                got += as_found(decoder.feed(pieces.pop(0)))
    for decoder, _, wanted, got in links:
        assert got == wanted
        assert decoder.counts.bytes == decoder.position


def call_every_export(pieces: Iterable[bytes]) -> List[int]:
    """Feeds each piece to the five stream decoders of the 19 exports, as
    other code in the process might; returns what each call completed."""
    results = []
    for piece in pieces:
        for kind in ("telemetry", "reply", "header"):
            results.append(leave_partial_through_library(kind, piece))
        buffer = (qel.decoders.c_uint8 * len(piece)).from_buffer_copy(piece)
        record = (qel.decoders.c_uint8 * 32)()
        results.append(lib.norvak_qelMsgDecodeState(record, buffer, len(piece)))
        results.append(lib.norvak_qelMsgDecodeTarget(record, buffer, len(piece)))
    return results


@pytest.mark.parametrize("make,kinds,finds", LINKS, ids=["telemetry", "both", "reply", "header"])
def test_the_exports_called_between_feeds_do_not_affect_a_decoder(
    make: Callable, kinds: str, finds: str
) -> None:
    stream, put = generated(kinds, 77, 40)
    wanted = [f for f in put if f[0] in finds.split()]
    decoder = make()
    got: List[Found] = []
    # Each read ends inside a frame; between reads the exports see the rest
    # of that frame, whole frames of every kind and partial ones.
    noise = [STATE, TARGET, REPLY, HEADER_FRAME, STATE[:17], REPLY[:4], b"\xa5\x5a\x01"]
    ends = [offset + len(data) // 2 for _, offset, data in put] + [len(stream)]
    at = 0
    for end in ends:
        got += as_found(decoder.feed(stream[at:end]))
        call_every_export([stream[end : end + 40]] + noise)
        at = end
    assert got == wanted
    # Nor do the decoders touch the exports' streams: a frame the exports
    # began before the decoder's feed they finish after it. Zero bytes end
    # what the calls above left partial, and start nothing.
    leave_partial_through_library("telemetry", bytes(32))
    assert leave_partial_through_library("telemetry", STATE[:12]) == 0
    decoder.feed(stream)
    buffer = (qel.decoders.c_uint8 * 20).from_buffer_copy(STATE[12:])
    records = [(qel.decoders.c_uint8 * 32)(0, 0x16), (qel.decoders.c_uint8 * 32)(0, 0x18)]
    assert lib.norvak_qelMsgDecodeStateAndTarget(records[0], records[1], buffer, 20) == 1
    assert bytes(records[0]) == STATE


@pytest.mark.parametrize("frames", [1, 255, 256, 257, 512, 1300])
def test_one_read_with_more_frames_than_one_call_returns(frames: int) -> None:
    short = reply_frame(0x01, b"")
    stream = b"\x00" + short * frames + REPLY[:6]
    with qel.TelemetryDecoder(replies=True) as decoder:
        found = decoder.feed(stream)
        assert [(f.kind, f.offset, f.data) for f in found] == [
            ("reply", 1 + 5 * i, short) for i in range(frames)
        ]
        assert [f.offset for f in decoder.feed(REPLY[6:])] == [1 + 5 * frames]


def damaged(frame: bytes) -> bytes:
    return frame[:-1] + bytes([frame[-1] ^ 0x01])


NOISE = b"\x01\x02\x03\x04\x05"
LONG_REPLY = b"\xee\x19\x01\x7c"  # 124 data bytes announced: dropped
MIXED = (
    NOISE + STATE + damaged(STATE) + TARGET + damaged(TARGET) + REPLY + damaged(REPLY)
    + LONG_REPLY + NOISE + STATE
)
HEADED = NOISE + HEADER_FRAME + damaged(HEADER_FRAME) + HEADER_FRAME + b"\xa5\x01"
COUNTS = [
    # decoder, stream, counts other than 0 and bytes; unframed from what is valid
    (qel.TelemetryDecoder, MIXED, dict(state=2, target=1, bad_state=1, bad_target=1), 96),
    (
        lambda: qel.TelemetryDecoder(replies=True),
        MIXED,
        dict(state=2, target=1, reply=1, bad_state=1, bad_target=1, bad_reply=1, long_replies=1),
        96 + len(REPLY),
    ),
    (qel.ReplyDecoder, MIXED, dict(reply=1, bad_reply=1, long_replies=1), len(REPLY)),
    (
        lambda: qel.HeaderDecoder(b"\xa5\x5a", 6),
        HEADED,
        dict(header=2, bad_header=1),
        2 * len(HEADER_FRAME),
    ),
]


@pytest.mark.parametrize(
    "make,stream,nonzero,framed", COUNTS, ids=["telemetry", "both", "reply", "header"]
)
def test_counts_and_reset(make: Callable, stream: bytes, nonzero: dict, framed: int) -> None:
    decoder = make()
    assert decoder.counts == qel.Counts(*[0] * len(qel.Counts._fields))
    for piece in random_chunks(stream, len(stream), largest=30):
        decoder.feed(piece)
    wanted = dict.fromkeys(qel.Counts._fields, 0)
    wanted.update(nonzero, bytes=len(stream), unframed=len(stream) - framed)
    assert decoder.counts._asdict() == wanted
    assert decoder.counts.bytes == decoder.position == len(stream)
    # A reset drops the partial frame and starts offsets and counts again.
    frame = HEADER_FRAME if stream is HEADED else (REPLY if make is qel.ReplyDecoder else STATE)
    assert decoder.feed(frame[:3]) == []
    decoder.reset()
    assert decoder.counts == qel.Counts(*[0] * len(qel.Counts._fields))
    found = decoder.feed(frame[3:] + frame) + decoder.feed(frame)
    assert [(f.offset, f.data) for f in found] == [
        (len(frame) - 3, frame),
        (2 * len(frame) - 3, frame),
    ]
    assert decoder.counts.unframed == len(frame) - 3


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


HEADER_ERRORS = [
    # header, length, the error, what its message says
    (b"\xa5\x5a", 2, ValueError, "length = 2 is outside the accepted range 3 to 128"),
    (b"", 129, ValueError, "length = 129 is outside the accepted range 1 to 128"),
    (b"", 0, ValueError, "length = 0"),
    (b"", -1, ValueError, "length = -1"),
    (bytes(127), 127, ValueError, "length = 127 is outside the accepted range 128 to 128"),
    # A header too long for any length names the header, not an empty range.
    (b"\xa5\x5a" * 101, 128, ValueError, "a header of 202 bytes leaves no room"),
    (bytes(128), 128, ValueError, "a header of 128 bytes leaves no room"),
    (bytes(300), 44, ValueError, "a header holds at most 127 bytes"),
    (b"\xa5", True, TypeError, "length must be an integer, not bool"),
    ("ab", 6, TypeError, "header must be a bytes-like object"),
    (b"\xa5", 6.0, TypeError, "length must be an integer, not float"),
    (b"\xa5", "6", TypeError, "length must be an integer, not str"),
]


@pytest.mark.parametrize(
    "header,length,error,text",
    HEADER_ERRORS,
    ids=[f"{len(c[0])}-byte header, {c[1]!r}" for c in HEADER_ERRORS],
)
def test_header_decoder_arguments_are_checked(
    header: bytes, length: object, error: type, text: str
) -> None:
    with pytest.raises(error, match=re.escape(text)) as raised:
        qel.HeaderDecoder(header, length)  # type: ignore[arg-type]
    for low, high in re.findall(r"range (-?\d+) to (-?\d+)", str(raised.value)):
        assert int(low) <= int(high), raised.value


LENGTHS = [("int", int)] + integer_types()


@pytest.mark.parametrize("make", [t[1] for t in LENGTHS], ids=[t[0] for t in LENGTHS])
def test_header_decoder_takes_any_integer_type_as_its_length(make: Callable) -> None:
    frame = b"\xa5\x5a\x01\x02\x03" + bytes([(0xA5 + 0x5A + 6) & 0xFF])
    with qel.HeaderDecoder(b"\xa5\x5a", make(6)) as decoder:  # type: ignore[arg-type]
        assert decoder.length == 6 and type(decoder.length) is int
        assert decoder.feed(b"\x00" + frame) == [qel.Frame("header", frame, 1)]


def test_the_largest_header_fits() -> None:
    with qel.HeaderDecoder(bytes(127), 128) as decoder:
        assert decoder.feed(bytes(128)) == [qel.Frame("header", bytes(128), 0)]


def test_frames_are_immutable_and_a_closed_decoder_refuses_bytes() -> None:
    decoder = qel.TelemetryDecoder()
    frame = decoder.feed(STATE)[0]
    with pytest.raises(AttributeError):
        frame.offset = 3  # type: ignore[misc]
    assert decoder.position == len(STATE)
    decoder.close()
    with pytest.raises(ValueError, match="closed"):
        decoder.feed(STATE)


class ShortReads(io.RawIOBase):
    """A reader that, like a serial port, returns fewer bytes than asked, at
    random, and b"" only at its end."""

    def __init__(self, data: bytes, seed: int) -> None:
        self._pieces = iter(p for p in random_chunks(data, seed, largest=50) if p)

    def readable(self) -> bool:
        return True

    def read(self, size: int = -1) -> bytes:
        piece = next(self._pieces, b"")
        assert len(piece) <= size or size < 0
        return piece[:size] if size >= 0 else piece


# One read rich in short replies fills the frame array several times over.
DENSE = b"\x00" + reply_frame(0x01, b"") * 700 + hostile_stream(3, 300)
ITERATED = [
    ("telemetry", qel.TelemetryDecoder),
    ("both", lambda: qel.TelemetryDecoder(replies=True)),
    ("reply", qel.ReplyDecoder),
    ("header", lambda: qel.HeaderDecoder(b"\xee\x18", 32)),
]


@pytest.mark.parametrize("make", [m for _, m in ITERATED], ids=[n for n, _ in ITERATED])
def test_frames_of_a_reader_are_what_feed_returns(make: Callable, tmp_path: Path) -> None:
    fed = make()
    wanted = fed.feed(DENSE)
    path = tmp_path / "stream.bin"
    path.write_bytes(DENSE)
    sources: List[Tuple[str, Callable[[], object], int]] = [
        (f"file, {size}-byte reads", lambda: open(path, "rb"), size)
        for size in (1, 31, 64, 4096, qel.decoders.READ_SIZE, 10 * len(DENSE))
    ]
    sources += [
        ("unbuffered file", lambda: open(path, "rb", buffering=0), 64),
        ("memory", lambda: io.BytesIO(DENSE), 100),
        ("short reads", lambda: ShortReads(DENSE, 5), 64),
    ]
    for name, opened, size in sources:
        decoder = make()
        with opened() as reader:
            found = list(decoder.frames(reader, read_size=size))
            assert reader.read(1) == b"", name  # read to its end
        assert found == wanted, name
        assert decoder.counts == fed.counts, name
    # A path is opened and read whole with the default read size.
    for name in (path, str(path)):
        decoder = make()
        assert list(decoder.frames(name)) == wanted
        assert decoder.position == len(DENSE)


def test_frames_go_on_from_what_feed_left_and_yield_as_they_are_read() -> None:
    decoder = qel.TelemetryDecoder(replies=True)
    assert decoder.feed(STATE[:10]) == []
    frames = decoder.frames(io.BytesIO(STATE[10:] + REPLY + TARGET), read_size=32)
    assert next(frames) == qel.Frame("state", STATE, 0)
    # Only the bytes of the first read are gone so far.
    assert decoder.position == 10 + 32
    assert list(frames) == [
        qel.Frame("reply", REPLY, 32),
        qel.Frame("target", TARGET, 32 + len(REPLY)),
    ]


class NoneReader:
    def read(self, size: int) -> None:
        return None


class FailingReader:
    def read(self, size: int) -> bytes:
        raise OSError("link down")


def closed_decoder() -> qel.TelemetryDecoder:
    decoder = qel.TelemetryDecoder()
    decoder.close()
    return decoder


FRAMES_ERRORS = [
    # decoder, source, read size, error, its message; raised by the call itself
    (qel.TelemetryDecoder, 3, 64, TypeError, "source must be a path or a binary reader"),
    (qel.TelemetryDecoder, [STATE], 64, TypeError, "not list"),
    (qel.TelemetryDecoder, io.BytesIO(STATE), 0, ValueError, "read_size = 0"),
    (qel.TelemetryDecoder, io.BytesIO(STATE), -5, ValueError, "read_size = -5"),
    (qel.TelemetryDecoder, io.BytesIO(STATE), 64.0, TypeError, "read_size must be an integer"),
    (qel.TelemetryDecoder, io.BytesIO(STATE), True, TypeError, "not bool"),
    (closed_decoder, io.BytesIO(STATE), 64, ValueError, "frames() on a closed"),
]


@pytest.mark.parametrize(
    "make,source,size,error,text",
    FRAMES_ERRORS,
    ids=["int", "list", "size 0", "negative size", "float size", "bool size", "closed"],
)
def test_frames_refuses_a_bad_source_at_once(
    make: Callable, source: object, size: object, error: type, text: str
) -> None:
    with pytest.raises(error, match=re.escape(text)):
        make().frames(source, read_size=size)


BAD_READS = [
    # reader, error, its message; raised when the frames are read
    (io.StringIO("\xee\x16"), TypeError, "returned str: open it in binary mode"),
    (NoneReader(), ValueError, "needs a blocking reader"),
    (FailingReader(), OSError, "link down"),
]


@pytest.mark.parametrize(
    "reader,error,text", BAD_READS, ids=["text", "non-blocking", "failing"]
)
def test_frames_raise_what_a_bad_read_gives(reader: object, error: type, text: str) -> None:
    frames = qel.TelemetryDecoder().frames(reader)
    with pytest.raises(error, match=re.escape(text)):
        next(frames)


def test_frames_of_a_missing_path_raise_when_read(tmp_path: Path) -> None:
    frames = qel.TelemetryDecoder().frames(tmp_path / "missing.bin")
    with pytest.raises(FileNotFoundError):
        next(frames)
