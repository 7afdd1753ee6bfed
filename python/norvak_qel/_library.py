# SPDX-License-Identifier: MIT
"""Finds and loads the two libraries the package rests on and declares their
functions: libnorvak_qel_common (the 19 functions of norvak_qel_common.h) and
libnorvak_qel_stream (the functions of norvak_qel_stream.h).

Each prototype spells the C declaration exactly, so that ctypes converts and
range-checks nothing by guesswork: an int16_t parameter is c_int16, a result
of uint8_t is c_uint8, a size_t is c_size_t, a void function returns None.
"""
from __future__ import annotations

import ctypes
import os
import struct
import sys
from ctypes import (
    POINTER,
    Structure,
    c_char_p,
    c_int,
    c_int16,
    c_int32,
    c_size_t,
    c_uint,
    c_uint8,
    c_uint16,
    c_uint32,
    c_uint64,
)
from pathlib import Path
from typing import List, Mapping, NamedTuple, Optional, Sequence, Tuple

from ._facts import FACTS

_u8p = POINTER(c_uint8)

STREAM_STATE: int = FACTS["STREAM_STATE"]
STREAM_TARGET: int = FACTS["STREAM_TARGET"]
STREAM_REPLY: int = FACTS["STREAM_REPLY"]
STREAM_COMMAND: int = FACTS["STREAM_COMMAND"]
STREAM_NET_MESSAGE: int = FACTS["STREAM_NET_MESSAGE"]
STREAM_WORDS: int = FACTS["STREAM_WORDS"]
STREAM_FRAME_MAX: int = FACTS["STREAM_FRAME_MAX"]


class Stream(Structure):
    """norvak_qel_stream. The package allocates norvak_qelStreamSize() bytes
    of it, never sizeof, as the header allows."""

    _fields_ = [("opaque", c_uint64 * STREAM_WORDS)]


class StreamFrame(Structure):
    """norvak_qel_frame."""

    _fields_ = [
        ("offset", c_uint64),
        ("kind", c_uint8),
        ("length", c_uint8),
        ("data", c_uint8 * STREAM_FRAME_MAX),
    ]


COUNT_FIELDS = (
    "bytes",
    "state",
    "target",
    "reply",
    "header",
    "bad_state",
    "bad_target",
    "bad_reply",
    "bad_header",
    "long_replies",
    "unframed",
)


class StreamCounts(Structure):
    """norvak_qel_counts."""

    _fields_ = [(name, c_uint64) for name in COUNT_FIELDS]


class Command(Structure):
    """norvak_qel_command."""

    _fields_ = [
        ("encoder", c_uint8),
        ("code", c_uint8),
        ("arg_count", c_uint8),
        ("reserved", c_uint8),
        ("args", c_int32 * 2),
        ("index", c_int32),
        ("stray", c_uint16),
        ("reserved2", c_uint16),
        ("departures", c_uint32),
    ]


HOST_COUNT_FIELDS = (
    "bytes",
    "commands",
    "net_messages",
    "bad_commands",
    "bad_net_messages",
    "long_net_messages",
    "unframed",
)


class StreamHostCounts(Structure):
    """norvak_qel_host_counts."""

    _fields_ = [(name, c_uint64) for name in HOST_COUNT_FIELDS]


class StreamPending(Structure):
    """norvak_qel_pending."""

    _fields_ = [
        ("offset", c_uint64),
        ("held", c_uint16),
        ("kind", c_uint8),
        ("length", c_uint16),
    ]


_streamp = POINTER(Stream)

# name: (result type, argument types), as the public headers declare them.
PROTOTYPES: Mapping[str, Tuple[object, Sequence[object]]] = {
    "norvak_ADD8": (c_uint8, (_u8p, c_uint16)),
    "isLittleEndain": (c_uint8, ()),
    "norvak_decodeMsgOneHead": (c_int, (_u8p, c_uint8, c_uint8, _u8p, c_uint8)),
    "norvak_qelCmd": (None, (_u8p, c_uint8)),
    "norvak_qelCmdConst": (None, (_u8p, c_int)),
    "norvak_qelZoomUp": (None, (_u8p, c_uint8)),
    "norvak_qelZoomDown": (None, (_u8p, c_uint8)),
    "norvak_qelZoomStop": (None, (_u8p,)),
    "norvak_qelTurnStop": (None, (_u8p,)),
    "norvak_qelTurn": (c_int, (_u8p, c_int16, c_int16)),
    "norvak_qelSetAngle": (c_int, (_u8p, c_int16, c_int16)),
    "norvak_qelTrackPoint": (c_int, (_u8p, c_int16, c_int16)),
    "norvak_qelGyroDriftCtrl": (c_int, (_u8p, c_int16)),
    "norvak_qelSwitchVideo": (None, (_u8p, c_int, c_int)),
    "qel_msgNetSendPre": (None, (_u8p, _u8p, c_uint8)),
    "norvak_qelMsgDecodeState": (c_int, (_u8p, _u8p, c_uint8)),
    "norvak_qelMsgDecodeTarget": (c_int, (_u8p, _u8p, c_uint8)),
    "norvak_qelMsgDecodeStateAndTarget": (c_int, (_u8p, _u8p, _u8p, c_uint8)),
    "norvak_qelMsgDecodeCmdReply": (c_int, (_u8p, _u8p, c_uint8)),
}

