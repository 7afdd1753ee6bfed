# SPDX-License-Identifier: MIT
"""The C# host example over a real link, checked as the Python one is: the
test plays the unit on a loopback UDP socket and on a pseudo-terminal, checks
the two commands and answers with telemetry that the example must print
frame by frame. Its streams and expectations are the Python test's own."""
from __future__ import annotations

import os
import subprocess
import sys
import tty
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python" / "tests"))
from test_host_loop import COMMANDS, pieces, readable, telemetry  # noqa: E402

MONO = os.environ.get("NORVAK_QEL_MONO", "")
HOST_LOOP = os.environ.get("NORVAK_QEL_CSHARP_HOST_LOOP", "")
PTY_SHIM = os.environ.get("NORVAK_QEL_PTY_SHIM", "")
if not (MONO and HOST_LOOP and PTY_SHIM):
    raise pytest.UsageError(
        "NORVAK_QEL_MONO, NORVAK_QEL_CSHARP_HOST_LOOP and NORVAK_QEL_PTY_SHIM must be set"
    )


def start(*arguments: str, preload: bool = False) -> subprocess.Popen:
    env = dict(os.environ)
    if preload:
        env["LD_PRELOAD"] = PTY_SHIM
    return subprocess.Popen(
        [MONO, HOST_LOOP, *arguments],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def udp_unit() -> "socket.socket":
    import socket

    unit = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    unit.bind(("127.0.0.1", 0))
    return unit


def test_talks_to_the_unit_over_udp() -> None:
    stream, lines = telemetry(120, 41)
    with udp_unit() as unit:
        port = unit.getsockname()[1]
        child = start("--frames", str(len(lines)), "--idle", "10", "udp", "127.0.0.1", str(port))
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
    assert f"HostLoop: {len(lines)} frames received" in err


def test_talks_to_the_unit_over_a_pseudo_terminal() -> None:
    stream, lines = telemetry(120, 42)
    master, slave = os.openpty()
    try:
        tty.setraw(slave)
        child = start(
            "--frames", str(len(lines)), "--idle", "10", "serial", os.ttyname(slave), "115200",
            preload=True,
        )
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


@pytest.mark.parametrize("asked,status", [(10, 0), (40, 0), (41, 1)])
def test_stops_after_exactly_the_frames_asked_for_and_fails_when_fewer_come(
    asked: int, status: int
) -> None:
    stream, lines = telemetry(40, 43)
    with udp_unit() as unit:
        child = start(
            "--frames", str(asked), "--idle", "1", "udp", "127.0.0.1", str(unit.getsockname()[1])
        )
        for _ in range(2):
            assert readable(unit.fileno()), "no command arrived"
            _, host = unit.recvfrom(64)
        unit.sendto(stream, host)  # one datagram: the count stops mid-read
        out, err = child.communicate(timeout=60)
    assert child.returncode == status, err
    assert out.splitlines() == lines[:asked]


@pytest.mark.parametrize(
    "arguments,status",
    [
        (["--frames", "0", "udp", "127.0.0.1", "5000"], 2),
        (["--idle", "-1", "udp", "127.0.0.1", "5000"], 2),
        (["tcp", "127.0.0.1", "5000"], 2),
        (["udp", "127.0.0.1"], 2),
        (["serial", "/nonexistent/no-such-port"], 1),
    ],
)
def test_a_bad_command_line_or_link_is_reported(arguments: list, status: int) -> None:
    child = start(*arguments, preload=True)
    out, err = child.communicate(timeout=60)
    assert child.returncode == status, (arguments, err)
    assert out == ""
    assert err
