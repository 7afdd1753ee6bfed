# SPDX-License-Identifier: MIT
"""The package's version is the library's, written once, in the project()
call of the CMake build. An install records it: `cmake --install` in
_installed.py, pip in the package's metadata; a source checkout reads it
from the build file itself."""
from __future__ import annotations

import re
from importlib import metadata
from pathlib import Path

BUILD_FILE = Path(__file__).resolve().parents[2] / "CMakeLists.txt"


def from_build_file(path: Path) -> str:
    """The VERSION of the build file's project(norvak_qel_common ...) call."""
    match = re.search(
        r"project\(\s*norvak_qel_common\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)",
        path.read_text(encoding="utf-8"),
    )
    if match is None:
        raise LookupError(f"{path} sets no version of norvak_qel_common")
    return match.group(1)


def version() -> str:
    try:
        from . import _installed  # type: ignore[attr-defined]

        recorded: str = _installed.VERSION
        return recorded
    except (ImportError, AttributeError):
        pass
    if BUILD_FILE.is_file():
        return from_build_file(BUILD_FILE)
    try:
        return metadata.version("norvak_qel")
    except metadata.PackageNotFoundError:
        # A copy of the package made by hand records nothing; it still loads.
        return "0+unknown"
