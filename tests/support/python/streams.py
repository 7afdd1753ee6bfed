# SPDX-License-Identifier: MIT
"""Frames and streams for the tests, built from the wire formats alone, and
the library's own decoders run byte at a time in a fresh process as the
ground truth of which frames a stream holds and where each begins."""
from __future__ import annotations

import os
import random
import subprocess
import sys
from pathlib import Path
from typing import List, Optional, Sequence, Tuple

REFERENCE = Path(__file__).with_name("reference_decode.py")

Found = Tuple[str, int, bytes]  # kind, offset, frame bytes


def sum8(data: bytes) -> int:
    return sum(data) & 0xFF


def fixed_frame(kind: int, data: bytes) -> bytes:
    """A 32-byte state (0x16) or target (0x18) frame around 29 data bytes."""
    assert len(data) == 29
    body = bytes([0xEE, kind]) + data
    return body + bytes([sum8(body)])


def reply_frame(reply: int, data: bytes) -> bytes:
    body = bytes([0xEE, 0x19, reply, len(data)]) + data
    return body + bytes([sum8(body)])


def header_frame(header: bytes, length: int, body: bytes) -> bytes:
    frame = header + body
    assert len(frame) == length - 1
    return frame + bytes([sum8(frame)])


def spoiled(rng: random.Random, frame: bytes, damage: float) -> bytes:
    """`frame` with one byte changed at the rate `damage`, then cut short at
    the rate 0.1."""
    if rng.random() < damage:
        damaged = bytearray(frame)
        damaged[rng.randrange(len(damaged))] ^= 1 + rng.randrange(255)
        frame = bytes(damaged)
    if rng.random() < 0.1:
        frame = frame[: rng.randrange(len(frame))]
    return frame


def hostile_stream(seed: int, frames: int) -> bytes:
    """Valid, damaged and truncated frames of every kind with sync and kind
    bytes in their data, runs of sync bytes, reply lengths too long to hold,
    and noise rich in the bytes the decoders look for."""
    rng = random.Random(seed)
    special = [0xEE, 0xEE, 0x16, 0x18, 0x19, 0x00, 0x7B, 0xFF]

    def data_byte() -> int:
        return rng.choice(special) if rng.random() < 0.15 else rng.randrange(256)

    out = bytearray()
    for _ in range(frames):
        pick = rng.randrange(12)
        if pick < 4:
            frame = fixed_frame(0x16, bytes(data_byte() for _ in range(29)))
        elif pick < 7:
            frame = fixed_frame(0x18, bytes(data_byte() for _ in range(29)))
        elif pick < 10:
            size = rng.choice([0, 1, 5, 23, 100, 123])
            frame = reply_frame(data_byte(), bytes(data_byte() for _ in range(size)))
        elif pick == 10:
            frame = bytes([0xEE, 0x19, data_byte(), 124 + rng.randrange(132)])
        else:
            frame = bytes(data_byte() for _ in range(rng.randrange(1, 12)))
        out += spoiled(rng, frame, 0.1)
        if rng.random() < 0.2:
            out += bytes([0xEE] * rng.randrange(1, 4))
    return bytes(out)


def random_chunks(data: bytes, seed: int, largest: int = 300) -> List[bytes]:
    """`data` cut at random places, empty pieces included."""
    rng = random.Random(seed)
    pieces = []
    at = 0
    while at < len(data):
        size = rng.choice([0, 1, 2, rng.randrange(largest), rng.randrange(largest)])
        pieces.append(data[at : at + size])
        at += size
    return pieces


def reference(
    library: str, stream: bytes, tmp: Path, header: Optional[Tuple[bytes, int]] = None
) -> List[Found]:
    """The frames the library's decoders find when given the stream one byte
    a call, in stream order: the combined, reply and (when `header` is given)
    header-matched decoders, each on the whole stream."""
    path = tmp / "reference.bin"
    path.write_bytes(stream)
    command = [sys.executable, str(REFERENCE), library, str(path)]
    if header is not None:
        command += [header[0].hex(), str(header[1])]
    lines = subprocess.run(
        command, check=True, capture_output=True, text=True, timeout=300
    ).stdout.splitlines()
    found = []
    for line in lines:
        kind, offset, data = line.split(" ")
        found.append((kind, int(offset), bytes.fromhex(data)))
    return sorted(found, key=lambda f: (f[1], f[0]))


def manifest_frames(path: Path) -> List[Found]:
    found = []
    for line in path.read_text().splitlines():
        offset, kind, *data = line.split(" ")
        found.append((kind, int(offset), bytes.fromhex("".join(data))))
    return found


def as_found(frames: Sequence[object]) -> List[Found]:
    return [(f.kind, f.offset, f.data) for f in frames]  # type: ignore[attr-defined]


def environment_with_library(library: str) -> dict:
    env = dict(os.environ)
    env["NORVAK_QEL_LIBRARY"] = library
    return env


def hostile_host_stream(seed: int, frames: int, net_messages: bool) -> bytes:
    """The host's direction at its worst: command frames (or, with
    `net_messages`, network messages up to 255 payload bytes) that are valid,
    damaged or cut short, with EB and EB 90 in their parameters and between
    them, runs of EB, and noise rich in the sync bytes."""
    rng = random.Random(seed)
    special = [0xEB, 0xEB, 0x90, 0x00, 0xFF, 0x7C]

    def data_byte() -> int:
        return rng.choice(special) if rng.random() < 0.2 else rng.randrange(256)

    out = bytearray()
    for _ in range(frames):
        if net_messages:
            size = rng.choice([0, 1, 12, 100, 124, 125, rng.randrange(256)])
            payload = bytes(data_byte() for _ in range(size))
            frame = bytes([0xEB, 0x90, size]) + payload + bytes([sum8(payload)])
        else:
            body = bytes([0xEB, 0x90]) + bytes(data_byte() for _ in range(13))
            frame = body + bytes([sum8(body)])
        out += spoiled(rng, frame, 0.15)
        if rng.random() < 0.25:
            out += bytes(data_byte() for _ in range(rng.randrange(1, 6)))
    return bytes(out)
