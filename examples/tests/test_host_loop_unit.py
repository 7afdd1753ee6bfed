# SPDX-License-Identifier: MIT
"""The host examples against `qel unit`, the stand-in turret, with faults
injected: what a host says it received, kind by kind, must be exactly what
the unit's summary says it sent less what it spoiled, and the unit must have
heard the host's two commands, valid and nothing else.

The same tests run the C example (its own test here), the Python example,
and, through test_csharp_host_loop.py and test_node_host_loop_unit.py, the
C# and Node ones."""
from __future__ import annotations

import json
import os
import re
import socket
import subprocess
from collections import Counter
from pathlib import Path
from typing import Callable, Dict, List, NamedTuple, Tuple

import pytest

import test_host_loop as python_example
from streams import fixed_frame, reply_frame

QEL = os.environ.get("NORVAK_QEL_QEL", "")
if not QEL:
    raise pytest.UsageError("NORVAK_QEL_QEL must name the qel tool of this build")

# Bytes that begin a frame from the unit. Where none of them stands in the
# telemetry's data and checksums, a byte the unit spoils cannot start a
# frame that swallows the next one, and no checksum 0xEE keeps the reply
# decoder from seeing the 0xEE of the frame after it: each fault then costs
# a host exactly the frame it was put in.
FRAME_BYTES = {0xEE, 0x16, 0x18, 0x19}
# Long enough for a slow host to start well within it: the unit's clock
# runs from its own start.
RUN_SECONDS = "2"
# The faults of every run. The unit draws them frame by frame as it sends,
# in an order that timing decides (where the replies fall, how writes are
# cut), so one seed gives other faults from run to run, and the counts must
# agree whatever they are.
FAULTS = ["--seed", "11", "--drop", "0.05", "--corrupt", "0.05", "--noise", "0.05", "--split"]
STATE_HZ = "200"


def clean(data: bytes, frame_of: Callable[[bytes], bytes]) -> bytes:
    """`data` with a first byte picked so that the checksum of its frame,
    `frame_of(data)`, is no frame byte either."""
    for first in sorted(set(range(1, 0xE0)) - FRAME_BYTES):
        body = bytes([first]) + data[1:]
        if frame_of(body)[-1] not in FRAME_BYTES:
            return body
    raise AssertionError("no first byte gives a clean checksum")


def data_bytes(count: int, seed: int) -> bytes:
    return bytes(
        b for b in ((seed * 31 + i * 7) % 0xE0 for i in range(count * 2)) if b not in FRAME_BYTES
    )[:count]


# Four state and four target frames of clean data, which the unit sends in
# turn, and the replies to both commands, whose reply bytes are the
# commands' codes: every frame the unit sends whole.
TELEMETRY = [
    fixed_frame(kind, clean(data_bytes(29, i), lambda d, kind=kind: fixed_frame(kind, d)))
    for i, kind in enumerate([0x16, 0x18] * 4)
]
REPLIES = [
    reply_frame(code, clean(data_bytes(20, code), lambda d, code=code: reply_frame(code, d)))
    for code in (python_example.COMMANDS[2], python_example.COMMANDS[16 + 2])
]
KIND_NAMES = {0x16: "state", 0x18: "target", 0x19: "reply"}
# The lines a host prints for them.
SENT_LINES = {f"{KIND_NAMES[f[1]]} {f.hex(' ').upper()}" for f in TELEMETRY + REPLIES}


def unit_options(tmp_path: Path) -> List[str]:
    """The unit's rates and what it sends, for the options above."""
    capture = tmp_path / "telemetry.bin"
    capture.write_bytes(b"".join(TELEMETRY))
    options = ["--state-hz", STATE_HZ, "--target-hz", "50", "--from", str(capture)]
    for reply in REPLIES:
        options += ["--reply", f"{reply[2]}={reply[4:-1].hex()}"]
    return options


def free_udp_port() -> str:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return str(probe.getsockname()[1])


class Run(NamedTuple):
    status: int
    out: str
    err: str
    summary: Dict[str, Dict[str, object]]
    events: List[Dict[str, object]]


Starter = Callable[..., subprocess.Popen]


