# SPDX-License-Identifier: MIT
"""The library, loaded once when the package is imported."""
from __future__ import annotations

from ._library import load

lib, library_path = load()
