# SPDX-License-Identifier: MIT
"""Command frames read back: the shared table of descriptions, every golden
command frame rebuilt from its words, the fields of a description, and the
frames describe_command refuses."""
from __future__ import annotations

import ctypes
from typing import Optional

import pytest

import golden
import norvak_qel as qel
from norvak_qel._facts import FACTS
from norvak_qel._library import Command
from norvak_qel._native import stream_lib
from norvak_qel.descriptions import Departure

DESCRIPTIONS = golden.descriptions()


@pytest.mark.parametrize(
    "frame,words,departures,index",
    [d[1:] for d in DESCRIPTIONS],
    ids=[d[0] for d in DESCRIPTIONS],
)
def test_each_frame_reads_as_the_shared_table_has_it(
    frame: bytes, words: str, departures: str, index: Optional[int]
) -> None:
    described = qel.describe_command(frame)
    assert described.words == words
    assert described.departure_text == departures
    assert described.index == index
    assert described.valid == (departures == "")
    assert str(described) == f"{words} {departures}".strip()


def rebuilt(words: str) -> bytes:
    """The frame that the package's encoder of the first word's name builds
    from the other words."""
    name, *arguments = words.split(" ")
    return getattr(qel, name.replace("-", "_"))(*(int(a, 0) for a in arguments))


COMMANDS = golden.command_frames()


@pytest.mark.parametrize("frame", [c[1] for c in COMMANDS], ids=[c[0] for c in COMMANDS])
def test_every_golden_command_frame_is_rebuilt_by_its_words(frame: bytes) -> None:
    described = qel.describe_command(frame)
    # A raw code that no table entry gives is built, and named as such.
    assert described.valid == (described.index is not None)
    assert described.departures == (Departure(0) if described.valid else Departure.CODE)
    assert rebuilt(described.words) == frame


CLEAN = qel.set_angle(9000, -18000)
# Bytes 9 to 14 set and the checksum left as it was.
STRAY = qel.cmd(0x99)[:9] + b"\x01" * 6 + qel.cmd(0x99)[15:]

FIELDS = [
    (
        "set angle",
        CLEAN,
        qel.CommandDescription(
            "set-angle", (9000, -18000), 0x26, 26, Departure(0), (), True, "set-angle 9000 -18000"
        ),
    ),
    (
        "turn stop",
        qel.turn(0, 0),
        qel.CommandDescription("turn-stop", (), 0x24, 22, Departure(0), (), True, "turn-stop"),
    ),
    (
        "video switch",
        qel.switch_video(2, 3),
        qel.CommandDescription(
            "switch-video", (2, 3), 2, 2, Departure(0), (), True, "switch-video 2 3"
        ),
    ),
    (
        "stray bytes",
        STRAY,
        qel.CommandDescription(
            "cmd",
            (0x99,),
            0x99,
            None,
            Departure.CHECKSUM | Departure.STRAY_BYTES | Departure.CODE,
            (9, 10, 11, 12, 13, 14),
            False,
            "cmd 0x99 (bad checksum) (bytes 9-14 not zero) (code in no table entry)",
        ),
    ),
]


@pytest.mark.parametrize("frame,expected", [f[1:] for f in FIELDS], ids=[f[0] for f in FIELDS])
def test_the_description_s_fields(frame: bytes, expected: qel.CommandDescription) -> None:
    described = qel.describe_command(frame)
    assert described == expected
    assert type(described.departures) is Departure
    assert all(type(arg) is int for arg in described.args)


def test_the_faults_are_the_departures_each_in_words() -> None:
    assert qel.describe_command(STRAY).faults == (
        "bad checksum",
        "bytes 9-14 not zero",
        "code in no table entry",
    )
    assert qel.describe_command(CLEAN).faults == ()


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview])
def test_any_bytes_like_frame_is_described(kind: type) -> None:
    assert qel.describe_command(kind(CLEAN)).words == "set-angle 9000 -18000"


@pytest.mark.parametrize("length", [0, 15, 17, 32])
def test_a_frame_of_another_length_raises_value_error(length: int) -> None:
    with pytest.raises(ValueError, match=f"frame holds {length} bytes; a command frame is 16"):
        qel.describe_command((CLEAN * 2)[:length])


@pytest.mark.parametrize("frame", ["EB 90", 16, None, [0xEB] * 16])
def test_a_frame_that_is_not_bytes_raises_type_error(frame: object) -> None:
    with pytest.raises(TypeError, match="frame must be a bytes-like object"):
        qel.describe_command(frame)  # type: ignore[arg-type]


def _text(**fields: object) -> str:
    """The library's text of a description with these fields, the rest 0."""
    text = ctypes.create_string_buffer(FACTS["COMMAND_TEXT_SIZE"])
    stream_lib.norvak_qelCommandText(ctypes.byref(Command(**fields)), text, len(text))
    return text.value.decode("ascii")


def test_every_encoder_and_departure_of_the_header_has_its_words() -> None:
    # An encoder the library does not word reads as cmd of its code, as
    # ENCODER_CMD of that code does: each one words its own.
    encoders = {value for name, value in FACTS.items() if name.startswith("ENCODER_")}
    words = {_text(encoder=e, code=0x33, arg_count=1, args=(0x33, 0)) for e in encoders}
    assert len(words) == len(encoders)
    departures = {value for name, value in FACTS.items() if name.startswith("DEPARTS_")}
    assert {int(d) for d in Departure} == departures
    faults = {
        qel.CommandDescription("", (), 0, None, Departure(d), (), False, _text(departures=d)).faults
        for d in departures
    }
    assert len(faults) == len(departures) and all(len(f) == 1 for f in faults)
