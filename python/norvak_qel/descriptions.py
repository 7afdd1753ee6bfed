# SPDX-License-Identifier: MIT
"""Command frames read back: which encoder call builds a frame's 16 bytes, and
each way the bytes depart from what that call builds, as the stream
library's norvak_qelCommandDescribe says.

The rule and its words are the library's (norvak_qelCommandText): the
`qel encode` command line that names the call (`set-angle 9000 -18000`,
`cmd 0x33`), then each departure in parentheses (`(bytes 9-14 not zero)`),
as `qel` prints a command.
"""
from __future__ import annotations

import ctypes
import enum
from typing import NamedTuple, Optional, Tuple

from ._facts import FACTS
from ._library import Command
from ._native import stream_lib
from .commands import FRAME_SIZE, BytesLike, _bytes


class Departure(enum.IntFlag):
    """How a command frame departs from every frame its encoder builds (the
    header's NORVAK_QEL_DEPARTS_ bits)."""

    SYNC = FACTS["DEPARTS_SYNC"]
    """Bytes 0 and 1 are not the host's sync pair."""
    CHECKSUM = FACTS["DEPARTS_CHECKSUM"]
    """Byte 15 is not the sum of bytes 0 to 14."""
    STRAY_BYTES = FACTS["DEPARTS_STRAY_BYTES"]
    """Parameter bytes that the encoder leaves 0 are not 0 (`stray`)."""
    RANGE = FACTS["DEPARTS_RANGE"]
    """An argument lies outside what the encoder accepts or writes."""
    CODE = FACTS["DEPARTS_CODE"]
    """The code is in no entry of the command code table."""


class CommandDescription(NamedTuple):
    """What one 16-byte command frame says (describe_command)."""

    encoder: str
    """The encoder call that builds it, as `qel encode` names it
    ("set-angle"). Where several calls build the same bytes, the most
    specific: turn-stop for turn 0 0, zoom-stop for zoom speed 0, the named
    command for a raw code that it uses, switch-video for codes 0 to 4."""
    args: Tuple[int, ...]
    """The encoder's arguments in the order it takes them."""
    code: int
    """Byte 2: the command code, or the primary channel of a video switch."""
    index: Optional[int]
    """The lowest command table index that gives `code`, or None."""
    departures: Departure
    """Each way the bytes depart from what the call builds; 0 when none."""
    stray: Tuple[int, ...]
    """The offsets of the parameter bytes (3 to 14) that are not 0 although
    the encoder leaves them 0."""
    valid: bool
    """True when the call builds exactly these bytes."""
    text: str = ""
    """The frame as `qel` prints it: the words, then the departure text."""

    @property
    def words(self) -> str:
        """The `qel encode` command line of the call: "set-angle 9000
        -18000", codes of `cmd` in hex ("cmd 0x33"). For a valid frame, it
        rebuilds exactly the frame's 16 bytes."""
        return self.text.partition(" (")[0]

    @property
    def faults(self) -> Tuple[str, ...]:
        """Each departure in words, in the order of its bit: "not EB 90",
        "bad checksum", "bytes 9-14 not zero", "argument out of range",
        "code in no table entry"."""
        shown = self.departure_text
        return tuple(shown[1:-1].split(") (")) if shown else ()

    @property
    def departure_text(self) -> str:
        """The departures as `qel` prints them after the words, each in
        parentheses: "(bad checksum) (bytes 9-14 not zero)"; "" when valid."""
        return self.text[len(self.words) + 1 :]

    def __str__(self) -> str:
        return self.text


def describe_command(frame: BytesLike) -> CommandDescription:
    """Describes a 16-byte command frame, whatever its bytes hold. A frame of
    another length raises ValueError, one that is not bytes-like TypeError."""
    data = _bytes("frame", frame)
    if len(data) != FRAME_SIZE:
        raise ValueError(
            f"frame holds {len(data)} bytes; a command frame is {FRAME_SIZE}"
        )
    buffer = (ctypes.c_uint8 * FRAME_SIZE).from_buffer_copy(data)
    described = Command()
    exact = stream_lib.norvak_qelCommandDescribe(buffer, ctypes.byref(described))
    # The library words the description, so that every binding prints it alike.
    text = ctypes.create_string_buffer(FACTS["COMMAND_TEXT_SIZE"])
    stream_lib.norvak_qelCommandText(ctypes.byref(described), text, len(text))
    line = text.value.decode("ascii")
    return CommandDescription(
        encoder=line.partition(" ")[0],
        args=tuple(described.args[: described.arg_count]),
        code=described.code,
        index=described.index if described.index >= 0 else None,
        departures=Departure(described.departures),
        stray=tuple(i for i in range(FRAME_SIZE) if described.stray >> i & 1),
        valid=exact == 1,
        text=line,
    )
