# SPDX-License-Identifier: MIT
"""The package's tests take the shared fixtures of the test support."""
from norvak_qel_testing import library, sample_stream, stream_library  # noqa: F401
