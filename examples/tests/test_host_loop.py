# SPDX-License-Identifier: MIT
"""The Python host example over a real link: the test plays the unit on a
loopback UDP socket and on a pseudo-terminal, checks the two commands and
answers with telemetry that the example must print frame by frame."""
from __future__ import annotations

import contextlib
import os
import random
import select
import socket
import subprocess
import sys
import termios
import tty
from collections import Counter
from pathlib import Path
from typing import Iterator, List, Tuple

import pytest

import golden
from streams import environment_with_library, fixed_frame, reply_frame

EXAMPLE = Path(__file__).resolve().parents[1] / "host_loop.py"
# The name the example gives itself in its usage and help, where host_loop.c
# says host_loop; a host that starts another example sets its name here.
NAME = EXAMPLE.name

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


def summary(lines: List[str], stream: bytes, printed: int = -1) -> str:
    """What the example says last once it has read all of `stream` and
    printed the first `printed` of its `lines` (all by default): how many of
    each kind, then that nothing was damaged and which bytes lay in no
    frame."""
    shown = lines if printed < 0 else lines[:printed]
    kinds = Counter(line.split(" ", 1)[0] for line in shown)
    framed = sum(len(line.split(" ")) - 1 for line in lines)
    noun = "frame" if len(shown) == 1 else "frames"
    return (
        f"host_loop: {len(shown)} {noun} received: {kinds['state']} state, "
        f"{kinds['target']} target, {kinds['reply']} reply\n"
        "host_loop: bad checksums: 0 state, 0 target, 0 reply; long replies: 0; "
        f"bytes in no frame: {len(stream) - framed}\n"
    )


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
    assert err == summary(lines, stream)


@contextlib.contextmanager
def pseudo_terminal() -> Iterator[Tuple[int, int]]:
    """A raw pseudo-terminal: the unit's side and the example's."""
    master, slave = os.openpty()
    try:
        tty.setraw(slave)
        yield master, slave
    finally:
        os.close(master)
        os.close(slave)


def terminal_commands(master: int) -> bytes:
    """What the example wrote to the other side of the pseudo-terminal."""
    commands = b""
    while len(commands) < len(COMMANDS):
        assert readable(master), f"commands stopped after {len(commands)} bytes"
        commands += os.read(master, 64)
    return commands


def test_talks_to_the_unit_over_a_pseudo_terminal(library: str) -> None:
    pytest.importorskip("serial", reason="pyserial (python3-serial) is not installed")
    stream, lines = telemetry(120, 32)
    with pseudo_terminal() as (master, slave):
        child = start_for(library, lines, "serial", os.ttyname(slave), "921600")
        assert terminal_commands(master) == COMMANDS
        for piece in pieces(stream):
            os.write(master, piece)
        out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err
    assert out.splitlines() == lines


# The rates of host_loop.c and qel, and its default. A pseudo-terminal keeps
# the speed the example sets, so the test reads it back once the commands
# have come.
@pytest.mark.parametrize(
    "link, speed",
    [
        (["--device", "{tty}"], termios.B115200),
        (["--device", "{tty}", "--baud", "9600"], termios.B9600),
        (["--device", "{tty}", "--baud", "19200"], termios.B19200),
        (["--device", "{tty}", "--baud", "38400"], termios.B38400),
        (["--device", "{tty}", "--baud", "57600"], termios.B57600),
        (["--device={tty}", "--baud=115200"], termios.B115200),
        (["--baud", "230400", "--device", "{tty}"], termios.B230400),
        (["--device", "{tty}", "--baud", "460800"], termios.B460800),
        (["--device", "{tty}", "--baud", "921600"], termios.B921600),
        (["serial", "{tty}"], termios.B115200),
        (["serial", "{tty}", "57600"], termios.B57600),
    ],
)
def test_sets_the_line_to_the_baud_rate_given(
    library: str, link: List[str], speed: int
) -> None:
    pytest.importorskip("serial", reason="pyserial (python3-serial) is not installed")
    stream, lines = telemetry(1, 37)
    with pseudo_terminal() as (master, slave):
        name = os.ttyname(slave)
        child = start_for(library, lines, *(arg.format(tty=name) for arg in link))
        assert terminal_commands(master) == COMMANDS
        attributes = termios.tcgetattr(slave)
        assert (attributes[4], attributes[5]) == (speed, speed)  # ispeed, ospeed
        os.write(master, stream)
        out, err = child.communicate(timeout=60)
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


def udp_unit() -> socket.socket:
    unit = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    unit.bind(("127.0.0.1", 0))
    return unit


def receive_commands(unit: socket.socket) -> Tuple[bytes, object]:
    commands = b""
    host = None
    for _ in range(2):
        assert readable(unit.fileno()), "no command arrived"
        datagram, host = unit.recvfrom(64)
        commands += datagram
    return commands, host


@pytest.mark.parametrize(
    "link",
    [
        ["--udp", "127.0.0.1:{port}"],
        ["--udp={port}"],
        ["--udp", "[127.0.0.1]:{port}"],
        ["--", "udp", "127.0.0.1", "{port}"],
    ],
)
def test_takes_the_link_as_qel_does(library: str, link: List[str]) -> None:
    stream, lines = telemetry(5, 34)
    with udp_unit() as unit:
        port = str(unit.getsockname()[1])
        child = start_for(library, lines, *(arg.format(port=port) for arg in link))
        commands, host = receive_commands(unit)
        assert commands == COMMANDS
        unit.sendto(stream, host)
        out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err
    assert out.splitlines() == lines


