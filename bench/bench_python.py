#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Throughput of the Python decoders' feed() and frames() on a generated
mixed capture, in memory and from a file, beside the library's own decoders
and its stream called through ctypes; then the peak memory of frames() over a
large file against one feed() of all of it.

    NORVAK_QEL_LIBRARY=build/default/libnorvak_qel_common.so.1 \\
    NORVAK_QEL_STREAM_LIBRARY=build/default/libnorvak_qel_stream.so.1 \\
    NORVAK_QEL_SAMPLE_STREAM=build/default/tests/support/sample_stream \\
        python3 bench/bench_python.py [--megabytes 8] [--repeat 5] [--rss-megabytes 200]

or `cmake --build --preset bench-python`. The capture mixes state, target and
reply frames back to back (half state, three tenths target, a fifth replies
of 0 to 23 data bytes), 1% of them damaged, with bursts of line noise before
5% of them. Each figure is the best of --repeat runs. The large file comes
from the sample stream generator; each of the two ways of decoding it runs in
a process of its own, whose peak resident size is the figure.
"""
from __future__ import annotations

import argparse
import ctypes
import os
import random
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, Dict, List, Union

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))

import norvak_qel  # noqa: E402
from norvak_qel._native import feed_frames, lib  # noqa: E402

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


def through_file(path: str, chunk: int, buffering: int = -1) -> int:
    """feed() over reads of `chunk` bytes of a file, as a host loop does."""
    feed = norvak_qel.TelemetryDecoder(replies=True).feed
    count = 0
    with open(path, "rb", buffering=buffering) as reader:
        while data := reader.read(chunk):
            count += len(feed(data))
    return count


def through_frames(path: str, chunk: int) -> int:
    count = 0
    with open(path, "rb") as reader:
        for _ in norvak_qel.TelemetryDecoder(replies=True).frames(reader, read_size=chunk):
            count += 1
    return count


def through_stream(data: bytes, chunk: int) -> int:
    """The stream library alone, as feed() calls it but with the frames left
    as the library wrote them: one foreign call per 256 frames or per read."""
    decoder = norvak_qel.TelemetryDecoder(replies=True)
    capacity = 256
    frames = (norvak_qel.decoders.StreamFrame * capacity)()
    buffer = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
    stream, length = ctypes.byref(decoder._memory), ctypes.c_size_t()
    count, wanted = ctypes.c_size_t(), ctypes.c_size_t(capacity)
    total = 0
    for start in range(0, len(data), chunk):
        at, end = start, min(start + chunk, len(data))
        while True:
            length.value = end - at
            at += feed_frames(
                stream, ctypes.byref(buffer, at), length, frames, wanted, ctypes.byref(count)
            )
            total += count.value
            if count.value < capacity:
                break
    return total


def peak_rss(how: str, path: str) -> None:
    """Decodes the file one way and prints the process's peak resident size
    in MB; run in a process of its own."""
    decoder = norvak_qel.TelemetryDecoder(replies=True)
    if how == "frames":
        frames = sum(1 for _ in decoder.frames(path))
    else:
        with open(path, "rb") as reader:
            frames = len(decoder.feed(reader.read()))
    print(f"{peak_kilobytes() / 1000:.0f} {frames}")


def peak_kilobytes() -> int:
    """The process's peak resident size. On Linux that of its own program:
    ru_maxrss keeps the peak of the process it was started from, through
    exec."""
    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def memory_figures(generator: str, megabytes: float) -> None:
    # The generator makes about 36 bytes of stream per frame.
    frames = int(megabytes * 1e6 / 36)
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "stream.bin")
        subprocess.run([generator, path, os.devnull, str(frames)], check=True)
        size = os.path.getsize(path) / 1e6
        print(f"\npeak resident size, {size:.0f} MB stream of the sample stream generator "
              f"(each its own process):")
        print(f"{'what':<66} {'MB':>8} {'frames':>23}")
        for how, what in (
            ("frames", f"frames(path), TelemetryDecoder(replies=True), read_size "
                       f"{norvak_qel.decoders.READ_SIZE}"),
            ("feed", "feed(the whole file), TelemetryDecoder(replies=True)"),
        ):
            began = time.perf_counter()
            run = subprocess.run(
                [sys.executable, __file__, "--peak-rss-of", how, path],
                check=True, capture_output=True, text=True,
            )
            seconds = time.perf_counter() - began
            peak, found = run.stdout.split()
            print(f"{what:<66} {peak:>8} {found:>23}  ({size / seconds:.0f} MB/s with start-up)")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=float, default=8.0)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--seed", type=int, default=0x51E1)
    parser.add_argument(
        "--rss-megabytes", type=float, default=200.0,
        help="size of the stream behind the memory figures; 0 leaves them out",
    )
    parser.add_argument(
        "--sample-stream", default=os.environ.get("NORVAK_QEL_SAMPLE_STREAM"),
        help="the sample stream generator (default: $NORVAK_QEL_SAMPLE_STREAM)",
    )
    parser.add_argument("--peak-rss-of", nargs=2, metavar=("HOW", "FILE"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.peak_rss_of:
        peak_rss(*args.peak_rss_of)
        return 0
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
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "capture.bin")
        with open(path, "wb") as out:
            out.write(data)
        both = "TelemetryDecoder(replies=True)"
        for what, run in (
            (f"feed, {both}, 64-byte reads of a file", lambda: through_file(path, 64)),
            (
                f"feed, {both}, 64-byte reads of an unbuffered file",
                lambda: through_file(path, 64, buffering=0),
            ),
            (f"frames(file), {both}, read_size 64", lambda: through_frames(path, 64)),
            (f"frames(file), {both}, read_size 4096", lambda: through_frames(path, 4096)),
            (
                f"frames(file), {both}, default read_size",
                lambda: through_frames(path, norvak_qel.decoders.READ_SIZE),
            ),
        ):
            seconds, frames = best_of(args.repeat, run)
            report(what, seconds, str(frames))
    for chunk in (64, 4096):
        seconds, frames = best_of(args.repeat, lambda: through_stream(data, chunk))
        report(f"stream library via ctypes, all three kinds, {chunk}-byte reads", seconds,
               str(frames))
    # The library keeps only the last frame of a kind that a call completes,
    # so it cannot count frames here.
    seconds, _ = best_of(args.repeat, lambda: through_library(data))
    report("library via ctypes, both, 255-byte chunks", seconds, "-")
    if args.rss_megabytes > 0:
        if args.sample_stream:
            memory_figures(args.sample_stream, args.rss_megabytes)
        else:
            print("\nmemory figures: left out, no sample stream generator "
                  "(--sample-stream or NORVAK_QEL_SAMPLE_STREAM)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
