# SPDX-License-Identifier: MIT
"""Command frames read back: which encoder call builds a frame's 16 bytes, and
each way the bytes depart from what that call builds, as the stream
library's norvak_qelCommandDescribe says.

The rule is the library's; this module only names its answer, in the words
`qel` prints a command as: the `qel encode` command line that names the call
(`set-angle 9000 -18000`, `cmd 0x33`), then each departure in parentheses
(`(bytes 9-14 not zero)`).
"""
from __future__ import annotations

import ctypes
import enum
from typing import Iterable, NamedTuple, Optional, Tuple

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


# The `qel encode` word of each encoder the library names.
_WORDS = {
    FACTS["ENCODER_CMD"]: "cmd",
    FACTS["ENCODER_ZOOM_UP"]: "zoom-up",
    FACTS["ENCODER_ZOOM_DOWN"]: "zoom-down",
    FACTS["ENCODER_ZOOM_STOP"]: "zoom-stop",
    FACTS["ENCODER_TURN_STOP"]: "turn-stop",
    FACTS["ENCODER_TURN"]: "turn",
    FACTS["ENCODER_SET_ANGLE"]: "set-angle",
    FACTS["ENCODER_TRACK_POINT"]: "track-point",
    FACTS["ENCODER_GYRO_DRIFT"]: "gyro-drift",
    FACTS["ENCODER_SWITCH_VIDEO"]: "switch-video",
}

# Each departure as printed, but the stray bytes, which name their offsets.
_FAULTS = {
    Departure.SYNC: f"not {FACTS['HOST_SYNC0']:02X} {FACTS['HOST_SYNC1']:02X}",
    Departure.CHECKSUM: "bad checksum",
    Departure.RANGE: "argument out of range",
    Departure.CODE: "code in no table entry",
}


def _stray_text(offsets: Tuple[int, ...]) -> str:
    """"byte 9", "bytes 9-14", "bytes 3-4, 9, 12-14": each run of
    neighbouring offsets as its first and last."""
    runs = []
    for offset in offsets:
        if runs and runs[-1][1] == offset - 1:
            runs[-1][1] = offset
        else:
            runs.append([offset, offset])
    shown = ", ".join(str(a) if a == b else f"{a}-{b}" for a, b in runs)
    return f"{'byte' if len(offsets) == 1 else 'bytes'} {shown} not zero"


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

    @property
    def words(self) -> str:
        """The `qel encode` command line of the call: "set-angle 9000
        -18000", codes of `cmd` in hex ("cmd 0x33"). For a valid frame, it
        rebuilds exactly the frame's 16 bytes."""
        if self.encoder == _WORDS[FACTS["ENCODER_CMD"]]:
            shown: Iterable[str] = (f"0x{arg:02X}" for arg in self.args)
        else:
            shown = (str(arg) for arg in self.args)
        return " ".join((self.encoder, *shown))

    @property
    def faults(self) -> Tuple[str, ...]:
        """Each departure in words, in the order of its bit: "not EB 90",
        "bad checksum", "bytes 9-14 not zero", "argument out of range",
        "code in no table entry"."""
        return tuple(
            _stray_text(self.stray) if departure is Departure.STRAY_BYTES else _FAULTS[departure]
            for departure in Departure
            if departure in self.departures
        )

    @property
    def departure_text(self) -> str:
        """The departures as `qel` prints them after the words, each in
        parentheses: "(bad checksum) (bytes 9-14 not zero)"; "" when valid."""
        return " ".join(f"({fault})" for fault in self.faults)

    def __str__(self) -> str:
        return " ".join(filter(None, (self.words, self.departure_text)))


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
    return CommandDescription(
        encoder=_WORDS[described.encoder],
        args=tuple(described.args[: described.arg_count]),
        code=described.code,
        index=described.index if described.index >= 0 else None,
        departures=Departure(described.departures),
        stray=tuple(i for i in range(FRAME_SIZE) if described.stray >> i & 1),
        valid=exact == 1,
    )
