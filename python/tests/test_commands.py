# SPDX-License-Identifier: MIT
"""The encoders: the golden frames of the shared table, frames built from the layout
(EB 90 code, parameters, checksum of bytes 0 to 14), and range and type
errors, as tables."""
from __future__ import annotations

import re
import struct
import sys
from typing import Callable, List, Tuple

import pytest

import golden
from integers import Index, bool_types, integer_types
import norvak_qel as qel


def frame(
    code: int, first: int = 0, second: int = 0, channel: int = 0, speed: int = 0
) -> bytes:
    """A command frame from its layout: signed 16-bit little-endian fields at
    bytes 3-4 and 5-6, a channel at byte 7, a signed speed at byte 8."""
    body = (
        b"\xeb\x90"
        + struct.pack("<BhhBb", code, first, second, channel, speed)
        + bytes(6)
    )
    return body + bytes([sum(body) & 0xFF])


LAYOUT = [
    ("const 56", lambda: qel.cmd_const(56), frame(0xDE)),
    ("const 44", lambda: qel.cmd_const(44), frame(0xBB)),
    ("zoom up 150", lambda: qel.zoom_up(150), frame(0x25, speed=100)),
    ("zoom up 255", lambda: qel.zoom_up(255), frame(0x25, speed=100)),
    ("zoom down 150", lambda: qel.zoom_down(150), frame(0x25, speed=-100)),
    ("turn limits", lambda: qel.turn(-1000, 1000), frame(0x24, 1000, -1000)),
    (
        "set angle other limits",
        lambda: qel.set_angle(-9000, 18000),
        frame(0x26, 18000, -9000),
    ),
    ("drift 2000", lambda: qel.gyro_drift(2000), frame(0x2C, 2000)),
    ("video 5 3", lambda: qel.switch_video(5, 3), frame(1, channel=3)),
    ("video 2 2", lambda: qel.switch_video(2, 2), frame(2)),
    ("video 7 1", lambda: qel.switch_video(7, 1), frame(1)),
    ("video 4 0", lambda: qel.switch_video(4, 0), frame(4)),
    ("video 56 56", lambda: qel.switch_video(56, 56), frame(1)),
    (
        "net 255",
        lambda: qel.net_message(bytes(range(255))),
        b"\xeb\x90\xff" + bytes(range(255)) + bytes([sum(range(255)) & 0xFF]),
    ),
]


@pytest.mark.parametrize(
    "build,expected", [g[1:] for g in LAYOUT], ids=[g[0] for g in LAYOUT]
)
def test_encoders_write_the_frame_of_their_layout(
    build: Callable[[], bytes], expected: bytes
) -> None:
    built = build()
    assert type(built) is bytes
    assert built == expected


@pytest.mark.parametrize(
    "encoder,arguments,expected",
    [c[1:] for c in golden.commands()],
    ids=[c[0] for c in golden.commands()],
)
def test_encoders_write_the_golden_frame(
    encoder: str, arguments: List[int], expected: bytes
) -> None:
    built = getattr(qel, encoder)(*arguments)
    assert type(built) is bytes
    assert built == expected


@pytest.mark.parametrize(
    "encoder,arguments",
    [c[1:] for c in golden.refused_commands()],
    ids=[c[0] for c in golden.refused_commands()],
)
def test_the_golden_calls_outside_the_table_are_refused(
    encoder: str, arguments: List[int]
) -> None:
    # The C function sends these frames; the package refuses their arguments.
    with pytest.raises(ValueError, match="outside the accepted range 0 to 56"):
        getattr(qel, encoder)(*arguments)


@pytest.mark.parametrize(
    "payload,expected",
    [m[1:] for m in golden.net_messages()],
    ids=[m[0] for m in golden.net_messages()],
)
def test_net_message_wraps_the_golden_payload(payload: bytes, expected: bytes) -> None:
    assert qel.net_message(payload) == expected
    assert qel.net_message(bytearray(payload)) == expected


RANGE_ERRORS = [
    # call, arguments, the argument named, the range given
    (qel.turn, (1001, 0), "pitch_speed = 1001", "-1000 to 1000"),
    (qel.turn, (0, -1001), "yaw_speed = -1001", "-1000 to 1000"),
    (qel.turn, (40000, 0), "pitch_speed = 40000", "-1000 to 1000"),
    (qel.set_angle, (9001, 0), "pitch = 9001", "-9000 to 9000"),
    (qel.set_angle, (-9001, 0), "pitch = -9001", "-9000 to 9000"),
    (qel.set_angle, (0, 18001), "yaw = 18001", "-18000 to 18000"),
    (qel.set_angle, (0, -18001), "yaw = -18001", "-18000 to 18000"),
    (qel.set_angle, (0, 65536 - 18000), "yaw = 47536", "-18000 to 18000"),
    (qel.track_point, (960, 0), "x = 960", "-960 to 959"),
    (qel.track_point, (-961, 0), "x = -961", "-960 to 959"),
    (qel.track_point, (0, 540), "y = 540", "-540 to 539"),
    (qel.track_point, (0, -541), "y = -541", "-540 to 539"),
    (qel.gyro_drift, (2001,), "drift = 2001", "-2000 to 2000"),
    (qel.gyro_drift, (-2001,), "drift = -2001", "-2000 to 2000"),
    (qel.zoom_up, (256,), "speed = 256", "0 to 255"),
    (qel.zoom_down, (-1,), "speed = -1", "0 to 255"),
    (qel.cmd, (256,), "code = 256", "0 to 255"),
    (qel.cmd, (-1,), "code = -1", "0 to 255"),
    # An index outside the command table is refused, as qel refuses it; the
    # C function alone sends the empty code 0x00 for it.
    (qel.cmd_const, (57,), "index = 57", "0 to 56"),
    (qel.cmd_const, (-1,), "index = -1", "0 to 56"),
    (qel.cmd_const, (2**31 - 1,), "index = 2147483647", "0 to 56"),
    (qel.cmd_const, (2**31,), "index = 2147483648", "0 to 56"),
    (qel.switch_video, (-5, 0), "primary = -5", "0 to 56"),
    (qel.switch_video, (57, 0), "primary = 57", "0 to 56"),
    (qel.switch_video, (0, 1000), "secondary = 1000", "0 to 56"),
    (qel.switch_video, (0, -(2**31) - 1), "secondary = -2147483649", "0 to 56"),
    (qel.net_message, (bytes(256),), "payload holds 256 bytes", "0 to 255"),
    (qel.checksum, (bytes(65536),), "data holds 65536 bytes", "0 to 65535"),
]


