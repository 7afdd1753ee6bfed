# SPDX-License-Identifier: MIT
"""Stream decoders that return every frame, in stream order, with its offset.

Each decoder object drives one of the library's stream decoders. The library
keeps each of its decoders' partial frame in process-wide state, so one
object of each kind may be live at a time in a process; a second unit's
stream needs a second process.

The library's call reports only how many frames completed and keeps the last
one. To return every frame and where it began, `feed` follows the framing
rules alongside the library (where a sync byte starts a frame, where that
frame must end) and cuts the bytes so that each call to the library ends
exactly at the one place a frame can complete, while runs that cannot
complete a frame go to the library in pieces as long as a call takes. The
library alone decides whether a frame is valid, and its record supplies the
frame's bytes. A library answer that contradicts the framing (some other code
fed the same library decoder) raises RuntimeError.
"""
from __future__ import annotations

import ctypes
import threading
import weakref
from ctypes import c_uint8
from typing import Dict, List, Literal, NamedTuple, Optional, TypeVar, Union

from ._native import lib

BytesLike = Union[bytes, bytearray, memoryview]
FrameKind = Literal["state", "target", "reply", "header"]

SYNC = 0xEE
KIND_STATE = 0x16
KIND_TARGET = 0x18
KIND_REPLY = 0x19
RECORD_SIZE = 32
REPLY_BUFFER_SIZE = 128
MAX_REPLY_DATA = REPLY_BUFFER_SIZE - 5
MAX_HEADER_FRAME = 128
# The library takes at most this many bytes a call (an unsigned byte).
MAX_CHUNK = 255

_GOT_STATE = 1
_GOT_TARGET = 2


class Frame(NamedTuple):
    """One valid frame: its kind, its bytes, and the stream offset of its
    first byte (counted from the first byte given to its decoder)."""

    kind: FrameKind
    data: bytes
    offset: int


class DecoderBusyError(RuntimeError):
    """Another live decoder of the same kind already owns the library's
    stream in this process."""


class DecoderOutOfStepError(RuntimeError):
    """The library's decoder completed a frame where this stream cannot hold
    one: something else fed the same library decoder. The decoder cannot tell
    where its stream stands any more; close it, and a new one starts on a
    clean stream."""


_Decoder = TypeVar("_Decoder", bound="_StreamDecoder")
_live: Dict[str, "weakref.ref[_StreamDecoder]"] = {}
_live_lock = threading.Lock()


def _bytes_like(value: object, name: str = "data") -> bytes:
    if isinstance(value, bytes):
        return value
    message = f"{name} must be a bytes-like object, not {type(value).__name__}"
    if isinstance(value, (str, int)):
        # bytes(3) would be three zero bytes, bytes("ab") an encoding error.
        raise TypeError(message)
    try:
        return bytes(memoryview(value))  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(message) from None


class _StreamDecoder:
    """What every decoder shares: the one-per-process claim on its library
    decoder, the stream position and the staging buffer handed to ctypes."""

    _slot = ""  # which of the library's decoders this kind drives

    def __init__(self) -> None:
        self._closed = True
        with _live_lock:
            holder = _live.get(self._slot)
            current = holder() if holder is not None else None
            if current is not None and not current._closed:
                raise DecoderBusyError(
                    f"a {type(current).__name__} is already live in this process: the library "
                    f"keeps one {self._slot} stream per process. Close it (close() or a with "
                    "block) before creating another, and serve a second unit from a second "
                    "process"
                )
            self._closed = False
            _live[self._slot] = weakref.ref(self)
        self._position = 0
        self._capacity = 0
        self._buffer: "ctypes.Array[c_uint8]" = (c_uint8 * 0)()

    @property
    def position(self) -> int:
        """The number of bytes fed so far: the offset of the next byte."""
        return self._position

    @property
    def closed(self) -> bool:
        return self._closed

    def close(self) -> None:
        """Gives up the library's decoder, so that another object may take it."""
        with _live_lock:
            self._closed = True
            holder = _live.get(self._slot)
            if holder is not None and holder() is self:
                del _live[self._slot]

    def __enter__(self: _Decoder) -> _Decoder:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _stage(self, data: object) -> bytes:
        if self._closed:
            raise ValueError(f"feed() on a closed {type(self).__name__}")
        view = data if type(data) is bytes else _bytes_like(data)
        count = len(view)
        if count > self._capacity:
            self._capacity = max(4096, 1 << (count - 1).bit_length())
            self._buffer = (c_uint8 * self._capacity)()
        ctypes.memmove(self._buffer, view, count)
        return view

    def _out_of_step(self) -> DecoderOutOfStepError:
        return DecoderOutOfStepError(
            f"the library's {self._slot} decoder completed a frame this stream cannot hold "
            f"(near offset {self._position}): it was fed by other code in this process"
        )


