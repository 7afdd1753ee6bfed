# SPDX-License-Identifier: MIT
"""Command encoders: each returns the frame to send, as bytes.

An argument outside the range the library accepts raises ValueError naming
the argument, its value and the range, so a refused frame can never be sent;
an argument of the wrong type raises TypeError.

The limits below and COMMAND_CODES, the command code table by index, are the
library header's own.
"""
from __future__ import annotations

import ctypes
import operator
from typing import Callable, Union

from ._facts import COMMAND_CODES, FACTS
from ._native import lib

BytesLike = Union[bytes, bytearray, memoryview]

# The header's limits (see _facts).
FRAME_SIZE: int = FACTS["FRAME_SIZE"]
COMMAND_COUNT: int = FACTS["COMMAND_COUNT"]
TABLE_INDEX_RANGE = (0, COMMAND_COUNT - 1)
ZOOM_SPEED_MAX: int = FACTS["ZOOM_SPEED_MAX"]


def _range(name: str) -> tuple[int, int]:
    return FACTS[f"{name}_MIN"], FACTS[f"{name}_MAX"]


PITCH_RANGE = _range("PITCH")
YAW_RANGE = _range("YAW")
TURN_RATE_RANGE = _range("TURN_RATE")
TRACK_X_RANGE = _range("TRACK_X")
TRACK_Y_RANGE = _range("TRACK_Y")
DRIFT_RANGE = _range("DRIFT")
_PAYLOAD_LENGTH = (0, FACTS["NET_PAYLOAD_MAX"])

# The widths of the C parameters: a command code and a zoom speed are a
# uint8_t, the length a checksum covers a uint16_t.
_UINT8 = (0, 0xFF)
_CHECKSUM_LENGTH = (0, 0xFFFF)


# numpy's boolean scalar, by the names numpy 1 and 2 give its type: it has
# __index__, yet is a truth value as bool is.
_NUMPY_BOOLS = (("numpy", "bool_"), ("numpy", "bool"))


def _whole(name: str, value: object) -> int:
    """`value` as an int: any integer type with __index__ (numpy's too), but
    not a bool (Python's or numpy's), for turn(True, 0) is a mistake, not a
    rate of 1."""
    kind = type(value)
    if isinstance(value, bool) or (kind.__module__, kind.__name__) in _NUMPY_BOOLS:
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(
            f"{name} must be an integer, not {type(value).__name__}"
        ) from None


def _integer(name: str, value: object, bounds: tuple[int, int]) -> int:
    number = _whole(name, value)
    low, high = bounds
    if not low <= number <= high:
        raise ValueError(
            f"{name} = {number} is outside the accepted range {low} to {high}"
        )
    return number


def _bytes(name: str, value: object) -> bytes:
    if isinstance(value, bytes):
        return value
    if isinstance(value, (str, int)):
        # bytes(3) would be three zero bytes and bytes("ab") needs an encoding.
        raise TypeError(
            f"{name} must be a bytes-like object, not {type(value).__name__}"
        )
    try:
        return bytes(memoryview(value))  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(
            f"{name} must be a bytes-like object, not {type(value).__name__}"
        ) from None


def _length(name: str, data: bytes, bounds: tuple[int, int]) -> None:
    low, high = bounds
    if not low <= len(data) <= high:
        raise ValueError(
            f"{name} holds {len(data)} bytes, outside the accepted length {low} to {high}"
        )


def _frame(build: Callable[["ctypes.Array[ctypes.c_uint8]"], object]) -> bytes:
    frame = (ctypes.c_uint8 * FRAME_SIZE)()
    build(frame)
    return bytes(frame)


def _checked_frame(
    build: Callable[["ctypes.Array[ctypes.c_uint8]"], object], call: str
) -> bytes:
    frame = (ctypes.c_uint8 * FRAME_SIZE)()
    if build(frame) != 1:
        # The ranges above are the library's own; a refusal after they passed
        # means the package and the library disagree.
        raise ValueError(f"the library refused {call}")
    return bytes(frame)


def checksum(data: BytesLike) -> int:
    """The 8-bit additive checksum (sum modulo 256) of up to 65535 bytes."""
    payload = _bytes("data", data)
    _length("data", payload, _CHECKSUM_LENGTH)
    buffer = (ctypes.c_uint8 * len(payload)).from_buffer_copy(payload)
    return int(lib.norvak_ADD8(buffer, len(payload)))


