# SPDX-License-Identifier: MIT
"""The fixtures every room's Python tests share, imported by their
conftest.py. The tests run against built libraries, never installed ones:
NORVAK_QEL_LIBRARY and NORVAK_QEL_STREAM_LIBRARY must name them.
NORVAK_QEL_SAMPLE_STREAM may name the sample stream generator built with the
C tests."""
from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import Callable, Tuple

import pytest

LIBRARY = os.environ.get("NORVAK_QEL_LIBRARY", "")
if not LIBRARY or not Path(LIBRARY).is_file():
    raise pytest.UsageError(
        f"NORVAK_QEL_LIBRARY must name the built libnorvak_qel_common (is {LIBRARY!r})"
    )

STREAM_LIBRARY = os.environ.get("NORVAK_QEL_STREAM_LIBRARY", "")
if not STREAM_LIBRARY or not Path(STREAM_LIBRARY).is_file():
    raise pytest.UsageError(
        "NORVAK_QEL_STREAM_LIBRARY must name the built libnorvak_qel_stream "
        f"(is {STREAM_LIBRARY!r})"
    )

Sample = Tuple[bytes, Path]


@pytest.fixture(scope="session")
def library() -> str:
    return LIBRARY


@pytest.fixture(scope="session")
def stream_library() -> str:
    return STREAM_LIBRARY


@pytest.fixture(scope="session")
def sample_stream(
    tmp_path_factory: pytest.TempPathFactory,
) -> Callable[[int, int], Sample]:
    """Runs the C sample stream generator; returns the stream and the path of
    its manifest of valid frames."""
    generator = os.environ.get("NORVAK_QEL_SAMPLE_STREAM")
    if not generator:
        pytest.skip(
            "NORVAK_QEL_SAMPLE_STREAM does not name the sample stream generator"
        )

    def make(frames: int, seed: int) -> Sample:
        work = tmp_path_factory.mktemp("sample")
        stream, manifest = work / "sample.bin", work / "manifest.txt"
        subprocess.run(
            [generator, str(stream), str(manifest), str(frames), str(seed)],
            check=True,
            timeout=60,
        )
        return stream.read_bytes(), manifest

    return make
