# SPDX-License-Identifier: MIT
"""The decoders of the host's direction against frames that the package's
own encoders built, put at known offsets between noise: every frame found
where it was put, however the stream is cut, with counts that add up
exactly; and the hunt's hard cases, each with the frames and counts it must
give."""
from __future__ import annotations

import io
import random
from typing import Callable, List, Tuple

import pytest

import norvak_qel as qel
from streams import random_chunks

Put = Tuple[int, bytes]  # offset, frame

ZERO = qel.HostCounts(*[0] * len(qel.HostCounts._fields))
NET_FRAME_MAX = qel.decoders.STREAM_FRAME_MAX


def encoded_command(rng: random.Random) -> bytes:
    """A frame from one of the encoders, with arguments drawn from their
    whole ranges."""
    index = lambda: rng.randrange(qel.commands.COMMAND_COUNT)  # noqa: E731
    within = lambda bounds: rng.randint(*bounds)  # noqa: E731
    c = qel.commands
    makers: List[Callable[[], bytes]] = [
        lambda: qel.cmd(rng.randrange(256)),
        lambda: qel.cmd_const(index()),
        lambda: qel.zoom_up(rng.randrange(256)),
        lambda: qel.zoom_down(rng.randrange(256)),
        qel.zoom_stop,
        lambda: qel.turn(within(c.TURN_RATE_RANGE), within(c.TURN_RATE_RANGE)),
        qel.turn_stop,
        lambda: qel.set_angle(within(c.PITCH_RANGE), within(c.YAW_RANGE)),
        lambda: qel.track_point(within(c.TRACK_X_RANGE), within(c.TRACK_Y_RANGE)),
        lambda: qel.gyro_drift(within(c.DRIFT_RANGE)),
        lambda: qel.switch_video(index(), index()),
    ]
    return rng.choice(makers)()


def encoded_message(rng: random.Random) -> bytes:
    # Both sides of the longest message a frame holds, and the longest of all.
    size = rng.choice([0, 1, 7, 124, 125, 255, rng.randrange(256)])
    return qel.net_message(bytes(rng.randrange(256) for _ in range(size)))


def noise(rng: random.Random, count: int) -> bytes:
    """Random bytes with EB among them but never EB 90, so that no
    candidate starts in them; EB EB 90 arises where noise ending in EB meets
    a frame."""
    out = bytearray()
    for _ in range(count):
        byte = 0xEB if rng.random() < 0.2 else rng.randrange(256)
        if out and out[-1] == 0xEB and byte == 0x90:
            byte = 0x91
        out.append(byte)
    return bytes(out)


def built(make: Callable[[random.Random], bytes], seed: int, frames: int) -> Tuple[bytes, List[Put]]:
    """Frames from `make` between noise, each with the offset it was put at;
    the stream ends with a frame, so nothing is left pending."""
    rng = random.Random(seed)
    stream = bytearray()
    put: List[Put] = []
    for _ in range(frames):
        stream += noise(rng, rng.choice([0, 0, 1, 2, 5, 17]))
        frame = make(rng)
        put.append((len(stream), frame))
        stream += frame
    return bytes(stream), put


def cuts(stream: bytes) -> List[Tuple[str, List[bytes]]]:
    return [
        ("whole", [stream]),
        ("bytes", [stream[i : i + 1] for i in range(len(stream))]),
        ("small", random_chunks(stream, 1, largest=40)),
        ("large", random_chunks(stream, 2, largest=3000)),
    ]


def fed(decoder: qel.decoders._HostDecoder, pieces: List[bytes]) -> List[Put]:
    return [(f.offset, f.data) for piece in pieces for f in decoder.feed(piece)]


def test_every_encoded_command_is_found_where_it_was_put_and_described() -> None:
    stream, put = built(encoded_command, 3, 600)
    for name, pieces in cuts(stream):
        decoder = qel.CommandDecoder()
        found = [f for piece in pieces for f in decoder.feed(piece)]
        assert [(f.offset, f.data) for f in found] == put, name
        assert decoder.counts == ZERO._replace(
            bytes=len(stream), commands=len(put), unframed=len(stream) - 16 * len(put)
        ), name
    for frame in found:
        assert frame.kind == "command" and type(frame) is qel.CommandFrame
        assert frame.description == qel.describe_command(frame.data)


def test_every_encoded_net_message_is_found_or_counted_as_too_long() -> None:
    stream, put = built(encoded_message, 4, 400)
    framed = [(offset, frame) for offset, frame in put if len(frame) <= NET_FRAME_MAX]
    long = len(put) - len(framed)
    # Both sides of the limit turn up, or the stream proves little.
    assert long > 20 and any(len(frame) == NET_FRAME_MAX for _, frame in framed)
    for name, pieces in cuts(stream):
        decoder = qel.NetMessageDecoder()
        assert fed(decoder, pieces) == framed, name
        assert decoder.counts == ZERO._replace(
            bytes=len(stream),
            net_messages=len(framed),
            long_net_messages=long,
            unframed=len(stream) - sum(len(frame) for _, frame in framed),
        ), name


def damaged(frame: bytes) -> bytes:
    return frame[:-1] + bytes([frame[-1] ^ 0x01])


