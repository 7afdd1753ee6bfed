# SPDX-License-Identifier: MIT
"""Finding the library, the prototypes and constants the package declares
for it against the public header's, and the package's public names."""
from __future__ import annotations

import ctypes
import inspect
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import norvak_qel
from norvak_qel import _library, commands
from norvak_qel._native import feed_frames, lib, stream_lib

PACKAGE = Path(norvak_qel.__file__).resolve().parent
INCLUDE = Path(__file__).resolve().parents[2] / "include"

_u8p = ctypes.POINTER(ctypes.c_uint8)
C_TYPES = {
    "void": None,
    "uint8_t": ctypes.c_uint8,
    "uint16_t": ctypes.c_uint16,
    "int16_t": ctypes.c_int16,
    "int32_t": ctypes.c_int32,
    "uint32_t": ctypes.c_uint32,
    "uint64_t": ctypes.c_uint64,
    "int": ctypes.c_int,
    "unsigned": ctypes.c_uint,
    "size_t": ctypes.c_size_t,
    "uint8_t *": _u8p,
    "const uint8_t *": _u8p,
    "size_t *": ctypes.POINTER(ctypes.c_size_t),
    "norvak_qel_stream *": ctypes.POINTER(_library.Stream),
    "const norvak_qel_stream *": ctypes.POINTER(_library.Stream),
    "norvak_qel_frame *": ctypes.POINTER(_library.StreamFrame),
    "norvak_qel_counts *": ctypes.POINTER(_library.StreamCounts),
    "norvak_qel_command *": ctypes.POINTER(_library.Command),
    "const norvak_qel_command *": ctypes.POINTER(_library.Command),
    "char *": ctypes.c_char_p,
    "norvak_qel_host_counts *": ctypes.POINTER(_library.StreamHostCounts),
    "norvak_qel_pending *": ctypes.POINTER(_library.StreamPending),
}

HEADERS = [
    # header, its declaration macro, the package's prototypes, the library, functions
    ("norvak_qel_common.h", "NORVAK_QEL_API", _library.PROTOTYPES, lib, 19),
    ("norvak_qel_stream.h", "NORVAK_QEL_STREAM_API", _library.STREAM_PROTOTYPES, stream_lib, 11),
]


def header_text(header: str) -> str:
    return re.sub(r"/\*.*?\*/", "", (INCLUDE / header).read_text(), flags=re.S)


def declarations(header: str, macro: str) -> dict:
    """name: (result, [argument types]) for every function the header
    declares with `macro`."""
    found = {}
    for result, name, arguments in re.findall(
        macro + r"\((\w+)\)\s*(\w+)\(([^)]*)\);", header_text(header)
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


def export_list(variable: str) -> set:
    """The names of one library's export list, the build's .def template,
    which the environment variable `variable` names."""
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} does not name the export list")
    text = Path(path).read_text()
    return set(re.findall(r"^  ([A-Za-z_]\w*)$", text, flags=re.M))


@pytest.mark.parametrize(
    "header,macro,variable",
    [
        (HEADERS[0][0], HEADERS[0][1], "NORVAK_QEL_EXPORT_LIST"),
        (HEADERS[1][0], HEADERS[1][1], "NORVAK_QEL_STREAM_EXPORT_LIST"),
    ],
    ids=[h[0] for h in HEADERS],
)
def test_the_export_list_names_the_header_s_functions(
    header: str, macro: str, variable: str
) -> None:
    assert set(declarations(header, macro)) == export_list(variable)


@pytest.mark.parametrize(
    "header,macro,prototypes,library,functions", HEADERS, ids=[h[0] for h in HEADERS]
)
def test_every_exported_function_has_the_header_s_prototype(
    header: str, macro: str, prototypes: dict, library: ctypes.CDLL, functions: int
) -> None:
    declared = declarations(header, macro)
    assert len(declared) == functions
    assert set(declared) == set(prototypes)
    for name, (result, arguments) in declared.items():
        function = getattr(library, name)
        assert function.restype is C_TYPES[result], name
        assert list(function.argtypes) == [C_TYPES[a] for a in arguments], name


def test_the_unconverted_feed_keeps_the_declared_result() -> None:
    declared = stream_lib.norvak_qelStreamFeedFrames
    assert feed_frames is not declared
    assert feed_frames.restype is declared.restype
    assert feed_frames.argtypes is None
    with pytest.raises(KeyError):
        _library.unconverted(stream_lib, "norvak_qelStreamFree")


def macros(header: str) -> dict:
    return {
        name: int(value.rstrip("u"))
        for name, value in re.findall(
            r"#define (NORVAK_QEL_STREAM_\w+) (\d+u?)\n", header_text(header)
        )
    }


