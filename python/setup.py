# SPDX-License-Identifier: MIT
"""Gives pyproject.toml's dynamic version: the library's, from the CMake
build file beside the package, or, built from an sdist, the one it recorded."""
import re
import runpy
from pathlib import Path

from setuptools import setup

HERE = Path(__file__).resolve().parent


def version() -> str:
    pkg_info = HERE / "PKG-INFO"
    if pkg_info.is_file():
        return re.search(r"^Version: (.+)$", pkg_info.read_text(), re.M).group(1).strip()
    # The package's own reader of the build file, run without importing the
    # package, which would load the library.
    version_module = runpy.run_path(str(HERE / "norvak_qel" / "_version.py"))
    return version_module["from_build_file"](HERE.parent / "CMakeLists.txt")


setup(version=version())
