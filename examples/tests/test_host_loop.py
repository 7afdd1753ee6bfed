# SPDX-License-Identifier: MIT
"""The Python host example over a real link: the test plays the unit on a
loopback UDP socket and on a pseudo-terminal, checks the two commands and
answers with telemetry that the example must print frame by frame."""
from __future__ import annotations

import os
import random
import select
import socket
import subprocess
import sys
import tty
from pathlib import Path
from typing import Iterator, List, Tuple

import pytest

import golden
from streams import environment_with_library, fixed_frame, reply_frame

EXAMPLE = Path(__file__).resolve().parents[1] / "host_loop.py"

# What the example sends: set_angle(4500, -9000), then zoom_up(50).
COMMANDS = golden.frame("set_angle_4500_m9000") + golden.frame("zoom_up_50")


def telemetry(frames: int, seed: int) -> Tuple[bytes, List[str]]:
    """A stream of frames and noise without stray sync bytes, and the lines
    the example must print for it."""
    rng = random.Random(seed)

    def data(count: int) -> bytes:
        return bytes(
            rng.choice([b for b in range(256) if b != 0xEE]) for _ in range(count)
        )

    stream = bytearray()
    lines = []
    while len(lines) < frames:
        pick = rng.randrange(3)
        if pick == 2:
            frame = reply_frame(rng.randrange(0xEE), data(rng.randrange(20)))
        else:
            frame = fixed_frame(0x16 if pick == 0 else 0x18, data(29))
        if frame[-1] == 0xEE:
            continue
        if rng.random() < 0.2:
            stream += data(rng.randrange(1, 30))
        stream += frame
        kind = ["state", "target", "reply"][pick]
        lines.append(kind + " " + frame.hex(" ").upper())
    return bytes(stream), lines


def pieces(stream: bytes) -> Iterator[bytes]:
    at = 0
    for n in range(len(stream)):
        if at >= len(stream):
            return
        size = 17 + (n * 37) % 200
        yield stream[at : at + size]
        at += size


def start(library: str, *arguments: str) -> subprocess.Popen:
    # PYTHONPATH, which the build sets, names the package as its users get it.
    env = environment_with_library(library)
    return subprocess.Popen(
        [sys.executable, str(EXAMPLE), *arguments],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def start_for(library: str, lines: List[str], *link: str) -> subprocess.Popen:
    """The example on `link`, waiting up to 10 s a read for every line."""
    return start(library, "--frames", str(len(lines)), "--idle", "10", *link)


def readable(fd: int, seconds: float = 20) -> bool:
    return bool(select.select([fd], [], [], seconds)[0])


def test_talks_to_the_unit_over_udp(library: str) -> None:
    stream, lines = telemetry(120, 31)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as unit:
        unit.bind(("127.0.0.1", 0))
        port = unit.getsockname()[1]
        child = start_for(library, lines, "udp", "127.0.0.1", str(port))
        commands = b""
        for _ in range(2):
            assert readable(unit.fileno()), "no command arrived"
            datagram, host = unit.recvfrom(64)
            assert len(datagram) == 16  # each command is one datagram
            commands += datagram
        assert commands == COMMANDS
        for piece in pieces(stream):
            unit.sendto(piece, host)
        out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err
    assert out.splitlines() == lines
    assert f"host_loop: {len(lines)} frames received" in err


def test_talks_to_the_unit_over_a_pseudo_terminal(library: str) -> None:
    pytest.importorskip("serial", reason="pyserial (python3-serial) is not installed")
    stream, lines = telemetry(120, 32)
    master, slave = os.openpty()
    try:
        tty.setraw(slave)
        child = start_for(library, lines, "serial", os.ttyname(slave), "921600")
        commands = b""
        while len(commands) < len(COMMANDS):
            assert readable(master), f"commands stopped after {len(commands)} bytes"
            commands += os.read(master, 64)
        assert commands == COMMANDS
        for piece in pieces(stream):
            os.write(master, piece)
        out, err = child.communicate(timeout=60)
    finally:
        os.close(master)
        os.close(slave)
    assert child.returncode == 0, err
    assert out.splitlines() == lines


def test_stops_after_exactly_the_frames_asked_for_and_fails_when_fewer_come(
    library: str,
) -> None:
    stream, lines = telemetry(40, 33)
    for asked, status in [(10, 0), (40, 0), (41, 1)]:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as unit:
            unit.bind(("127.0.0.1", 0))
            child = start(
                library,
                "--frames",
                str(asked),
                "--idle",
                "1",
                "udp",
                "127.0.0.1",
                str(unit.getsockname()[1]),
            )
            for _ in range(2):
                assert readable(unit.fileno()), "no command arrived"
                _, host = unit.recvfrom(64)
            unit.sendto(stream, host)  # one datagram: the count stops mid-read
            out, err = child.communicate(timeout=60)
        assert child.returncode == status, err
        assert out.splitlines() == lines[:asked]


def test_a_bad_command_line_or_link_is_reported(library: str, tmp_path: Path) -> None:
    for arguments, status in [
        (["--frames", "0", "udp", "127.0.0.1", "5000"], 2),
        (["tcp", "127.0.0.1", "5000"], 2),
        (["serial", str(tmp_path / "no-such-port")], 1),
    ]:
        if arguments[0] == "serial":
            pytest.importorskip("serial")
        child = start(library, *arguments)
        out, err = child.communicate(timeout=60)
        assert child.returncode == status, (arguments, err)
        assert out == ""
        assert err
