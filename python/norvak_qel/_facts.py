# SPDX-License-Identifier: MIT
"""The protocol's facts (frame sizes, sync and kind bytes, parameter ranges,
stream kinds, the command code table), whose one source is the library's
public headers.

CMake writes them to `_protocol.py` when it configures the project
(python/write_protocol.cmake); `cmake --install` and pip put that module in
the package. A source checkout has no such module beside the package, so it
reads the headers of the checkout itself, by the same rules: every
object-like NORVAK_QEL_ macro whose value is an integer, and the entries of
NORVAK_QEL_COMMAND_CODES(X) in index order."""
from __future__ import annotations

import re
from pathlib import Path
from typing import Dict, Tuple

INCLUDE_DIR = Path(__file__).resolve().parents[2] / "include"
HEADERS = ("norvak_qel_common.h", "norvak_qel_stream.h")

_FACT = re.compile(
    r"^#define NORVAK_QEL_([A-Z0-9_]+) +\(?(-?)(0[xX][0-9A-Fa-f]+|[0-9]+)[uU]?\)? *$", re.M
)
_TABLE = re.compile(r"#define NORVAK_QEL_COMMAND_CODES\(X\)((?:[^\n]*\\\n)*[^\n]*)")
_ENTRY = re.compile(r"X\(([0-9]+), *(0[xX][0-9A-Fa-f]+|[0-9]+)\)")


def read_headers(include_dir: Path = INCLUDE_DIR) -> Tuple[Dict[str, int], Tuple[int, ...]]:
    """The facts and the command code table of the headers in include_dir."""
    facts: Dict[str, int] = {}
    codes = []
    for header in HEADERS:
        text = (include_dir / header).read_text(encoding="utf-8")
        for name, sign, digits in _FACT.findall(text):
            facts[name] = int(sign + digits, 0)
        table = _TABLE.search(text)
        if table is not None:
            for index, code in _ENTRY.findall(table.group(1)):
                if int(index) != len(codes):
                    raise LookupError(f"{header}: the command code table lists index {index} "
                                      f"where {len(codes)} belongs")
                codes.append(int(code, 0))
    return facts, tuple(codes)


def _load() -> Tuple[Dict[str, int], Tuple[int, ...]]:
    try:
        from . import _protocol  # type: ignore[attr-defined]
    except ImportError:
        if not all((INCLUDE_DIR / header).is_file() for header in HEADERS):
            raise ImportError(
                "norvak_qel/_protocol.py is missing and no headers are beside the package: "
                "install the package with cmake --install or pip, or import it from the "
                "python/ directory of a source checkout"
            ) from None
        return read_headers()
    return dict(_protocol.FACTS), tuple(_protocol.COMMAND_CODES)


FACTS, COMMAND_CODES = _load()
