#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Throughput of the Python decoders' feed() on a generated mixed capture,
beside the library's own decoders called through ctypes in 255-byte chunks.

    NORVAK_QEL_LIBRARY=build/default/libnorvak_qel_common.so.1 \\
    NORVAK_QEL_STREAM_LIBRARY=build/default/libnorvak_qel_stream.so.1 \\
        python3 bench/bench_python.py [--megabytes 8] [--repeat 5]

or `cmake --build build/default --target bench_python`. The capture mixes
state, target and reply frames back to back (half state, three tenths target,
a fifth replies of 0 to 23 data bytes), 1% of them damaged, with bursts of
line noise before 5% of them. Each figure is the best of --repeat runs.
"""
from __future__ import annotations

import argparse
import ctypes
import random
import sys
import time
from pathlib import Path
from typing import Callable, Dict, List, Union

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))

import norvak_qel  # noqa: E402
from norvak_qel._native import lib  # noqa: E402

Decoder = Union[norvak_qel.TelemetryDecoder, norvak_qel.ReplyDecoder]

# 921,600 baud, 8N1: ten bits a byte.
LINK_BYTES_PER_SECOND = 92_160


def _frame(rng: random.Random, kind: int, data: bytes) -> bytes:
    body = bytes([0xEE, kind]) + data
    return body + bytes([sum(body) & 0xFF])


def capture(size: int, seed: int) -> bytes:
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.05:
            out += bytes(b for b in rng.randbytes(1 + rng.randrange(40)) if b != 0xEE)
        pick = rng.randrange(10)
        if pick < 5:
            frame = _frame(rng, 0x16, rng.randbytes(29))
        elif pick < 8:
            frame = _frame(rng, 0x18, rng.randbytes(29))
        else:
            data = rng.randbytes(rng.randrange(24))
            frame = _frame(rng, 0x19, bytes([rng.randrange(256), len(data)]) + data)
        if rng.random() < 0.01:
            damaged = bytearray(frame)
            damaged[-1] ^= 0x5A
            frame = bytes(damaged)
        out += frame
    return bytes(out[:size])


def best_of(repeat: int, run: Callable[[], int]) -> tuple[float, int]:
    best = float("inf")
    frames = 0
    for _ in range(repeat):
        began = time.perf_counter()
        frames = run()
        best = min(best, time.perf_counter() - began)
    return best, frames


DECODERS: Dict[str, Callable[[], List[Decoder]]] = {
    "TelemetryDecoder": lambda: [norvak_qel.TelemetryDecoder()],
    "ReplyDecoder": lambda: [norvak_qel.ReplyDecoder()],
    "TelemetryDecoder(replies=True)": lambda: [norvak_qel.TelemetryDecoder(replies=True)],
    "Telemetry- and ReplyDecoder, each every byte": lambda: [
        norvak_qel.TelemetryDecoder(),
        norvak_qel.ReplyDecoder(),
    ],
}


def through_feed(data: bytes, chunk: int, make: Callable[[], List[Decoder]]) -> int:
    decoders = make()
    count = 0
    if len(decoders) == 1:
        feed = decoders[0].feed
        for at in range(0, len(data), chunk):
            count += len(feed(data[at : at + chunk]))
        return count
    for at in range(0, len(data), chunk):
        piece = data[at : at + chunk]
        for decoder in decoders:
            count += len(decoder.feed(piece))
    return count


def through_library(data: bytes) -> int:
    state = (ctypes.c_uint8 * 32)(0, 0x16)
    target = (ctypes.c_uint8 * 32)(0, 0x18)
    reply = (ctypes.c_uint8 * 128)()
    buffer = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
    at = ctypes.c_uint8.from_buffer
    both = lib.norvak_qelMsgDecodeStateAndTarget
    replies = lib.norvak_qelMsgDecodeCmdReply
    count = 0
    for offset in range(0, len(data), 255):
        piece = min(255, len(data) - offset)
        count += bool(both(state, target, at(buffer, offset), piece))
        count += replies(reply, at(buffer, offset), piece)
    return count


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=float, default=8.0)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--seed", type=int, default=0x51E1)
    args = parser.parse_args()
    data = capture(int(args.megabytes * 1_000_000), args.seed)
    megabytes = len(data) / 1e6
    print(f"library: {norvak_qel.library_path}")
    print(f"stream library: {norvak_qel.stream_library_path}")
    print(f"capture: {megabytes:.1f} MB, Python {sys.version.split()[0]}")
    print(f"{'what':<66} {'MB/s':>8} {'x 921600 baud':>14} {'frames':>8}")

    def report(what: str, seconds: float, frames: str) -> None:
        rate = len(data) / seconds
        print(
            f"{what:<66} {rate / 1e6:8.2f} {rate / LINK_BYTES_PER_SECOND:14.0f} {frames:>8}"
        )

    for chunk in (64, 4096, len(data)):
        name = "whole capture" if chunk == len(data) else f"{chunk}-byte reads"
        for label, make in DECODERS.items():
            seconds, frames = best_of(
                args.repeat, lambda: through_feed(data, chunk, make)
            )
            report(f"feed, {label}, {name}", seconds, str(frames))
    # The library keeps only the last frame of a kind that a call completes,
    # so it cannot count frames here.
    seconds, _ = best_of(args.repeat, lambda: through_library(data))
    report("library via ctypes, both, 255-byte chunks", seconds, "-")
    return 0


if __name__ == "__main__":
    sys.exit(main())
