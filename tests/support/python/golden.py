# SPDX-License-Identifier: MIT
"""The golden frames of the shared table, tests/support/golden_frames.json,
which the C and C++ tests read too."""
from __future__ import annotations

import json
from pathlib import Path
from typing import Any, Dict, List, Tuple

TABLE = Path(__file__).resolve().parents[1] / "golden_frames.json"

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
