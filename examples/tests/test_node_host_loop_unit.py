# SPDX-License-Identifier: MIT
"""The Node example against `qel unit`, with faults injected, through the
very test the other examples take against it (test_host_loop_unit.py): what
the example says it received, kind by kind, must be exactly what the unit's
summary says it sent less what it spoiled, and the unit must have heard the
example's two commands, valid and nothing else. Here it starts host_loop.mjs
under Node, from its folder as its users install it; the pseudo-terminal run
needs the serialport package there."""
from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

import test_host_loop as python_example
import test_host_loop_unit as unit_test
from test_host_loop_unit import (  # noqa: F401  run against host_loop.mjs
    test_counts_equal_the_units_summary,
)

NODE = os.environ.get("NORVAK_QEL_NODE", "")
EXAMPLE_DIR = os.environ.get("NORVAK_QEL_HOST_LOOP_DIR", "")
if not (NODE and EXAMPLE_DIR):
    raise pytest.UsageError("NORVAK_QEL_NODE and NORVAK_QEL_HOST_LOOP_DIR must be set")


def start(library: str, *arguments: str) -> subprocess.Popen:
    # The example imports the package installed beside it.
    del library
    return subprocess.Popen(
        [NODE, str(Path(EXAMPLE_DIR) / "host_loop.mjs"), *arguments],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def needs_serial(link: str) -> None:
    serialport = Path(EXAMPLE_DIR) / "node_modules" / "serialport" / "package.json"
    if link == "pty" and not serialport.exists():
        pytest.skip("serialport is not installed")


# Node takes about a second to start on a busy machine, while the unit's
# run has begun: a longer run still lets every injected fault fall.
RUN_SECONDS = "4"


@pytest.fixture(autouse=True)
def node_example(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(python_example, "start", start)
    monkeypatch.setattr(unit_test, "needs_serial", needs_serial)
    monkeypatch.setattr(unit_test, "RUN_SECONDS", RUN_SECONDS)


@pytest.fixture
def library() -> str:
    return ""
