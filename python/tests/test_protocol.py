# SPDX-License-Identifier: MIT
"""Every protocol fact the bindings take from a generated file equals the
public headers' as the C preprocessor reads them: the Python module that
CMake generated, the package's own reader of a source checkout's headers,
the C# assembly's generated constants and the Wireshark dissector's Lua
facts, name for name and value for value, with the command code table. The headers are read through the build's
C compiler, not through the generators' rules."""
from __future__ import annotations

import importlib.util
import os
import re
import subprocess
from pathlib import Path
from typing import Dict, Tuple

import pytest

import norvak_qel as qel
from norvak_qel import _facts, _library, commands

COMPILER = os.environ.get("NORVAK_QEL_C_COMPILER", "")
INCLUDE_DIR = Path(os.environ.get("NORVAK_QEL_INCLUDE_DIR", str(_facts.INCLUDE_DIR)))
PROTOCOL_MODULE = os.environ.get("NORVAK_QEL_PROTOCOL_MODULE", "")
CSHARP_PROTOCOL = Path(os.environ.get("NORVAK_QEL_CSHARP_PROTOCOL", "-"))
LUA_FACTS = Path(os.environ.get("NORVAK_QEL_LUA_FACTS", "-"))

pytestmark = pytest.mark.skipif(
    not COMPILER or not PROTOCOL_MODULE, reason="run by ctest, which names the compiler"
)

# Object-like macros of the headers that are no protocol fact: include
# guards and the export and calling-convention attributes.
_NOT_FACTS = re.compile(r"^(COMMON_H|STREAM_H|(STREAM_)?(EXPORT|CALL))$")
_LITERAL = re.compile(r"^\(?(-?)(0[xX][0-9A-Fa-f]+|[0-9]+)[uU]?\)?$")


def preprocess(source: str, *flags: str) -> str:
    return subprocess.run(
        [COMPILER, *flags, "-E", "-I", str(INCLUDE_DIR), "-x", "c", "-"],
        input=source,
        capture_output=True,
        text=True,
        check=True,
        timeout=60,
    ).stdout


def header_facts() -> Dict[str, int]:
    """Every object-like NORVAK_QEL_ macro the preprocessor ends with."""
    defined = preprocess(
        "#include <norvak_qel_common.h>\n#include <norvak_qel_stream.h>\n", "-dM"
    )
    facts: Dict[str, int] = {}
    for name, parameters, value in re.findall(
        r"^#define NORVAK_QEL_([A-Z0-9_]+)(\([^)]*\))? ?(.*)$", defined, re.M
    ):
        if parameters or _NOT_FACTS.match(name):
            continue
        literal = _LITERAL.match(value.strip())
        # A fact the generators cannot read would be left out of every binding.
        assert literal, f"NORVAK_QEL_{name} = {value!r} is not an integer literal"
        facts[name] = int(literal.group(1) + literal.group(2), 0)
    return facts


def header_table() -> Tuple[int, ...]:
    """The command code table as the preprocessor expands the X-macro."""
    expanded = preprocess(
        "#include <norvak_qel_common.h>\n"
        "#define ENTRY(index, code) entry index code;\n"
        "NORVAK_QEL_COMMAND_CODES(ENTRY)\n"
    )
    entries = re.findall(r"entry (\d+) (0x[0-9A-Fa-f]+|\d+);", expanded)
    assert [int(index) for index, _ in entries] == list(range(len(entries)))
    return tuple(int(code, 0) for _, code in entries)


@pytest.fixture(scope="module")
def header() -> Tuple[Dict[str, int], Tuple[int, ...]]:
    facts, table = header_facts(), header_table()
    assert len(table) == facts["COMMAND_COUNT"]
    return facts, table


def generated_module():
    spec = importlib.util.spec_from_file_location("generated_protocol", PROTOCOL_MODULE)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def csharp_constants() -> Dict[str, int]:
    if not CSHARP_PROTOCOL.is_file():
        pytest.skip("this build generates no C# constants (no mcs)")
    text = CSHARP_PROTOCOL.read_text(encoding="utf-8")
    return {name: int(value) for name, value in re.findall(r"const int (\w+) = (-?\d+);", text)}


def test_the_generated_python_module_holds_the_headers_facts(header) -> None:
    module = generated_module()
    assert module.FACTS == header[0]
    assert module.COMMAND_CODES == header[1]


def test_the_packages_reader_of_a_checkout_finds_the_same(header) -> None:
    assert _facts.read_headers(INCLUDE_DIR) == header


def test_the_csharp_constants_are_the_headers_facts(header) -> None:
    assert csharp_constants() == header[0]


def lua_facts() -> Tuple[Dict[str, int], Tuple[int, ...]]:
    """The facts table and the code table of the dissector's facts file."""
    if not LUA_FACTS.is_file():
        pytest.skip("this build writes no Wireshark dissector facts")
    text = LUA_FACTS.read_text(encoding="utf-8")
    facts = re.search(r"^    facts = \{\n(.*?)^    \},$", text, re.M | re.S)
    codes = re.search(r"^    command_codes = \{ \[0\] = ([^}]*) \},$", text, re.M)
    assert facts and codes, text
    lines = facts.group(1).splitlines()
    pairs = [re.fullmatch(r" {8}([A-Z][A-Z0-9_]*) = (-?\d+),", line) for line in lines]
    assert all(pairs), lines
    return (
        {pair.group(1): int(pair.group(2)) for pair in pairs},
        tuple(int(code) for code in codes.group(1).split(",")),
    )


def test_the_dissectors_lua_facts_are_the_headers_facts(header) -> None:
    assert lua_facts() == header


def test_the_package_uses_the_facts(header) -> None:
    facts, table = header
    assert _facts.FACTS == facts and _facts.COMMAND_CODES == table
    assert commands.COMMAND_CODES == table
    for name in ("PITCH", "YAW", "TURN_RATE", "TRACK_X", "TRACK_Y", "DRIFT"):
        assert getattr(commands, f"{name}_RANGE") == (facts[f"{name}_MIN"], facts[f"{name}_MAX"])
    assert (commands.FRAME_SIZE, commands.COMMAND_COUNT, commands.ZOOM_SPEED_MAX) == (
        facts["FRAME_SIZE"], facts["COMMAND_COUNT"], facts["ZOOM_SPEED_MAX"])
    assert commands.TABLE_INDEX_RANGE == (0, facts["COMMAND_COUNT"] - 1)
    assert commands._PAYLOAD_LENGTH == (0, facts["NET_PAYLOAD_MAX"])
    for kind in ("STATE", "TARGET", "REPLY"):
        assert getattr(_library, f"STREAM_{kind}") == facts[f"STREAM_{kind}"]
    assert _library.STREAM_FRAME_MAX == facts["STREAM_FRAME_MAX"]


def test_the_library_sends_the_headers_table(header) -> None:
    facts, table = header
    for index, code in enumerate(table):
        frame = qel.cmd_const(index)
        assert frame[:3] == bytes([facts["HOST_SYNC0"], facts["HOST_SYNC1"], code]), index
