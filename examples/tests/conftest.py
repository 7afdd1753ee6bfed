# SPDX-License-Identifier: MIT
"""The Python example's test takes the shared fixtures of the test support."""
from norvak_qel_testing import library  # noqa: F401
