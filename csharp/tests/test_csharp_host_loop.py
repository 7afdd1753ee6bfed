# SPDX-License-Identifier: MIT
"""The C# host example over a real link, through the very tests of the
Python example: each plays the unit on a loopback UDP socket or on a
pseudo-terminal, checks the two commands and answers with telemetry that the
example must print frame by frame. Here they start HostLoop.exe under mono;
mono opens the pseudo-terminal through the preloaded modem-line shim."""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import List

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples" / "tests"))
import test_host_loop as python_example  # noqa: E402
from test_host_loop import (  # noqa: E402,F401  collected here, run against HostLoop.exe
    test_a_bad_command_line_or_link_is_reported,
    test_stops_after_exactly_the_frames_asked_for_and_fails_when_fewer_come,
    test_talks_to_the_unit_over_a_pseudo_terminal,
    test_talks_to_the_unit_over_udp,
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


@pytest.fixture
def library() -> str:
    return ""


# The C# example parses its command line by hand.
@pytest.mark.parametrize(
    "arguments",
    [
        ["--idle", "-1", "udp", "127.0.0.1", "5000"],
        ["--idle", "soon", "udp", "127.0.0.1", "5000"],
        ["--frames", "many", "udp", "127.0.0.1", "5000"],
        ["udp", "127.0.0.1"],
        ["udp", "127.0.0.1", "port"],
        ["serial"],
        ["serial", "/dev/null", "fast"],
        [],
    ],
)
def test_a_malformed_command_line_exits_with_2(arguments: List[str]) -> None:
    child = start("", *arguments)
    out, err = child.communicate(timeout=60)
    assert child.returncode == 2, (arguments, err)
    assert out == ""
    assert "usage: HostLoop.exe" in err
