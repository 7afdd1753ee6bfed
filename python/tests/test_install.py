# SPDX-License-Identifier: MIT
"""`cmake --install` of the build tree puts the package where Python finds it
for the prefix, with the library it was installed with: under /usr (as the
.deb does) in Debian's /usr/lib/python3/dist-packages, elsewhere in the site
directory Python's install scheme gives for that prefix."""
from __future__ import annotations

import os
import subprocess
import sys
import sysconfig
from pathlib import Path
from typing import Dict, List, Optional

import pytest

BUILD_DIR = os.environ.get("NORVAK_QEL_BUILD_DIR")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")

pytestmark = pytest.mark.skipif(
    not BUILD_DIR or os.name == "nt", reason="NORVAK_QEL_BUILD_DIR names no build tree"
)


def install(prefix: str, destdir: Optional[Path] = None) -> None:
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir is not None:
        env["DESTDIR"] = str(destdir)
    # The library and the package alone: other components' installs write
    # shared staging files of the build tree.
    for component in ("runtime", "python"):
        subprocess.run(
            [
                CMAKE,
                "--install",
                str(BUILD_DIR),
                "--prefix",
                prefix,
                "--component",
                component,
            ],
            env=env,
            check=True,
            capture_output=True,
            timeout=120,
        )


def packages_under(root: Path) -> List[Path]:
    return sorted(p.parent for p in root.rglob("norvak_qel/__init__.py"))


def imported_library(site: Path, name: str = "library_path") -> str:
    env: Dict[str, str] = {
        k: v
        for k, v in os.environ.items()
        if k not in ("NORVAK_QEL_LIBRARY", "NORVAK_QEL_STREAM_LIBRARY")
    }
    env["PYTHONPATH"] = str(site)
    result = subprocess.run(
        [sys.executable, "-c", f"import norvak_qel; print(norvak_qel.{name})"],
        env=env,
        cwd=site,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def test_under_usr_the_package_goes_to_debian_s_dist_packages(tmp_path: Path) -> None:
    install("/usr", tmp_path)
    site = tmp_path / "usr" / "lib" / "python3" / "dist-packages"
    assert packages_under(tmp_path) == [site / "norvak_qel"]
    assert (site / "norvak_qel" / "py.typed").is_file()
    (library,) = tmp_path.glob("usr/lib*/**/libnorvak_qel_common.so.1")
    (stream,) = tmp_path.glob("usr/lib*/**/libnorvak_qel_stream.so.1")
    # Found through the install, without NORVAK_QEL_LIBRARY or
    # NORVAK_QEL_STREAM_LIBRARY, in the moved tree.
    assert Path(imported_library(site)).resolve() == library.resolve()
    assert Path(imported_library(site, "stream_library_path")).resolve() == stream.resolve()


def test_elsewhere_the_package_goes_where_python_s_scheme_says(tmp_path: Path) -> None:
    prefix = tmp_path / "opt"
    install(str(prefix))
    site = Path(
        sysconfig.get_path(
            "purelib", "posix_prefix", {"base": str(prefix), "platbase": str(prefix)}
        )
    )
    assert packages_under(tmp_path) == [site / "norvak_qel"]
    (library,) = prefix.glob("lib*/**/libnorvak_qel_common.so.1")
    (stream,) = prefix.glob("lib*/**/libnorvak_qel_stream.so.1")
    assert Path(imported_library(site)).resolve() == library.resolve()
    assert Path(imported_library(site, "stream_library_path")).resolve() == stream.resolve()