STREAM_PROTOTYPES: Mapping[str, Tuple[object, Sequence[object]]] = {
    "norvak_qelStreamSize": (c_size_t, ()),
    "norvak_qelStreamInit": (c_int, (_streamp, c_uint)),
    "norvak_qelStreamInitHeader": (c_int, (_streamp, _u8p, c_uint8, c_uint8)),
    "norvak_qelStreamFeed": (
        c_size_t,
        (_streamp, _u8p, c_size_t, POINTER(StreamFrame)),
    ),
    "norvak_qelStreamFeedFrames": (
        c_size_t,
        (
            _streamp,
            _u8p,
            c_size_t,
            POINTER(StreamFrame),
            c_size_t,
            POINTER(c_size_t),
        ),
    ),
    "norvak_qelStreamCounts": (None, (_streamp, POINTER(StreamCounts))),
    "norvak_qelStreamPending": (None, (_streamp, POINTER(StreamPending))),
    "norvak_qelStreamReset": (None, (_streamp,)),
    "norvak_qelCommandDescribe": (c_int, (_u8p, POINTER(Command))),
    "norvak_qelCommandText": (c_size_t, (POINTER(Command), c_char_p, c_size_t)),
    "norvak_qelStreamHostCounts": (None, (_streamp, POINTER(StreamHostCounts))),
}


class Library(NamedTuple):
    """One of the libraries: its file name without suffix, the environment
    variable that names its path, and its functions."""

    stem: str
    environment_variable: str
    prototypes: Mapping[str, Tuple[object, Sequence[object]]]


COMMON = Library("libnorvak_qel_common", "NORVAK_QEL_LIBRARY", PROTOTYPES)
STREAM = Library(
    "libnorvak_qel_stream", "NORVAK_QEL_STREAM_LIBRARY", STREAM_PROTOTYPES
)

ENVIRONMENT_VARIABLE = COMMON.environment_variable
STREAM_ENVIRONMENT_VARIABLE = STREAM.environment_variable


class LibraryNotFoundError(ImportError):
    """A library could not be loaded; the message says where the package
    looked and why each place failed."""


def unconverted(loaded: ctypes.CDLL, symbol: str) -> "ctypes._CFuncPtr":
    """A second handle on a declared function, with its result type and no
    argument types, for a call that passes ctypes objects of exactly the
    declared argument types. ctypes then hands them over as they are instead
    of converting each through its type's from_param, which is most of the
    cost of a call with six arguments."""
    for prototypes in (PROTOTYPES, STREAM_PROTOTYPES):
        if symbol in prototypes:
            function = loaded[symbol]
            function.restype = prototypes[symbol][0]
            return function
    raise KeyError(symbol)


def library_name(
    platform: str = sys.platform,
    pointer_bytes: Optional[int] = None,
    library: Library = COMMON,
) -> str:
    """The file name the loader asks for: the SONAME on ELF systems, the DLL
    built for the interpreter's bitness on Windows."""
    if platform == "win32":
        bits = 8 * (
            pointer_bytes if pointer_bytes is not None else struct.calcsize("P")
        )
        return f"{library.stem}_w64.dll" if bits == 64 else f"{library.stem}_w32.dll"
    if platform == "darwin":
        return f"{library.stem}.1.dylib"
    return f"{library.stem}.so.1"


def _installed_library_dir(package_dir: Path) -> Optional[Path]:
    """The library directory that `cmake --install` recorded beside the
    package, relative to it, so that an installed tree may be moved whole."""
    try:
        from . import _installed  # type: ignore[attr-defined]
    except ImportError:
        return None
    if Path(_installed.__file__).resolve().parent != package_dir.resolve():
        return None
    recorded: str = _installed.LIBRARY_DIR
    return (package_dir / recorded).resolve()


def _candidates(
    environ: Mapping[str, str], package_dir: Path, name: str, variable: str
) -> List[str]:
    explicit = environ.get(variable)
    if explicit:
        # An explicit choice is never second-guessed with another copy.
        return [explicit]
    places = [str(package_dir / name)]
    installed = _installed_library_dir(package_dir)
    if installed is not None:
        places.append(str(installed / name))
    places.append(name)  # the dynamic loader's own search
    return places


def load(
    environ: Mapping[str, str] = os.environ,
    package_dir: Path = Path(__file__).resolve().parent,
    name: Optional[str] = None,
    library: Library = COMMON,
) -> Tuple[ctypes.CDLL, str]:
    """Loads a library and declares its functions; returns it with the path
    or name it was loaded by.

    Looks, in order, at the file named by its environment variable
    (NORVAK_QEL_LIBRARY, NORVAK_QEL_STREAM_LIBRARY; nowhere else when that is
    set), beside the package, in the library directory recorded when the
    package was installed with the library, then asks the dynamic loader for
    the library by its name."""
    wanted = name if name is not None else library_name(library=library)
    variable = library.environment_variable
    failures = []
    for place in _candidates(environ, package_dir, wanted, variable):
        is_path = os.sep in place or (os.altsep is not None and os.altsep in place)
        if is_path and not os.path.exists(place):
            failures.append(f"{place}: no such file")
            continue
        try:
            # The Windows DLLs are caller-cleans (__cdecl), hence CDLL there too.
            loaded = ctypes.CDLL(place)
        except OSError as error:
            failures.append(f"{place}: {error}")
            continue
        missing = [symbol for symbol in library.prototypes if not hasattr(loaded, symbol)]
        if missing:
            failures.append(f"{place}: not {library.stem}, lacks {', '.join(missing)}")
            continue
        for symbol, (result, arguments) in library.prototypes.items():
            function = getattr(loaded, symbol)
            function.restype = result
            function.argtypes = list(arguments)
        return loaded, place
    hint = f"set {variable} to the library's path"
    raise LibraryNotFoundError(
        f"cannot load {library.stem}; looked at:\n  "
        + "\n  ".join(failures)
        + f"\n({hint})"
    )
