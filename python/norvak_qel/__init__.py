# SPDX-License-Identifier: MIT
"""Python interface to libnorvak_qel_common, the command encoder and telemetry
decoder of the Norvak QEL stabilised camera turret.

Encoders return the frame to send as bytes; decoders take the unit's bytes in
pieces of any size and return every valid frame with its stream offset::

    import norvak_qel as qel

    link.write(qel.set_angle(4500, -9000))      # 0.01 degree: 45.00, -90.00
    with qel.TelemetryDecoder() as telemetry, qel.ReplyDecoder() as replies:
        data = link.read(4096)
        for frame in sorted(telemetry.feed(data) + replies.feed(data), key=lambda f: f.offset):
            print(frame.offset, frame.kind, frame.data.hex(" "))

The library is loaded on import from NORVAK_QEL_LIBRARY when that is set,
else from beside the package, else by its name through the system's loader;
LibraryNotFoundError (an ImportError) says where it looked.
"""
from __future__ import annotations

from ._library import LibraryNotFoundError
from ._native import library_path
from . import _version
from .commands import (
    checksum,
    cmd,
    cmd_const,
    gyro_drift,
    is_little_endian,
    net_message,
    set_angle,
    switch_video,
    track_point,
    turn,
    turn_stop,
    zoom_down,
    zoom_stop,
    zoom_up,
)
from .decoders import (
    DecoderBusyError,
    DecoderOutOfStepError,
    Frame,
    FrameKind,
    HeaderDecoder,
    ReplyDecoder,
    TelemetryDecoder,
)

__version__ = _version.version()

__all__ = [
    "DecoderBusyError",
    "DecoderOutOfStepError",
    "Frame",
    "FrameKind",
    "HeaderDecoder",
    "LibraryNotFoundError",
    "ReplyDecoder",
    "TelemetryDecoder",
    "checksum",
    "cmd",
    "cmd_const",
    "gyro_drift",
    "is_little_endian",
    "library_path",
    "net_message",
    "set_angle",
    "switch_video",
    "track_point",
    "turn",
    "turn_stop",
    "zoom_down",
    "zoom_stop",
    "zoom_up",
]
