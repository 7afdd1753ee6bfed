#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the Python package finds, for the JavaScript tests to compare with:
the norvak_qel package of this tree over the native libraries that
NORVAK_QEL_LIBRARY and NORVAK_QEL_STREAM_LIBRARY name. Reads a JSON request
on stdin, writes JSON on stdout.

    python_reference.py streams SEED FRAMES   hostile stream, its cut, and each decoder's frames
    python_reference.py host-streams SEED FRAMES   the same for the host's direction
    python_reference.py capture-write         records in, the pcapng's bytes out
    python_reference.py capture-read          files' bytes in, each one's records or error out
"""
from __future__ import annotations

import json
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "tests" / "support" / "python")]

import norvak_qel  # noqa: E402
from norvak_qel import capture  # noqa: E402
from streams import hostile_host_stream, hostile_stream, random_chunks  # noqa: E402

HEADER = (bytes([0xEE, 0x16]), 32)


def decoders():
    return {
        "telemetry": norvak_qel.TelemetryDecoder(),
        "telemetry+replies": norvak_qel.TelemetryDecoder(replies=True),
        "replies": norvak_qel.ReplyDecoder(),
        "header": norvak_qel.HeaderDecoder(*HEADER),
        "plain": norvak_qel.HeaderDecoder(b"", 7),
    }


def streams(seed: int, frames: int) -> dict:
    stream = hostile_stream(seed, frames)
    chunks = random_chunks(stream, seed + 1, largest=5000)
    results = {}
    for name, decoder in decoders().items():
        found = []
        for chunk in chunks:
            found += [[f.kind, f.offset, f.data.hex()] for f in decoder.feed(chunk)]
        results[name] = {"frames": found, "counts": decoder.counts._asdict()}
    return {"stream": stream.hex(), "chunks": [len(c) for c in chunks], "results": results}


def host_streams(seed: int, frames: int) -> dict:
    """A hostile stream of command frames and one of network messages, each
    cut at random, with what each decoder finds: the frames with their
    descriptions as qel prints them, and the counts."""
    results = {}
    for name, make, net in (
        ("commands", norvak_qel.CommandDecoder, False),
        ("netMessages", norvak_qel.NetMessageDecoder, True),
    ):
        stream = hostile_host_stream(seed, frames, net)
        chunks = random_chunks(stream, seed + 1, largest=5000)
        decoder = make()
        found = []
        for chunk in chunks:
            for f in decoder.feed(chunk):
                described = str(f.description) if hasattr(f, "description") else None
                found.append([f.kind, f.offset, f.data.hex(), described])
        results[name] = {
            "stream": stream.hex(),
            "chunks": [len(c) for c in chunks],
            "frames": found,
            "counts": decoder.counts._asdict(),
        }
    return results


def record_json(record) -> dict:
    return {"timestamp": record.timestamp, "direction": record.direction, "data": record.data.hex()}


def capture_write(request: list) -> dict:
    records = [
        capture.Record(r["timestamp"], r["direction"], bytes.fromhex(r["data"])) for r in request
    ]
    with tempfile.TemporaryDirectory() as work:
        path = Path(work) / "out.pcapng"
        try:
            capture.write(path, records)
        except ValueError as error:
            return {"error": str(error)}
        return {"bytes": path.read_bytes().hex()}


def capture_read(request: dict) -> list:
    """Each of request["files"]: its records (and rates, when asked), or its
    error."""
    results = []
    with tempfile.TemporaryDirectory() as work:
        path = Path(work) / "in.pcapng"
        for data in request["files"]:
            path.write_bytes(bytes.fromhex(data))
            try:
                records = list(capture.read(path))
            except capture.CaptureError as error:
                results.append({"error": {"offset": error.offset, "problem": error.problem}})
                continue
            result = {"records": [record_json(r) for r in records]}
            if request.get("rates"):
                result["rates"] = [s._asdict() for s in capture.rates(records)]
            results.append(result)
    return results


def main() -> int:
    command = sys.argv[1]
    if command == "streams":
        result = streams(int(sys.argv[2]), int(sys.argv[3]))
    elif command == "host-streams":
        result = host_streams(int(sys.argv[2]), int(sys.argv[3]))
    elif command == "capture-write":
        result = capture_write(json.load(sys.stdin))
    elif command == "capture-read":
        result = capture_read(json.load(sys.stdin))
    else:
        raise SystemExit(f"unknown command {command}")
    json.dump(result, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
