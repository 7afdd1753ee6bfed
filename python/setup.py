# SPDX-License-Identifier: MIT
"""Gives pyproject.toml's dynamic version: the library's, from the CMake
build file beside the package, or, built from an sdist, the one it recorded."""
import importlib.util
import re
from pathlib import Path

from setuptools import setup

HERE = Path(__file__).resolve().parent


def version() -> str:
    pkg_info = HERE / "PKG-INFO"
    if pkg_info.is_file():
        return re.search(r"^Version: (.+)$", pkg_info.read_text(), re.M).group(1).strip()
    spec = importlib.util.spec_from_file_location("_version", HERE / "norvak_qel" / "_version.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.from_build_file(HERE.parent / "CMakeLists.txt")


setup(version=version())