class TelemetryDecoder(_StreamDecoder):
    """State and target frames (EE 16 and EE 18, 32 bytes each) of one stream,
    through the library's combined decoder."""

    _slot = "state and target"

    def __init__(self) -> None:
        super().__init__()
        self._state = (c_uint8 * RECORD_SIZE)()
        self._target = (c_uint8 * RECORD_SIZE)()
        # The combined decoder checks each frame with the kind byte its record
        # holds; copied frames carry the same byte, so this holds for good.
        self._state[1] = KIND_STATE
        self._target[1] = KIND_TARGET
        self._held = 0  # frame bytes the library holds: 0 hunting, 1 sync seen
        self._kind = 0
        self._start = 0
        # An earlier decoder may have left a partial frame in the library.
        # Zero bytes finish it (at most 30 are wanted) and never start one;
        # whatever completes belongs to that earlier stream.
        drain = (c_uint8 * RECORD_SIZE)()
        lib.norvak_qelMsgDecodeStateAndTarget(
            self._state, self._target, drain, RECORD_SIZE
        )

    def feed(self, data: BytesLike) -> List[Frame]:
        """Decodes the next bytes of the stream (any length, split anywhere)
        and returns the valid frames they complete, in stream order."""
        view = self._stage(data)
        n = len(view)
        frames: List[Frame] = []
        decode = lib.norvak_qelMsgDecodeStateAndTarget
        state = self._state
        target = self._target
        buffer = self._buffer
        at = c_uint8.from_buffer
        find = view.find
        base = self._position
        held = self._held
        kind = self._kind
        start = self._start
        fed = 0
        i = 0
        while True:
            if held == 0:
                i = find(SYNC, i)
                if i < 0:
                    break
                start = base + i
                i += 1
                held = 1
            if held == 1:
                if i >= n:
                    break
                kind = view[i]
                i += 1
                if kind != KIND_STATE and kind != KIND_TARGET:
                    # Consumed, a repeated sync byte included.
                    held = 0
                    continue
                held = 2
            end = i + RECORD_SIZE - held
            if end > n:
                held += n - i
                break
            while end - fed > MAX_CHUNK:
                if decode(state, target, at(buffer, fed), MAX_CHUNK):
                    raise self._out_of_step()
                fed += MAX_CHUNK
            got = decode(state, target, at(buffer, fed), end - fed)
            fed = i = end
            held = 0
            if got:
                if kind == KIND_STATE and got == _GOT_STATE:
                    frames.append(Frame("state", bytes(state), start))
                elif kind == KIND_TARGET and got == _GOT_TARGET:
                    frames.append(Frame("target", bytes(target), start))
                else:
                    raise self._out_of_step()
        while fed < n:
            piece = min(MAX_CHUNK, n - fed)
            if decode(state, target, at(buffer, fed), piece):
                raise self._out_of_step()
            fed += piece
        self._held = held
        self._kind = kind
        self._start = start
        self._position = base + n
        return frames


class ReplyDecoder(_StreamDecoder):
    """Command replies (EE 19 reply n data[n] sum, 5 to 128 bytes) of one
    stream, through the library's reply decoder."""

    _slot = "reply"

    def __init__(self) -> None:
        super().__init__()
        self._reply = (c_uint8 * REPLY_BUFFER_SIZE)()
        self._reply_address = ctypes.addressof(self._reply)
        # 0 hunting, 1 sync seen, 2 reply byte next, 3 length byte next, then
        # the bytes held of a reply of self._total bytes.
        self._held = 0
        self._total = 0
        self._start = 0
        # Zero bytes finish any partial reply an earlier decoder left (at most
        # 124 are wanted) and never start one.
        drain = (c_uint8 * REPLY_BUFFER_SIZE)()
        lib.norvak_qelMsgDecodeCmdReply(self._reply, drain, REPLY_BUFFER_SIZE)

    def feed(self, data: BytesLike) -> List[Frame]:
        """Decodes the next bytes of the stream (any length, split anywhere)
        and returns the valid replies they complete, in stream order."""
        view = self._stage(data)
        n = len(view)
        frames: List[Frame] = []
        decode = lib.norvak_qelMsgDecodeCmdReply
        reply = self._reply
        address = self._reply_address
        buffer = self._buffer
        at = c_uint8.from_buffer
        find = view.find
        base = self._position
        held = self._held
        total = self._total
        start = self._start
        fed = 0
        i = 0
        while True:
            if held == 0:
                i = find(SYNC, i)
                if i < 0:
                    break
                start = base + i
                i += 1
                held = 1
            if held == 1:
                if i >= n:
                    break
                kind = view[i]
                i += 1
                if kind != KIND_REPLY:
                    held = 0
                    continue
                held = 2
            if held == 2:
                if i >= n:
                    break
                i += 1
                held = 3
            if held == 3:
                if i >= n:
                    break
                length = view[i]
                i += 1
                if length > MAX_REPLY_DATA:
                    # Dropped by the library as soon as its length arrives.
                    held = 0
                    continue
                total = length + 5
                held = 4
            end = i + total - held
            if end > n:
                held += n - i
                break
            while end - fed > MAX_CHUNK:
                if decode(reply, at(buffer, fed), MAX_CHUNK):
                    raise self._out_of_step()
                fed += MAX_CHUNK
            got = decode(reply, at(buffer, fed), end - fed)
            fed = i = end
            held = 0
            if got == 1:
                frames.append(Frame("reply", ctypes.string_at(address, total), start))
            elif got:
                raise self._out_of_step()
        while fed < n:
            piece = min(MAX_CHUNK, n - fed)
            if decode(reply, at(buffer, fed), piece):
                raise self._out_of_step()
            fed += piece
        self._held = held
        self._total = total
        self._start = start
        self._position = base + n
        return frames