def run_against_unit(
    tmp_path: Path, start: Starter, link: str, faults: List[str]
) -> Run:
    """The host that `start` starts, against `qel unit` on `link` ("udp" or
    "pty") for RUN_SECONDS; the host stops once the unit has gone quiet."""
    events = tmp_path / "events.jsonl"
    unit_link = ["--udp", free_udp_port()] if link == "udp" else ["--pty"]
    unit = subprocess.Popen(
        [QEL, "unit", *unit_link, "--seconds", RUN_SECONDS, *unit_options(tmp_path),
         *faults, "--events", str(events)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        name = unit.stdout.readline().strip() if unit.stdout else ""
        assert name, unit.communicate(timeout=20)
        if link == "udp":
            # Idle for longer than any pause of the unit's, which sends a
            # frame every 5 ms.
            host = start("--idle", "0.5", "--udp", name.rsplit(" ", 1)[-1])
        else:
            # The unit holds the terminal open 0.3 s past its last frame, so
            # the host is done with it first.
            host = start("--idle", "0.15", "--device", name)
        out, err = host.communicate(timeout=30)
        _, unit_err = unit.communicate(timeout=30)
    finally:
        unit.kill()
        unit.wait()
    assert unit.returncode == 0, unit_err
    lines = [json.loads(line) for line in events.read_text().splitlines()]
    return Run(host.returncode, out, err, lines[-1]["summary"], lines[:-1])


RECEIVED = re.compile(
    r"^host_loop: (\d+) frames? received: (\d+) state, (\d+) target, (\d+) reply$", re.M
)
DROPPED = re.compile(
    r"^host_loop: bad checksums: (\d+) state, (\d+) target, (\d+) reply; "
    r"long replies: (\d+); bytes in no frame: (\d+)$",
    re.M,
)


def received_counts(run: Run) -> Dict[str, int]:
    """The host's first summary line, checked against the frames it printed,
    each one the unit sent whole."""
    assert set(run.out.splitlines()) <= SENT_LINES, set(run.out.splitlines()) - SENT_LINES
    found = RECEIVED.search(run.err)
    assert found, run.err
    total, state, target, reply = (int(n) for n in found.groups())
    printed = Counter(line.split(" ", 1)[0] for line in run.out.splitlines())
    assert dict(printed) == {k: n for k, n in [("state", state), ("target", target),
                                                ("reply", reply)] if n}
    assert total == state + target + reply
    return {"state": state, "target": target, "reply": reply}


def whole_frames(summary: Dict[str, Dict[str, object]]) -> Dict[str, int]:
    """What a host finds whole: each kind sent, less the frames spoiled. A
    dropped frame was never sent, so it is in neither count."""
    sent, corrupt = summary["sent"], summary["injected"]["corrupt"]  # type: ignore[index]
    return {kind: sent[kind] - corrupt[kind] for kind in ("state", "target", "reply")}


def check_the_unit_heard_the_commands(run: Run) -> None:
    assert [(e["command"], e["valid"]) for e in run.events] == [
        ("set-angle", True),
        ("zoom-up", True),
    ], run.events
    assert run.events[0]["bytes"] == python_example.COMMANDS[:16].hex()
    assert run.events[1]["bytes"] == python_example.COMMANDS[16:].hex()
    assert run.summary["received"] == {"valid": 2, "invalid": 0, "stray_bytes": 0, "net_messages": 0}


def check_the_faults_were_put_in(summary: Dict[str, Dict[str, object]]) -> None:
    """A run in which no fault fell shows nothing; at these rates and this
    length every one falls, in all but a vanishing share of runs."""
    injected = summary["injected"]
    assert sum(injected["drop"].values()) > 0, summary  # type: ignore[union-attr]
    assert sum(injected["corrupt"].values()) > 0, summary  # type: ignore[union-attr]
    assert injected["noise"] > 0 and injected["split"] > 0, summary  # type: ignore[operator]


def unframed_bounds(summary: Dict[str, Dict[str, object]]) -> Tuple[int, int]:
    """The bytes in no frame that the faults leave: every spoiled frame
    whole (32 bytes, or a reply of 20 data bytes), each run of noise (2 to 8
    bytes) and each long reply (announcing 124 to 255 data bytes). The unit
    names how many of each, not their lengths, hence the bounds."""
    corrupt = summary["injected"]["corrupt"]  # type: ignore[index]
    spoiled = 32 * (corrupt["state"] + corrupt["target"]) + 25 * corrupt["reply"]
    noise = summary["injected"]["noise"]  # type: ignore[index]
    long_replies = summary["sent"]["long_reply"]  # type: ignore[index]
    return (
        spoiled + 2 * noise + (124 + 5) * long_replies,
        spoiled + 8 * noise + (255 + 5) * long_replies,
    )


LINKS = ["udp", "pty"]
# The pty run also sends long replies: with two replies a run, every one.
FAULTS_OF = {"udp": FAULTS, "pty": FAULTS + ["--long-replies", "1"]}


def needs_serial(link: str) -> None:
    if link == "pty":
        pytest.importorskip("serial", reason="pyserial (python3-serial) is not installed")


@pytest.mark.parametrize("link", LINKS)
def test_counts_equal_the_units_summary(library: str, tmp_path: Path, link: str) -> None:
    needs_serial(link)
    run = run_against_unit(
        tmp_path, lambda *args: python_example.start(library, *args), link, FAULTS_OF[link]
    )
    assert run.status == 0, run.err
    check_the_unit_heard_the_commands(run)
    check_the_faults_were_put_in(run.summary)
    assert received_counts(run) == whole_frames(run.summary)
    found = DROPPED.search(run.err)
    assert found, run.err
    bad_state, bad_target, bad_reply, long_replies, unframed = (int(n) for n in found.groups())
    corrupt = run.summary["injected"]["corrupt"]
    assert (bad_state, bad_target, bad_reply) == (
        corrupt["state"], corrupt["target"], corrupt["reply"]  # type: ignore[index]
    )
    assert long_replies == run.summary["sent"]["long_reply"]  # type: ignore[index]
    if link == "pty":
        assert long_replies > 0
    low, high = unframed_bounds(run.summary)
    assert low <= unframed <= high, (unframed, run.summary)


def start_c_example(*arguments: str) -> subprocess.Popen:
    return subprocess.Popen(
        [python_example.c_example(), *arguments],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


# The C example decodes with the 19 functions, which drop a damaged frame
# without a word: its counts are of the frames that came whole.
@pytest.mark.parametrize("link", LINKS)
def test_the_c_examples_counts_equal_the_units_summary(tmp_path: Path, link: str) -> None:
    run = run_against_unit(tmp_path, start_c_example, link, FAULTS_OF[link])
    assert run.status == 0, run.err
    check_the_unit_heard_the_commands(run)
    check_the_faults_were_put_in(run.summary)
    assert received_counts(run) == whole_frames(run.summary)
    assert not DROPPED.search(run.err)