ANGLE = qel.set_angle(9000, -18000)
STOP = qel.turn_stop()
# 7 bytes of a frame whose candidate, 16 bytes long, runs into the next one.
CUT_SHORT = qel.cmd(0x33)[:7]
MESSAGE = qel.net_message(b"\x01\x02\x03")
LONGEST = qel.net_message(bytes(range(124)))
TOO_LONG = qel.net_message(bytes(125))
# A message's start whose length byte announces 255 payload bytes: its
# candidate holds the next messages until 259 bytes have come.
LONG_START = b"\xeb\x90\xff\x01"

# decoder, stream, frames (offset, bytes), counts other than 0 and bytes
HUNTS = [
    ("EB EB 90", qel.CommandDecoder, b"\xeb" + ANGLE, [(1, ANGLE)], dict(commands=1, unframed=1)),
    (
        "EB EB EB 90",
        qel.CommandDecoder,
        b"\xeb\xeb" + STOP + b"\xeb" + ANGLE,
        [(2, STOP), (19, ANGLE)],
        dict(commands=2, unframed=3),
    ),
    (
        "behind a damaged frame",
        qel.CommandDecoder,
        damaged(ANGLE) + STOP,
        [(16, STOP)],
        dict(commands=1, bad_commands=1, unframed=16),
    ),
    (
        "inside a frame cut short",
        qel.CommandDecoder,
        CUT_SHORT + ANGLE + STOP,
        [(7, ANGLE), (23, STOP)],
        dict(commands=2, bad_commands=1, unframed=7),
    ),
    (
        "EB 90 inside a damaged frame",
        qel.CommandDecoder,
        damaged(ANGLE[:5] + b"\xeb\x90" + ANGLE[7:]) + ANGLE,
        [(16, ANGLE)],
        # The candidate at byte 5 fails as well.
        dict(commands=1, bad_commands=2, unframed=16),
    ),
    (
        "a message behind a damaged one",
        qel.NetMessageDecoder,
        b"\xeb" + damaged(MESSAGE) + MESSAGE,
        [(1 + len(MESSAGE), MESSAGE)],
        dict(net_messages=1, bad_net_messages=1, unframed=1 + len(MESSAGE)),
    ),
    (
        "messages inside a long candidate",
        qel.NetMessageDecoder,
        LONG_START + MESSAGE * 40,
        [(4 + len(MESSAGE) * i, MESSAGE) for i in range(40)],
        dict(net_messages=40, bad_net_messages=1, unframed=4),
    ),
    (
        "the longest message and one too long",
        qel.NetMessageDecoder,
        LONGEST + TOO_LONG + MESSAGE,
        [(0, LONGEST), (128 + 129, MESSAGE)],
        dict(net_messages=2, long_net_messages=1, unframed=129),
    ),
    (
        "a damaged message too long",
        qel.NetMessageDecoder,
        damaged(TOO_LONG) + MESSAGE,
        [(129, MESSAGE)],
        dict(net_messages=1, bad_net_messages=1, unframed=129),
    ),
]


@pytest.mark.parametrize(
    "make,stream,expected,nonzero", [h[1:] for h in HUNTS], ids=[h[0] for h in HUNTS]
)
def test_the_hunt_at_every_split(
    make: Callable[[], qel.decoders._HostDecoder], stream: bytes, expected: List[Put], nonzero: dict
) -> None:
    wanted = ZERO._replace(bytes=len(stream), **nonzero)
    for split in range(len(stream) + 1):
        decoder = make()
        assert fed(decoder, [stream[:split], stream[split:]]) == expected, split
        assert decoder.counts == wanted, split


def test_a_frame_the_sum_passes_is_found_and_its_departures_named() -> None:
    # Stray parameter bytes with the sum made good: the stream hands it out,
    # the description says no encoder builds it.
    body = ANGLE[:12] + b"\x07" + ANGLE[13:15]
    stray = body + bytes([qel.checksum(body)])
    [frame] = qel.CommandDecoder().feed(stray)
    assert frame.data == stray and not frame.description.valid
    assert frame.description.faults == ("byte 12 not zero",)
    [stop] = qel.CommandDecoder().feed(qel.turn(0, 0))
    assert str(stop.description) == "turn-stop"


@pytest.mark.parametrize(
    "make,frame", [(qel.CommandDecoder, ANGLE), (qel.NetMessageDecoder, MESSAGE)], ids=["command", "net"]
)
def test_reset_close_and_a_reader(make: Callable[[], qel.decoders._HostDecoder], frame: bytes) -> None:
    decoder = make()
    assert decoder.counts == ZERO
    assert decoder.feed(b"\x00" + frame[:5]) == []
    decoder.reset()
    assert decoder.counts == ZERO
    # The partial frame is gone, and offsets count from the reset.
    assert fed(decoder, [frame[5:] + frame]) == [(len(frame) - 5, frame)]
    assert decoder.position == 2 * len(frame) - 5
    found = list(make().frames(io.BytesIO(b"\xeb" + frame * 3), read_size=7))
    assert [(f.offset, f.data) for f in found] == [(1 + len(frame) * i, frame) for i in range(3)]
    with make() as closing:
        pass
    with pytest.raises(ValueError, match="closed"):
        closing.feed(frame)


def test_the_directions_stay_apart() -> None:
    # Host frames are no unit frames, and the other way round.
    state = bytes([0xEE, 0x16]) + bytes(29) + bytes([0x04])
    assert qel.TelemetryDecoder(replies=True).feed(ANGLE + MESSAGE) == []
    for make in (qel.CommandDecoder, qel.NetMessageDecoder):
        decoder = make()
        assert decoder.feed(state) == []
        assert decoder.counts == ZERO._replace(bytes=32, unframed=32)