class HeaderDecoder(_StreamDecoder):
    """Fixed-length frames of `length` bytes that begin with `header` and end
    with the additive checksum of the bytes before the last, through the
    library's header-matched extractor. `header` may be empty (plain
    fixed-length framing); len(header) < length <= 128.

    As in the library, a byte that breaks a partial header match is dropped
    and never retried as the header's first byte."""

    _slot = "header-matched"

    def __init__(self, header: BytesLike, length: int) -> None:
        head = _bytes_like(header, "header")
        if isinstance(length, bool) or not isinstance(length, int):
            raise TypeError(f"length must be an integer, not {type(length).__name__}")
        if not len(head) < length <= MAX_HEADER_FRAME:
            raise ValueError(
                f"length = {length} is outside the accepted range {len(head) + 1} to "
                f"{MAX_HEADER_FRAME} (above the header's {len(head)} bytes, at most "
                f"{MAX_HEADER_FRAME})"
            )
        super().__init__()
        self._header = head
        self._length = length
        self._dst = (c_uint8 * MAX_HEADER_FRAME)()
        self._dst_address = ctypes.addressof(self._dst)
        ctypes.memmove(self._dst, head, len(head))
        self._held = 0
        self._start = 0
        # The extractor drops the bytes it holds when a call names a frame
        # length not above them: an empty call with length 1 clears any
        # partial frame an earlier decoder left, whatever its header.
        lib.norvak_decodeMsgOneHead(self._dst, 0, 1, None, 0)

    @property
    def header(self) -> bytes:
        return self._header

    @property
    def length(self) -> int:
        return self._length

    def feed(self, data: BytesLike) -> List[Frame]:
        """Decodes the next bytes of the stream (any length, split anywhere)
        and returns the valid frames they complete, in stream order."""
        view = self._stage(data)
        n = len(view)
        frames: List[Frame] = []
        decode = lib.norvak_decodeMsgOneHead
        dst = self._dst
        address = self._dst_address
        header = self._header
        head = len(header)
        length = self._length
        buffer = self._buffer
        at = c_uint8.from_buffer
        find = view.find
        first: Optional[int] = header[0] if head else None
        base = self._position
        held = self._held
        start = self._start
        fed = 0
        i = 0
        while True:
            if held < head:
                if held == 0:
                    i = find(first, i)  # type: ignore[arg-type]
                    if i < 0:
                        break
                    start = base + i
                    i += 1
                    held = 1
                while 0 < held < head and i < n:
                    matched = view[i] == header[held]
                    i += 1
                    held = held + 1 if matched else 0
                if held < head:
                    if held == 0:
                        continue
                    break
            elif held == 0:
                if i >= n:
                    break
                start = base + i
            end = i + length - held
            if end > n:
                held += n - i
                break
            while end - fed > MAX_CHUNK:
                if decode(dst, head, length, at(buffer, fed), MAX_CHUNK):
                    raise self._out_of_step()
                fed += MAX_CHUNK
            got = decode(dst, head, length, at(buffer, fed), end - fed)
            fed = i = end
            held = 0
            if got == 1:
                frames.append(Frame("header", ctypes.string_at(address, length), start))
            elif got:
                raise self._out_of_step()
        while fed < n:
            piece = min(MAX_CHUNK, n - fed)
            if decode(dst, head, length, at(buffer, fed), piece):
                raise self._out_of_step()
            fed += piece
        self._held = held
        self._start = start
        self._position = base + n
        return frames
