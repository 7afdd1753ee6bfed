# SPDX-License-Identifier: MIT
"""The libraries, loaded once when the package is imported."""
from __future__ import annotations

from ._library import STREAM, load, unconverted

lib, library_path = load()
stream_lib, stream_library_path = load(library=STREAM)
# What every feed() calls: see unconverted().
feed_frames = unconverted(stream_lib, "norvak_qelStreamFeedFrames")