def is_little_endian() -> bool:
    """Whether this host stores the low byte of a 16-bit value first. Frames
    never depend on it."""
    return bool(lib.isLittleEndain())


def cmd(code: int) -> bytes:
    """The command frame carrying the raw command code (0 to 255) and no
    parameters."""
    value = _integer("code", code, _UINT8)
    return _frame(lambda frame: lib.norvak_qelCmd(frame, value))


def cmd_const(index: int) -> bytes:
    """The command frame carrying the code COMMAND_CODES[index], `index` 0
    to 56, of the 57-entry command code table. An index outside the table raises
    ValueError, as `qel encode const` refuses it; the C function would send
    the empty code 0x00."""
    value = _integer("index", index, TABLE_INDEX_RANGE)
    return _frame(lambda frame: lib.norvak_qelCmdConst(frame, value))


def zoom_up(speed: int) -> bytes:
    """Zoom in at `speed` (0 to 255). As in the library, a speed above 100 is
    sent as 100."""
    value = _integer("speed", speed, _UINT8)
    return _frame(lambda frame: lib.norvak_qelZoomUp(frame, value))


def zoom_down(speed: int) -> bytes:
    """Zoom out at `speed` (0 to 255). As in the library, a speed above 100 is
    taken as 100."""
    value = _integer("speed", speed, _UINT8)
    return _frame(lambda frame: lib.norvak_qelZoomDown(frame, value))


def zoom_stop() -> bytes:
    """Stop zooming."""
    return _frame(lib.norvak_qelZoomStop)


def turn(pitch_speed: int, yaw_speed: int) -> bytes:
    """Turn at a rate, each from -1000 to 1000."""
    pitch = _integer("pitch_speed", pitch_speed, TURN_RATE_RANGE)
    yaw = _integer("yaw_speed", yaw_speed, TURN_RATE_RANGE)
    return _checked_frame(
        lambda frame: lib.norvak_qelTurn(frame, pitch, yaw), f"turn({pitch}, {yaw})"
    )


def turn_stop() -> bytes:
    """Stop turning."""
    return _frame(lib.norvak_qelTurnStop)


def set_angle(pitch: int, yaw: int) -> bytes:
    """Point at an angle in hundredths of a degree: pitch -9000 to 9000, yaw
    -18000 to 18000."""
    p = _integer("pitch", pitch, PITCH_RANGE)
    y = _integer("yaw", yaw, YAW_RANGE)
    return _checked_frame(
        lambda frame: lib.norvak_qelSetAngle(frame, p, y), f"set_angle({p}, {y})"
    )


def track_point(x: int, y: int) -> bytes:
    """Track the pixel (x, y) from the centre of the 1920 x 1080 picture: x
    -960 to 959, y -540 to 539."""
    px = _integer("x", x, TRACK_X_RANGE)
    py = _integer("y", y, TRACK_Y_RANGE)
    return _checked_frame(
        lambda frame: lib.norvak_qelTrackPoint(frame, px, py),
        f"track_point({px}, {py})",
    )


def gyro_drift(drift: int) -> bytes:
    """Trim the gyro drift, -2000 to 2000."""
    value = _integer("drift", drift, DRIFT_RANGE)
    return _checked_frame(
        lambda frame: lib.norvak_qelGyroDriftCtrl(frame, value), f"gyro_drift({value})"
    )


def switch_video(primary: int, secondary: int) -> bytes:
    """Choose the video channels by command table index, each 0 to 56 (0 to 4
    are channels 0 to 4). As in the library, a primary channel above 4
    becomes 1, and a secondary above 4 or equal to the primary becomes 0
    (none). An index outside the table raises ValueError, as in cmd_const."""
    first = _integer("primary", primary, TABLE_INDEX_RANGE)
    second = _integer("secondary", secondary, TABLE_INDEX_RANGE)
    return _frame(lambda frame: lib.norvak_qelSwitchVideo(frame, first, second))


def net_message(payload: BytesLike) -> bytes:
    """The network message EB 90 len payload sum for up to 255 payload bytes
    (len(payload) + 4 bytes)."""
    data = _bytes("payload", payload)
    _length("payload", data, _PAYLOAD_LENGTH)
    source = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
    out = (ctypes.c_uint8 * (len(data) + 4))()
    lib.qel_msgNetSendPre(out, source, len(data))
    return bytes(out)
