#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The npm package in Node beside the Python package and the native stream
library, on one mixed capture (bench_python.py's) in reads of 4096 bytes:
each a TelemetryStream or TelemetryDecoder with replies, best of --repeat.

    NORVAK_QEL_LIBRARY=build/default/libnorvak_qel_common.so.1 \\
    NORVAK_QEL_STREAM_LIBRARY=build/default/libnorvak_qel_stream.so.1 \\
        python3 bench/bench_javascript.py build/wasm/javascript/package [--megabytes 8]

The native figure (bench_python.py's through_stream) calls
norvak_qelStreamFeedFrames through ctypes once per read (256 frames a
call), so it holds one foreign call's cost per read.
"""
from __future__ import annotations

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_python import best_of, capture, through_stream  # noqa: E402
import norvak_qel  # noqa: E402


def python(data: bytes, chunk: int) -> int:
    decoder = norvak_qel.TelemetryDecoder(replies=True)
    return sum(len(decoder.feed(data[at : at + chunk])) for at in range(0, len(data), chunk))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("package", help="the staged npm package, <build>/javascript/package")
    parser.add_argument("--megabytes", type=float, default=8.0)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--chunk", type=int, default=4096)
    parser.add_argument("--seed", type=int, default=0x51E1)
    parser.add_argument("--node", default="node")
    args = parser.parse_args()
    data = capture(int(args.megabytes * 1_000_000), args.seed)
    rows = []
    seconds, frames = best_of(args.repeat, lambda: through_stream(data, args.chunk))
    rows.append(("native library (ctypes, FeedFrames per read)", seconds, frames))
    seconds, frames = best_of(args.repeat, lambda: python(data, args.chunk))
    rows.append((f"Python package, Python {sys.version.split()[0]}", seconds, frames))
    with tempfile.TemporaryDirectory() as work:
        path = Path(work) / "capture.bin"
        path.write_bytes(data)
        script = Path(__file__).with_name("bench_javascript.mjs")
        out = subprocess.run(
            [args.node, str(script), args.package, str(path), str(args.chunk), str(args.repeat)],
            check=True, capture_output=True, text=True,
        ).stdout
        result = json.loads(out)
        rows.append((f"npm package in Node {result['node']}", result["seconds"], result["frames"]))
    print(f"capture: {len(data) / 1e6:.1f} MB, {args.chunk}-byte reads, best of {args.repeat}")
    print(f"{'what':<52} {'MB/s':>8} {'frames':>9}")
    for what, seconds, frames in rows:
        print(f"{what:<52} {len(data) / seconds / 1e6:8.1f} {frames:>9}")
    if len({frames for _, _, frames in rows}) != 1:
        print("error: the three found different numbers of frames", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
