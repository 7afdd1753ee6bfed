# SPDX-License-Identifier: MIT
"""Python interface to libnorvak_qel_common, the command encoder and telemetry
decoder of the Norvak QEL stabilised camera turret.

Encoders return the frame to send as bytes; decoders take the unit's bytes in
pieces of any size and return every valid frame with its stream offset::

    import norvak_qel as qel

    link.write(qel.set_angle(4500, -9000))      # 0.01 degree: 45.00, -90.00
    decoder = qel.TelemetryDecoder(replies=True)   # one per link, any number
    for frame in decoder.feed(link.read(4096)):
        print(frame.offset, frame.kind, frame.data.hex(" "))
    print(decoder.counts.bad_state, decoder.counts.unframed)
    print(qel.describe_command(qel.turn(0, 0)))  # turn-stop, as qel prints it
    host = qel.CommandDecoder()                  # the host's direction read back
    for frame in host.feed(sent):
        print(frame.offset, frame.description)

Two libraries are loaded on import: libnorvak_qel_common (the encoders) and
libnorvak_qel_stream (the decoders' streams). Each comes from
NORVAK_QEL_LIBRARY or NORVAK_QEL_STREAM_LIBRARY when that is set, else from
beside the package, else from where the package was installed with it, else
by its name through the system's loader; LibraryNotFoundError (an
ImportError) says where it looked.
"""

from ._library import LibraryNotFoundError
from ._native import library_path, stream_library_path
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
    CommandDecoder,
    CommandFrame,
    Counts,
    Frame,
    FrameKind,
    HeaderDecoder,
    HostCounts,
    NetMessageDecoder,
    ReplyDecoder,
    TelemetryDecoder,
)
from .descriptions import CommandDescription, Departure, describe_command

__version__ = _version.version()

__all__ = [
    "CommandDecoder",
    "CommandDescription",
    "CommandFrame",
    "Counts",
    "Departure",
    "Frame",
    "FrameKind",
    "HeaderDecoder",
    "HostCounts",
    "LibraryNotFoundError",
    "NetMessageDecoder",
    "ReplyDecoder",
    "TelemetryDecoder",
    "checksum",
    "cmd",
    "cmd_const",
    "describe_command",
    "gyro_drift",
    "is_little_endian",
    "library_path",
    "net_message",
    "set_angle",
    "stream_library_path",
    "switch_video",
    "track_point",
    "turn",
    "turn_stop",
    "zoom_down",
    "zoom_stop",
    "zoom_up",
]
