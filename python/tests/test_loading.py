# SPDX-License-Identifier: MIT
"""Finding the library, and the prototypes the package declares for it
against the public header's declarations."""
from __future__ import annotations

import ctypes
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import norvak_qel
from norvak_qel import _library
from norvak_qel._native import lib

PACKAGE = Path(norvak_qel.__file__).resolve().parent
HEADER = Path(__file__).resolve().parents[2] / "include" / "norvak_qel_common.h"

C_TYPES = {
    "void": None,
    "uint8_t": ctypes.c_uint8,
    "uint16_t": ctypes.c_uint16,
    "int16_t": ctypes.c_int16,
    "int": ctypes.c_int,
    "uint8_t *": ctypes.POINTER(ctypes.c_uint8),
    "const uint8_t *": ctypes.POINTER(ctypes.c_uint8),
}


def declarations() -> dict:
    """name: (result, [argument types]) for every NORVAK_QEL_API function."""
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)
    found = {}
    for result, name, arguments in re.findall(
        r"NORVAK_QEL_API\((\w+)\)\s*(\w+)\(([^)]*)\);", text
    ):
        types = []
        for argument in arguments.split(","):
            argument = " ".join(argument.split())
            if argument in ("void", ""):
                continue
            kind = re.sub(r"\s*\w+$", "", argument)
            types.append(kind.replace("*", " *").replace("  ", " ").strip())
        found[name] = (result, types)
    return found


def export_list() -> set:
    """The names of the one export list, the build's .def template, which
    NORVAK_QEL_EXPORT_LIST names."""
    path = os.environ.get("NORVAK_QEL_EXPORT_LIST")
    if not path:
        pytest.skip("NORVAK_QEL_EXPORT_LIST does not name the export list")
    text = Path(path).read_text()
    return set(re.findall(r"^  ([A-Za-z_]\w*)$", text, flags=re.M))


def test_every_exported_function_has_the_header_s_prototype() -> None:
    declared = declarations()
    assert len(declared) == 19
    assert set(declared) == set(_library.PROTOTYPES)
    assert set(declared) == export_list()
    for name, (result, arguments) in declared.items():
        function = getattr(lib, name)
        assert function.restype is C_TYPES[result], name
        assert list(function.argtypes) == [C_TYPES[a] for a in arguments], name


def run_import(env: dict, cwd: Path) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-c", "import norvak_qel; print(norvak_qel.library_path)"],
        env=env,
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=60,
    )


def test_a_missing_library_named_by_the_environment_is_a_clear_import_error(
    tmp_path: Path,
) -> None:
    missing = tmp_path / "nowhere" / "libnorvak_qel_common.so.1"
    not_a_library = tmp_path / "notes.txt"
    not_a_library.write_text("not a shared library")
    for path, reason in [(missing, "no such file"), (not_a_library, "")]:
        env = dict(
            os.environ, NORVAK_QEL_LIBRARY=str(path), PYTHONPATH=str(PACKAGE.parent)
        )
        result = run_import(env, tmp_path)
        assert result.returncode != 0
        assert "LibraryNotFoundError" in result.stderr
        assert f"{path}: {reason}" in result.stderr
        assert "NORVAK_QEL_LIBRARY" in result.stderr


def test_the_search_names_every_place_it_looked(tmp_path: Path) -> None:
    name = "libnorvak_qel_common_absent.so.1"
    with pytest.raises(norvak_qel.LibraryNotFoundError) as raised:
        _library.load(environ={}, package_dir=tmp_path, name=name)
    message = str(raised.value)
    assert f"{tmp_path / name}: no such file" in message
    assert f"\n  {name}: " in message  # asked the dynamic loader by name
    assert isinstance(raised.value, ImportError)


def test_a_library_beside_the_package_is_found_before_the_system_s(
    tmp_path: Path, library: str
) -> None:
    shutil.copy(library, tmp_path / _library.library_name())
    loaded, path = _library.load(environ={}, package_dir=tmp_path)
    assert path == str(tmp_path / _library.library_name())
    assert loaded.norvak_ADD8(None, 0) == 0


def test_the_library_recorded_at_install_is_found(tmp_path: Path, library: str) -> None:
    # The layout an install makes: the package under a site directory, the
    # library under the prefix, and the relative path between them recorded.
    site = tmp_path / "lib" / "python3" / "dist-packages"
    shutil.copytree(
        PACKAGE, site / "norvak_qel", ignore=shutil.ignore_patterns("__pycache__")
    )
    (site / "norvak_qel" / "_installed.py").write_text('LIBRARY_DIR = "../../.."\n')
    shutil.copy(library, tmp_path / "lib" / _library.library_name())
    env = {k: v for k, v in os.environ.items() if k != "NORVAK_QEL_LIBRARY"}
    env["PYTHONPATH"] = str(site)
    result = run_import(env, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(tmp_path / "lib" / _library.library_name())


@pytest.mark.parametrize(
    "platform,pointer_bytes,expected",
    [
        ("win32", 8, "libnorvak_qel_common_w64.dll"),
        ("win32", 4, "libnorvak_qel_common_w32.dll"),
        ("linux", 8, "libnorvak_qel_common.so.1"),
        ("linux", 4, "libnorvak_qel_common.so.1"),
    ],
)
def test_the_library_s_name_follows_the_platform(
    platform: str, pointer_bytes: int, expected: str
) -> None:
    assert _library.library_name(platform, pointer_bytes) == expected
