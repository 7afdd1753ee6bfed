# SPDX-License-Identifier: MIT
"""The golden frames of the shared table, tests/support/golden_frames.json,
which the C and C++ tests read too."""
from __future__ import annotations

import json
from pathlib import Path

TABLE = Path(__file__).resolve().parents[1] / "golden_frames.json"


def frame(name: str) -> bytes:
    """The bytes of the golden frame `name`."""
    frames = json.loads(TABLE.read_text(encoding="utf-8"))["frames"]
    return bytes.fromhex(frames[name]["bytes"])