def struct_fields(header: str, name: str) -> list:
    """(field, C type) of `typedef struct name {...}`, arrays as (type, n)."""
    body = re.search(
        r"typedef struct " + name + r" \{(.*?)\} " + name + ";", header_text(header), re.S
    )
    assert body is not None, name
    values = macros(header)
    fields = []
    for declaration in body.group(1).split(";"):
        declaration = " ".join(declaration.split())
        if not declaration:
            continue
        kind, names = declaration.split(" ", 1)
        for field in names.split(","):
            array = re.fullmatch(r"(\w+)\[(\w+)\]", field.strip())
            if array:
                length = array.group(2)
                count = int(length) if length.isdigit() else values[length]
                fields.append((array.group(1), (kind, count)))
            else:
                fields.append((field.strip(), kind))
    return fields


def ctypes_fields(structure: type) -> list:
    fields = []
    for field, kind in structure._fields_:  # type: ignore[attr-defined]
        if hasattr(kind, "_length_"):
            fields.append((field, (kind._type_, kind._length_)))
        else:
            fields.append((field, kind))
    return fields


@pytest.mark.parametrize(
    "name,structure",
    [
        ("norvak_qel_stream", _library.Stream),
        ("norvak_qel_frame", _library.StreamFrame),
        ("norvak_qel_counts", _library.StreamCounts),
        ("norvak_qel_command", _library.Command),
        ("norvak_qel_pending", _library.StreamPending),
    ],
)
def test_the_stream_structures_have_the_header_s_fields(name: str, structure: type) -> None:
    wanted = [
        (field, (C_TYPES[kind[0]], kind[1]) if isinstance(kind, tuple) else C_TYPES[kind])
        for field, kind in struct_fields("norvak_qel_stream.h", name)
    ]
    assert ctypes_fields(structure) == wanted


def test_the_counts_tuple_and_the_stream_constants_follow_the_header() -> None:
    counts = [field for field, _ in struct_fields("norvak_qel_stream.h", "norvak_qel_counts")]
    assert list(norvak_qel.Counts._fields) == counts
    assert macros("norvak_qel_stream.h") == {
        "NORVAK_QEL_STREAM_STATE": _library.STREAM_STATE,
        "NORVAK_QEL_STREAM_TARGET": _library.STREAM_TARGET,
        "NORVAK_QEL_STREAM_REPLY": _library.STREAM_REPLY,
        "NORVAK_QEL_STREAM_COMMAND": _library.STREAM_COMMAND,
        "NORVAK_QEL_STREAM_NET_MESSAGE": _library.STREAM_NET_MESSAGE,
        "NORVAK_QEL_STREAM_WORDS": _library.STREAM_WORDS,
        "NORVAK_QEL_STREAM_FRAME_MAX": _library.STREAM_FRAME_MAX,
    }
    # The state the package allocates is the state the library asks for.
    assert 0 < stream_lib.norvak_qelStreamSize() <= ctypes.sizeof(_library.Stream)


def test_the_command_table_constants_follow_the_header() -> None:
    (count,) = re.findall(
        r"#define NORVAK_QEL_COMMAND_COUNT (\d+)\n", header_text("norvak_qel_common.h")
    )
    assert commands.COMMAND_COUNT == int(count)
    assert commands.TABLE_INDEX_RANGE == (0, int(count) - 1)


def test_the_package_s_public_names_are_its_api() -> None:
    # __all__ names each public name once, and nothing else without a leading
    # underscore is there but the submodules: no name an import of the
    # package's own leaves behind (__future__'s annotations).
    names = norvak_qel.__all__
    assert len(set(names)) == len(names)
    assert not hasattr(norvak_qel, "annotations")
    public = {
        name
        for name in dir(norvak_qel)
        if not name.startswith("_") and not inspect.ismodule(getattr(norvak_qel, name))
    }
    assert public == set(names)


def run_import(env: dict, cwd: Path) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-c", "import norvak_qel; print(norvak_qel.library_path)"],
        env=env,
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=60,
    )


LIBRARIES = [_library.COMMON, _library.STREAM]
LIBRARY_IDS = ["common", "stream"]


@pytest.fixture
def built(library: str, stream_library: str) -> dict:
    """The built file of each library, by its stem."""
    return {_library.COMMON.stem: library, _library.STREAM.stem: stream_library}


@pytest.mark.parametrize("which", LIBRARIES, ids=LIBRARY_IDS)
def test_a_missing_library_named_by_the_environment_is_a_clear_import_error(
    tmp_path: Path, which: _library.Library
) -> None:
    missing = tmp_path / "nowhere" / _library.library_name(library=which)
    not_a_library = tmp_path / "notes.txt"
    not_a_library.write_text("not a shared library")
    for path, reason in [(missing, "no such file"), (not_a_library, "")]:
        env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent))
        env[which.environment_variable] = str(path)
        result = run_import(env, tmp_path)
        assert result.returncode != 0
        assert "LibraryNotFoundError" in result.stderr
        assert f"cannot load {which.stem}" in result.stderr
        assert f"{path}: {reason}" in result.stderr
        assert f"set {which.environment_variable} to" in result.stderr