# 65,507 bytes, the most a UDP datagram carries over IPv4, must come whole
# out of one read: a shorter buffer would cut frames off its end.
def test_takes_the_largest_datagram_whole(library: str) -> None:
    largest = 65507
    stream, lines = telemetry(2600, 38)
    assert largest < len(stream) <= 2 * largest
    with udp_unit() as unit:
        child = start_for(library, lines, "--udp", str(unit.getsockname()[1]))
        _, host = receive_commands(unit)
        unit.sendto(stream[:largest], host)
        unit.sendto(stream[largest:], host)
        out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err
    assert out.splitlines() == lines


def test_skips_empty_datagrams(library: str) -> None:
    stream, lines = telemetry(40, 35)
    with udp_unit() as unit:
        child = start_for(library, lines, "--udp", str(unit.getsockname()[1]))
        _, host = receive_commands(unit)
        unit.sendto(b"", host)
        for piece in pieces(stream):
            unit.sendto(piece, host)
            unit.sendto(b"", host)
        out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err
    assert out.splitlines() == lines
    assert err.startswith(f"host_loop: {len(lines)} frames received")
    assert err == summary(lines, stream)


def test_says_one_frame(library: str) -> None:
    stream, lines = telemetry(3, 36)
    with udp_unit() as unit:
        child = start(library, "--frames", "1", "--udp", str(unit.getsockname()[1]))
        _, host = receive_commands(unit)
        unit.sendto(stream, host)
        out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err
    assert out.splitlines() == lines[:1]
    assert err.startswith("host_loop: 1 frame received")
    # The one datagram was read whole: the frames after the first are
    # counted by the decoder, though not printed.
    assert err == summary(lines, stream, printed=1)


def test_says_how_to_get_the_package_when_it_cannot_be_imported(tmp_path: Path) -> None:
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    child = subprocess.run(
        [sys.executable, "-I", str(EXAMPLE), "--udp", "5000"],
        env=env,
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert child.returncode == 1
    assert "Traceback" not in child.stderr
    assert "norvak_qel" in child.stderr
    assert "PYTHONPATH=python" in child.stderr
    assert "install" in child.stderr


def c_example() -> str:
    path = os.environ.get("NORVAK_QEL_HOST_LOOP", "")
    assert path, "NORVAK_QEL_HOST_LOOP names the C example, host_loop"
    return path


NO_DEVICE = "/nonexistent/tty"


# The same command lines, and the same words for what is wrong with them, as
# host_loop.c: each refused with 2 and the same first line, or with --help
# the same help.
@pytest.mark.parametrize(
    "arguments",
    [
        ["--help"],
        ["-h"],
        ["--frames", "2", "--help"],
        [],
        ["--frames", "0", "--udp", "5000"],
        ["--frames", "1000000001", "--udp", "5000"],
        ["--frames", "+3", "--udp", "5000"],
        ["--frames", " 3", "--udp", "5000"],
        ["--frames=", "--udp", "5000"],
        ["--frames"],
        ["--idle", "0", "--udp", "5000"],
        ["--idle", "86401", "--udp", "5000"],
        ["--idle", "1e3", "--udp", "5000"],
        ["--idle", "2 ", "--udp", "5000"],
        ["--idle", "inf", "--udp", "5000"],
        ["--baud", "9600", "--udp", "5000"],
        ["--device", NO_DEVICE, "--baud", "4800"],
        ["--device", NO_DEVICE, "--baud", "115201"],
        ["--device", ""],
        ["--device", NO_DEVICE, "--udp", "5000"],
        ["--udp", ""],
        ["--udp", "99999"],
        ["--udp", "127.0.0.1:0"],
        ["--udp", "127.0.0.1:"],
        ["--udp", ":5000"],
        ["--udp", "[]:5000"],
        ["--udp", "127.0.0.1:http"],
        ["udp", "127.0.0.1", "99999"],
        ["udp", "127.0.0.1", "65536"],
        ["udp", "127.0.0.1"],
        ["serial", NO_DEVICE, "4800"],
        ["serial", NO_DEVICE, "9600", "extra"],
        ["tcp", "127.0.0.1", "5000"],
        ["--verbose", "--udp", "5000"],
        ["--dev", NO_DEVICE],
        ["--", "--device", NO_DEVICE],
    ],
)
def test_takes_the_command_line_of_the_c_example(library: str, arguments: List[str]) -> None:
    ours = start(library, *arguments)
    out, err = ours.communicate(timeout=60)
    theirs = subprocess.run(
        [c_example(), *arguments], capture_output=True, text=True, timeout=60
    )
    assert ours.returncode == theirs.returncode, (err, theirs.stderr)
    assert ours.returncode in (0, 2)
    assert out.replace(NAME, "host_loop") == theirs.stdout
    assert err.replace(NAME, "host_loop") == theirs.stderr
    assert bool(out) == (ours.returncode == 0)
