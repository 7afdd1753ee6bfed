# SPDX-License-Identifier: MIT
"""The shared tables that the C and C++ tests read too: the golden frames,
tests/support/golden_frames.json, and the command descriptions,
tests/support/command_descriptions.json."""
from __future__ import annotations

import json
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

TABLE = Path(__file__).resolve().parents[1] / "golden_frames.json"
DESCRIPTIONS = Path(__file__).resolve().parents[1] / "command_descriptions.json"

Command = Tuple[str, str, List[int], bytes]  # name, encoder, arguments, frame
NetMessage = Tuple[str, bytes, bytes]  # name, payload, message


def _table() -> Dict[str, Any]:
    table: Dict[str, Any] = json.loads(TABLE.read_text(encoding="utf-8"))
    return table


def commands() -> List[Command]:
    """Every golden command frame that the Python package builds, with the
    encoder that makes it and its arguments."""
    return [
        (c["name"], c["encoder"], c["args"], bytes.fromhex(c["bytes"]))
        for c in _table()["commands"]
        if not c.get("bindings_refuse")
    ]


def refused_commands() -> List[Tuple[str, str, List[int]]]:
    """The golden calls with an index outside the command table: the C
    function sends their frames, the Python package refuses their arguments."""
    return [
        (c["name"], c["encoder"], c["args"])
        for c in _table()["commands"]
        if c.get("bindings_refuse")
    ]


def command_frames() -> List[Tuple[str, bytes]]:
    """Every golden command frame, those of the refused calls too, which the
    C functions build."""
    return [(c["name"], bytes.fromhex(c["bytes"])) for c in _table()["commands"]]


Description = Tuple[str, bytes, str, str, Optional[int]]  # name, frame, words, departures, index


def descriptions() -> List[Description]:
    """Each frame of the command descriptions table with the words and the
    departures it is printed as and the lowest table index of its code."""
    table: Dict[str, Any] = json.loads(DESCRIPTIONS.read_text(encoding="utf-8"))
    return [
        (d["name"], bytes.fromhex(d["bytes"]), d["words"], d["departures"], d["index"])
        for d in table["descriptions"]
    ]


def net_messages() -> List[NetMessage]:
    return [
        (m["name"], bytes.fromhex(m["payload"]), bytes.fromhex(m["bytes"]))
        for m in _table()["net_messages"]
    ]


def frame(name: str) -> bytes:
    """The bytes of the golden frame `name`, of any section of the table."""
    table = _table()
    for entry in table["commands"] + table["net_messages"]:
        if entry["name"] == name:
            return bytes.fromhex(entry["bytes"])
    return bytes.fromhex(table["frames"][name]["bytes"])