@pytest.mark.parametrize("which", LIBRARIES, ids=LIBRARY_IDS)
def test_the_search_names_every_place_it_looked(
    tmp_path: Path, which: _library.Library
) -> None:
    name = f"{which.stem}_absent.so.1"
    with pytest.raises(norvak_qel.LibraryNotFoundError) as raised:
        _library.load(environ={}, package_dir=tmp_path, name=name, library=which)
    message = str(raised.value)
    assert f"{tmp_path / name}: no such file" in message
    assert f"\n  {name}: " in message  # asked the dynamic loader by name
    assert isinstance(raised.value, ImportError)


def test_one_library_in_place_of_the_other_is_refused(
    tmp_path: Path, built: dict
) -> None:
    for which, other in [(_library.COMMON, _library.STREAM), (_library.STREAM, _library.COMMON)]:
        environ = {which.environment_variable: built[other.stem]}
        with pytest.raises(norvak_qel.LibraryNotFoundError, match=f"not {which.stem}, lacks"):
            _library.load(environ=environ, package_dir=tmp_path, library=which)


@pytest.mark.parametrize("which", LIBRARIES, ids=LIBRARY_IDS)
def test_a_library_beside_the_package_is_found_before_the_system_s(
    tmp_path: Path, built: dict, which: _library.Library
) -> None:
    name = _library.library_name(library=which)
    shutil.copy(built[which.stem], tmp_path / name)
    loaded, path = _library.load(environ={}, package_dir=tmp_path, library=which)
    assert path == str(tmp_path / name)
    for symbol, (result, _) in which.prototypes.items():
        assert getattr(loaded, symbol).restype is result
    if which is _library.COMMON:
        assert loaded.norvak_ADD8(None, 0) == 0
    else:
        assert loaded.norvak_qelStreamSize() > 0


def test_the_libraries_recorded_at_install_are_found(tmp_path: Path, built: dict) -> None:
    # The layout an install makes: the package under a site directory, the
    # libraries under the prefix, and the relative path between them recorded.
    site = tmp_path / "lib" / "python3" / "dist-packages"
    shutil.copytree(
        PACKAGE, site / "norvak_qel", ignore=shutil.ignore_patterns("__pycache__")
    )
    (site / "norvak_qel" / "_installed.py").write_text('LIBRARY_DIR = "../../.."\n')
    # Away from the headers, the package needs the facts CMake generated.
    protocol = os.environ.get("NORVAK_QEL_PROTOCOL_MODULE")
    if not protocol:
        pytest.skip("NORVAK_QEL_PROTOCOL_MODULE names no generated _protocol.py")
    shutil.copy(protocol, site / "norvak_qel" / "_protocol.py")
    for which in LIBRARIES:
        shutil.copy(built[which.stem], tmp_path / "lib" / _library.library_name(library=which))
    variables = {which.environment_variable for which in LIBRARIES}
    env = {k: v for k, v in os.environ.items() if k not in variables}
    env["PYTHONPATH"] = str(site)
    result = subprocess.run(
        [
            sys.executable,
            "-c",
            "import norvak_qel; print(norvak_qel.library_path); "
            "print(norvak_qel.stream_library_path)",
        ],
        env=env,
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        str(tmp_path / "lib" / _library.library_name(library=which)) for which in LIBRARIES
    ]


@pytest.mark.parametrize(
    "platform,pointer_bytes,which,expected",
    [
        ("win32", 8, _library.COMMON, "libnorvak_qel_common_w64.dll"),
        ("win32", 4, _library.COMMON, "libnorvak_qel_common_w32.dll"),
        ("linux", 8, _library.COMMON, "libnorvak_qel_common.so.1"),
        ("linux", 4, _library.COMMON, "libnorvak_qel_common.so.1"),
        ("win32", 8, _library.STREAM, "libnorvak_qel_stream_w64.dll"),
        ("win32", 4, _library.STREAM, "libnorvak_qel_stream_w32.dll"),
        ("linux", 8, _library.STREAM, "libnorvak_qel_stream.so.1"),
        ("linux", 4, _library.STREAM, "libnorvak_qel_stream.so.1"),
    ],
)
def test_the_library_s_name_follows_the_platform(
    platform: str, pointer_bytes: int, which: _library.Library, expected: str
) -> None:
    assert _library.library_name(platform, pointer_bytes, which) == expected
