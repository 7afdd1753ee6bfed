# SPDX-License-Identifier: MIT
"""The C# host example over a real link, through the very tests of the
Python example: each plays the unit on a loopback UDP socket or on a
pseudo-terminal, checks the two commands and answers with telemetry that the
example must print frame by frame, or runs it against qel unit and holds its
counts to the unit's summary. Here they start HostLoop.exe under mono; mono
opens the pseudo-terminal through the preloaded modem-line shim."""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import List

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples" / "tests"))
import test_host_loop as python_example  # noqa: E402
# Every test of the Python example but the one of its package import, which
# only a Python program can fail.
from test_host_loop import (  # noqa: E402,F401  collected here, run against HostLoop.exe
    test_a_bad_command_line_or_link_is_reported,
    test_says_one_frame,
    test_sets_the_line_to_the_baud_rate_given,
    test_skips_empty_datagrams,
    test_stops_after_exactly_the_frames_asked_for_and_fails_when_fewer_come,
    test_takes_the_command_line_of_the_c_example,
    test_takes_the_largest_datagram_whole,
    test_takes_the_link_as_qel_does,
    test_talks_to_the_unit_over_a_pseudo_terminal,
    test_talks_to_the_unit_over_udp,
)

# Against qel unit too, where the build has the tool.
if os.environ.get("NORVAK_QEL_QEL"):
    from test_host_loop_unit import (  # noqa: E402,F401  run against HostLoop.exe
        test_counts_equal_the_units_summary,
    )

MONO = os.environ.get("NORVAK_QEL_MONO", "")
HOST_LOOP = os.environ.get("NORVAK_QEL_CSHARP_HOST_LOOP", "")
PTY_SHIM = os.environ.get("NORVAK_QEL_PTY_SHIM", "")
if not (MONO and HOST_LOOP and PTY_SHIM):
    raise pytest.UsageError(
        "NORVAK_QEL_MONO, NORVAK_QEL_CSHARP_HOST_LOOP and NORVAK_QEL_PTY_SHIM must be set"
    )


def start(library: str, *arguments: str) -> subprocess.Popen:
    # The assembly's dllmap beside HostLoop.exe names the built libraries.
    del library
    env = dict(os.environ, LD_PRELOAD=PTY_SHIM)
    return subprocess.Popen(
        [MONO, HOST_LOOP, *arguments],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


@pytest.fixture(autouse=True)
def csharp_example(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(python_example, "start", start)
    monkeypatch.setattr(python_example, "NAME", "HostLoop.exe")


@pytest.fixture
def library() -> str:
    return ""


RATES = "9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600"
ONE_LINK = "give one link: --device DEV or --udp [HOST:]PORT"


# The C# example parses its command line by hand: each of these is refused
# before the link is opened, with what is wrong on the first line.
@pytest.mark.parametrize(
    "arguments, problem",
    [
        (
            ["--idle", "-1", "udp", "127.0.0.1", "5000"],
            "--idle takes a number of seconds above 0 and up to 86400, not -1",
        ),
        (
            ["--idle", "soon", "udp", "127.0.0.1", "5000"],
            "--idle takes a number of seconds above 0 and up to 86400, not soon",
        ),
        (
            ["--idle", ".", "--udp", "5000"],
            "--idle takes a number of seconds above 0 and up to 86400, not .",
        ),
        (
            ["--idle", "NaN", "--udp", "5000"],
            "--idle takes a number of seconds above 0 and up to 86400, not NaN",
        ),
        (
            ["--idle", "Infinity", "--udp", "5000"],
            "--idle takes a number of seconds above 0 and up to 86400, not Infinity",
        ),
        (
            ["--frames", "many", "udp", "127.0.0.1", "5000"],
            "--frames takes a whole number from 1 to 1000000000, not many",
        ),
        (
            ["--frames", "99999999999999999999", "--udp", "5000"],
            "--frames takes a whole number from 1 to 1000000000, not 99999999999999999999",
        ),
        (
            ["--frames", "\u0663", "--udp", "5000"],  # an Arabic-Indic three
            "--frames takes a whole number from 1 to 1000000000, not \u0663",
        ),
        (["--frames"], "--frames needs a value"),
        (["--udp"], "--udp needs a value"),
        (["udp", "127.0.0.1"], "a link is --device DEV or --udp [HOST:]PORT, not udp"),
        (["udp", "127.0.0.1", "port"], "port port is out of range 1..65535"),
        (["udp", "127.0.0.1", "0"], "port 0 is out of range 1..65535"),
        (["udp", "127.0.0.1", "65536"], "port 65536 is out of range 1..65535"),
        (["udp", "127.0.0.1", "-1"], "unknown option -1"),
        (["--udp", ""], "--udp needs [HOST:]PORT, not an empty string"),
        (["--udp=127.0.0.1:"], "the UDP port is missing: --udp [HOST:]PORT"),
        (["--udp", ":5000"], "--udp HOST:PORT has no HOST before the colon"),
        (["--udp", "[]:5000"], "--udp HOST:PORT has no HOST before the colon"),
        (["--udp", "0"], "port 0 is out of range 1..65535"),
        (["--udp", "[::1]:65536"], "port 65536 is out of range 1..65535"),
        (["--udp", "127.0.0.1:5000x"], "port 5000x is out of range 1..65535"),
        (["serial"], "a link is --device DEV or --udp [HOST:]PORT, not serial"),
        (["serial", "/dev/null", "fast"], f"BAUD 'fast' is not one of {RATES}"),
        (["serial", "/dev/null", "4800"], f"BAUD '4800' is not one of {RATES}"),
        (["serial", "/dev/null", "9600", "x", "y"], "too many arguments, from y"),
        (["--device", "/dev/null", "--baud", "115201"], f"--baud '115201' is not one of {RATES}"),
        (
            ["--baud", "9600", "--udp", "5000"],
            "--baud sets the speed of a serial device; give --device too",
        ),
        (["--device", ""], "--device needs the path of a serial device, not an empty string"),
        (["--device", "/dev/null", "--udp", "5000"], ONE_LINK),
        (["--udp", "5000", "udp", "127.0.0.1", "5000"], ONE_LINK),
        (["--help=yes"], "unknown option --help=yes"),
        ([], ONE_LINK),
    ],
)
def test_a_malformed_command_line_exits_with_2(arguments: List[str], problem: str) -> None:
    child = start("", *arguments)
    out, err = child.communicate(timeout=60)
    assert child.returncode == 2, (arguments, err)
    assert out == ""
    assert err.splitlines()[0] == "host_loop: " + problem
    assert "usage: HostLoop.exe" in err
    assert err.endswith("HostLoop.exe --help tells more.\n")