@pytest.mark.parametrize("call,arguments,named,bounds", RANGE_ERRORS)
def test_an_argument_out_of_range_raises_value_error(
    call: Callable, arguments: Tuple, named: str, bounds: str
) -> None:
    with pytest.raises(ValueError) as raised:
        call(*arguments)
    assert named in str(raised.value)
    assert bounds in str(raised.value)
    assert_no_empty_range(str(raised.value))


def assert_no_empty_range(message: str) -> None:
    """A range a message names holds at least one value."""
    for low, high in re.findall(r"range (-?\d+) to (-?\d+)", message):
        assert int(low) <= int(high), message


# Every encoder argument that is an integer, with a value each of the integer
# types can hold: (encoder, arguments).
INTEGER_CALLS = [
    (qel.cmd, (0x33,)),
    (qel.cmd_const, (44,)),
    (qel.zoom_up, (50,)),
    (qel.zoom_down, (10,)),
    (qel.turn, (100, 120)),
    (qel.set_angle, (90, 127)),
    (qel.track_point, (-96, 54)),
    (qel.gyro_drift, (20,)),
    (qel.switch_video, (2, 3)),
]


@pytest.mark.parametrize("call,arguments", INTEGER_CALLS, ids=[c[0].__name__ for c in INTEGER_CALLS])
@pytest.mark.parametrize("kind,make", integer_types(), ids=[t[0] for t in integer_types()])
def test_any_integer_type_with_index_is_an_int(
    call: Callable, arguments: Tuple, kind: str, make: Callable[[int], object]
) -> None:
    if kind.startswith("numpy.uint") and min(arguments) < 0:
        pytest.skip("an unsigned type holds no negative argument")
    assert call(*(make(a) for a in arguments)) == call(*arguments)
    if len(arguments) == 2:  # each argument alone too
        assert call(make(arguments[0]), arguments[1]) == call(*arguments)
        assert call(arguments[0], make(arguments[1])) == call(*arguments)


@pytest.mark.parametrize("call,arguments", INTEGER_CALLS, ids=[c[0].__name__ for c in INTEGER_CALLS])
@pytest.mark.parametrize("kind,make", bool_types(), ids=[t[0] for t in bool_types()])
def test_a_truth_value_of_any_type_is_not_an_integer(
    call: Callable, arguments: Tuple, kind: str, make: Callable[[bool], object]
) -> None:
    names = call.__code__.co_varnames[: len(arguments)]
    for at, name in enumerate(names):
        for truth in (True, False):
            given = list(arguments)
            given[at] = make(truth)
            with pytest.raises(TypeError, match=f"^{name} must be an integer, not bool$"):
                call(*given)


def test_an_integer_type_out_of_range_is_still_refused() -> None:
    with pytest.raises(ValueError, match="index = 57 is outside the accepted range 0 to 56"):
        qel.cmd_const(Index(57))


TYPE_ERRORS = [
    (qel.turn, (1.5, 0), "pitch_speed"),
    (qel.set_angle, (0, "90"), "yaw"),
    (qel.track_point, (True, 0), "x"),
    (qel.zoom_up, (None,), "speed"),
    (qel.cmd, (b"\x01",), "code"),
    (qel.net_message, ("text",), "payload"),
    (qel.net_message, (3,), "payload"),
    (qel.checksum, ([1, 2, 3],), "data"),
]


@pytest.mark.parametrize("call,arguments,named", TYPE_ERRORS)
def test_an_argument_of_the_wrong_type_raises_type_error(
    call: Callable, arguments: Tuple, named: str
) -> None:
    with pytest.raises(TypeError, match=named):
        call(*arguments)


@pytest.mark.parametrize(
    "data,expected",
    [
        (b"\x01\x02\x03", 0x06),
        (b"\xeb\x90" + bytes(13), 0x7B),
        (b"", 0),
        (b"\xff" * 65535, (0xFF * 65535) & 0xFF),
        (memoryview(b"\x80\x80\x01"), 0x01),
    ],
    ids=["small", "carry", "empty", "longest", "memoryview"],
)
def test_checksum(data: bytes, expected: int) -> None:
    assert qel.checksum(data) == expected


def test_is_little_endian_matches_the_interpreter() -> None:
    assert qel.is_little_endian() is (sys.byteorder == "little")
