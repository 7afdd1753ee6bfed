# SPDX-License-Identifier: MIT
"""Finds and loads libnorvak_qel_common and declares its 19 functions.

Each prototype spells the C declaration exactly, so that ctypes converts and
range-checks nothing by guesswork: an int16_t parameter is c_int16, a result
of uint8_t is c_uint8, a void function returns None.
"""
from __future__ import annotations

import ctypes
import os
import struct
import sys
from ctypes import POINTER, c_int, c_int16, c_uint8, c_uint16
from pathlib import Path
from typing import List, Mapping, Optional, Sequence, Tuple

_u8p = POINTER(c_uint8)

# name: (result type, argument types), as the public header declares them.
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

ENVIRONMENT_VARIABLE = "NORVAK_QEL_LIBRARY"


class LibraryNotFoundError(ImportError):
    """libnorvak_qel_common could not be loaded; the message says where the
    package looked and why each place failed."""


def library_name(
    platform: str = sys.platform, pointer_bytes: Optional[int] = None
) -> str:
    """The file name the loader asks for: the SONAME on ELF systems, the DLL
    built for the interpreter's bitness on Windows."""
    if platform == "win32":
        bits = 8 * (
            pointer_bytes if pointer_bytes is not None else struct.calcsize("P")
        )
        return (
            "libnorvak_qel_common_w64.dll"
            if bits == 64
            else "libnorvak_qel_common_w32.dll"
        )
    if platform == "darwin":
        return "libnorvak_qel_common.1.dylib"
    return "libnorvak_qel_common.so.1"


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


def _candidates(environ: Mapping[str, str], package_dir: Path, name: str) -> List[str]:
    explicit = environ.get(ENVIRONMENT_VARIABLE)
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
) -> Tuple[ctypes.CDLL, str]:
    """Loads the library and declares its functions; returns it with the
    path or name it was loaded by.

    Looks, in order, at the file named by NORVAK_QEL_LIBRARY (and nowhere
    else when that is set), beside the package, in the library directory
    recorded when the package was installed with the library, then asks the
    dynamic loader for the library by its name."""
    wanted = name if name is not None else library_name()
    failures = []
    for place in _candidates(environ, package_dir, wanted):
        is_path = os.sep in place or (os.altsep is not None and os.altsep in place)
        if is_path and not os.path.exists(place):
            failures.append(f"{place}: no such file")
            continue
        try:
            # The Windows DLL is caller-cleans (__cdecl), hence CDLL there too.
            library = ctypes.CDLL(place)
        except OSError as error:
            failures.append(f"{place}: {error}")
            continue
        missing = [symbol for symbol in PROTOTYPES if not hasattr(library, symbol)]
        if missing:
            failures.append(
                f"{place}: not libnorvak_qel_common, lacks {', '.join(missing)}"
            )
            continue
        for symbol, (result, arguments) in PROTOTYPES.items():
            function = getattr(library, symbol)
            function.restype = result
            function.argtypes = list(arguments)
        return library, place
    hint = f"set {ENVIRONMENT_VARIABLE} to the library's path"
    raise LibraryNotFoundError(
        "cannot load libnorvak_qel_common; looked at:\n  "
        + "\n  ".join(failures)
        + f"\n({hint})"
    )
