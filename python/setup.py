# SPDX-License-Identifier: MIT
"""Gives pyproject.toml's dynamic version: the library's, from the CMake
build file beside the package, or, built from an sdist, the one it recorded.
Writes norvak_qel/_protocol.py, the protocol's facts, from the library's
public headers with CMake's script mode, as the CMake build does; an sdist
carries the file it wrote."""
import re
import runpy
import shutil
import subprocess
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
PROTOCOL = Path("norvak_qel") / "_protocol.py"


def version() -> str:
    pkg_info = HERE / "PKG-INFO"
    if pkg_info.is_file():
        return re.search(r"^Version: (.+)$", pkg_info.read_text(), re.M).group(1).strip()
    # The package's own reader of the build file, run without importing the
    # package, which would load the library.
    version_module = runpy.run_path(str(HERE / "norvak_qel" / "_version.py"))
    return version_module["from_build_file"](HERE.parent / "CMakeLists.txt")


def write_protocol(target: Path) -> None:
    if (HERE / PROTOCOL).is_file():  # an sdist's
        shutil.copy(HERE / PROTOCOL, target)
        return
    cmake = shutil.which("cmake")
    if cmake is None:
        raise SystemExit("norvak_qel: writing _protocol.py from the library's headers needs "
                         "cmake on the PATH (Debian: cmake)")
    subprocess.run([cmake, f"-DNORVAK_QEL_PROTOCOL_MODULE={target}", "-P",
                    str(HERE / "write_protocol.cmake")], check=True)


class BuildPy(build_py):
    def run(self) -> None:
        super().run()
        write_protocol(Path(self.build_lib) / PROTOCOL)


class Sdist(sdist):
    def make_release_tree(self, base_dir: str, files) -> None:
        super().make_release_tree(base_dir, files)
        write_protocol(Path(base_dir) / PROTOCOL)


setup(version=version(), cmdclass={"build_py": BuildPy, "sdist": Sdist})
