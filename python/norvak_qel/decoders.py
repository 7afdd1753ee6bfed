# SPDX-License-Identifier: MIT
"""Stream decoders that return every frame, in the order frames complete,
with its offset.

Each decoder object owns one stream of libnorvak_qel_stream, whose state
lives in memory the object allocates: any number of decoders may be alive at
once, one per link, and none of them touches the process-wide decoders behind
the 19 functions of libnorvak_qel_common. The stream library alone frames the
bytes; `feed` hands it each read in one call where it can and turns the frames
it returns into `Frame` tuples.
"""
from __future__ import annotations

import ctypes
import os
import struct
from ctypes import POINTER, c_size_t, c_uint8, c_uint64
from typing import (
    Callable,
    Iterator,
    List,
    Literal,
    NamedTuple,
    Protocol,
    TypeVar,
    Union,
)

from ._library import (
    STREAM_COMMAND,
    STREAM_FRAME_MAX,
    STREAM_NET_MESSAGE,
    STREAM_REPLY,
    STREAM_STATE,
    STREAM_TARGET,
    Stream,
    StreamCounts,
    StreamFrame,
    StreamHostCounts,
)
from ._facts import FACTS
from ._native import feed_frames, stream_lib
from .commands import _whole
from .descriptions import CommandDescription, describe_command

BytesLike = Union[bytes, bytearray, memoryview]
FrameKind = Literal["state", "target", "reply", "header", "command", "net_message"]

# Frames one foreign call may return. A 64-byte read holds a handful and a
# 4096-byte read of telemetry about 130, so a read takes one call; a read
# dense in short replies takes a few.
FRAME_CAPACITY = 256

# What frames() reads at a time unless told. Each read costs a foreign call
# and a list, about as much as two frames, so 64-byte reads run at under half
# the speed of reads of a few KiB; past some 16 KiB the frames of one read
# outgrow the processor's caches and the speed falls again.
READ_SIZE = 16384

# A frame's kind byte to its name.
_KINDS: List[FrameKind] = ["header"] * 256
_KINDS[FACTS["KIND_STATE"]] = "state"
_KINDS[FACTS["KIND_TARGET"]] = "target"
_KINDS[FACTS["KIND_REPLY"]] = "reply"
_KINDS[FACTS["KIND_COMMAND"]] = "command"
_KINDS[FACTS["KIND_NET_MESSAGE"]] = "net_message"
_FRAME_SIZE = ctypes.sizeof(StreamFrame)
# norvak_qel_frame as the bytes it occupies, padding included.
_FRAME_LAYOUT = struct.Struct(
    f"=QBB{STREAM_FRAME_MAX}s{_FRAME_SIZE - 10 - STREAM_FRAME_MAX}x"
)
assert _FRAME_LAYOUT.size == _FRAME_SIZE
_STREAM_BYTES = stream_lib.norvak_qelStreamSize()


class BinaryReader(Protocol):
    """What frames() reads from: a file opened "rb", a serial port,
    socket.makefile("rb"), anything whose read(n) returns up to n bytes and
    b"" at its end."""

    def read(self, size: int, /) -> bytes: ...


class Frame(NamedTuple):
    """One valid frame: its kind, its bytes, and the stream offset of its
    first byte (counted from the first byte given to its decoder since it was
    made or reset)."""

    kind: FrameKind
    data: bytes
    offset: int


class Counts(NamedTuple):
    """What a decoder has seen since it was made or reset: bytes fed, valid
    frames per kind, frames dropped for a bad checksum per kind, replies
    dropped for announcing more than 123 data bytes, and bytes in no valid
    frame."""

    bytes: int
    state: int
    target: int
    reply: int
    header: int
    bad_state: int
    bad_target: int
    bad_reply: int
    bad_header: int
    long_replies: int
    unframed: int


class CommandFrame(NamedTuple):
    """One valid command frame of the host's direction, as Frame, with what
    describe_command says of its 16 bytes: the stream checks only their sum,
    the description names every other way they depart from what an encoder
    builds."""

    kind: FrameKind
    data: bytes
    offset: int
    description: CommandDescription


class HostCounts(NamedTuple):
    """What a decoder of the host's direction has seen since it was made or
    reset: bytes fed, valid command frames and network messages, candidates
    dropped for a bad sum, valid network messages too long for a frame
    (longer than 128 bytes; dropped), and bytes in no frame handed out."""

    bytes: int
    commands: int
    net_messages: int
    bad_commands: int
    bad_net_messages: int
    long_net_messages: int
    unframed: int


_Decoder = TypeVar("_Decoder", bound="_StreamDecoder")
_new_frame = tuple.__new__
_unpack_frames = _FRAME_LAYOUT.iter_unpack
_unpack_one = _FRAME_LAYOUT.unpack_from
_unpack_two = struct.Struct("=" + 2 * _FRAME_LAYOUT.format.lstrip("=")).unpack_from
_feed_frames = feed_frames
# The capacity as the argument feed() passes for it.
_CAPACITY = c_size_t(FRAME_CAPACITY)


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
    """What every decoder shares: its stream, the frame array it hands the
    library, and the buffer that stages a read too rich in frames for one
    call."""

    def __init__(self) -> None:
        # 8-byte aligned, as the library asks of memory it did not declare.
        self._memory = (c_uint64 * ((_STREAM_BYTES + 7) // 8))()
        self._stream = ctypes.cast(self._memory, POINTER(Stream))
        self._frames = (StreamFrame * FRAME_CAPACITY)()
        frame_bytes = memoryview(self._frames).cast("B")
        # The bytes of the first n frames, for every n a call can return.
        self._frame_views = [
            frame_bytes[: n * _FRAME_SIZE] for n in range(FRAME_CAPACITY + 1)
        ]
        self._size = c_size_t()
        self._count = c_size_t()
        self._counts = StreamCounts()
        self._closed = False
        self._room = 0
        # What feed() unpacks, in one attribute: the arguments of its call,
        # each passed as the pointer the prototype declares. A ready pointer
        # (byref) goes through ctypes as it is; an array or a POINTER object
        # would be turned into one on every call.
        self._hot = (
            ctypes.byref(self._memory),
            self._size,
            ctypes.byref(self._frames),
            self._count,
            ctypes.byref(self._count),
            frame_bytes,
            self._frame_views,
        )

    def _rest(self, data: bytes, at: int, found: List[Frame]) -> None:
        """Decodes data[at:] after a call that filled the frame array,
        appending its frames to `found`. The bytes are staged once in a buffer
        of the package's own, which a pointer can address at any offset."""
        total = len(data)
        if total > self._room:
            self._room = max(4096, 1 << total.bit_length())
            self._buffer = (c_uint8 * self._room)()
        buffer = self._buffer
        memoryview(buffer).cast("B")[:total] = data
        stream, length, frames, count, count_pointer, _, views = self._hot
        got = FRAME_CAPACITY
        while got == FRAME_CAPACITY:
            length.value = total - at
            at += _feed_frames(
                stream, ctypes.byref(buffer, at), length, frames, _CAPACITY, count_pointer
            )
            got = count.value
            found += [
                _new_frame(Frame, (_KINDS[kind], body[:size], offset))
                for offset, kind, size, body in _unpack_frames(views[got])
            ]

    @property
    def counts(self) -> Counts:
        """The stream's counts since the decoder was made or reset."""
        stream_lib.norvak_qelStreamCounts(self._stream, self._counts)
        counts = self._counts
        return Counts(*(getattr(counts, name) for name in Counts._fields))

    @property
    def position(self) -> int:
        """The number of bytes fed since made or reset: the offset of the
        next byte."""
        return self.counts.bytes

    @property
    def closed(self) -> bool:
        return self._closed

    def reset(self) -> None:
        """Drops any partial frame and starts the stream again: offsets and
        counts back at 0."""
        stream_lib.norvak_qelStreamReset(self._stream)

    def close(self) -> None:
        """Refuses further bytes. The decoder holds nothing a close must give
        back; a with block ends a decoder's use plainly."""
        self._closed = True

    def __enter__(self: _Decoder) -> _Decoder:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _closed_error(self, what: str) -> ValueError:
        return ValueError(f"{what} on a closed {type(self).__name__}")

    def feed(self, data: BytesLike) -> List[Frame]:
        """Decodes the next bytes of the stream (any length, split anywhere)
        and returns the valid frames they complete, in the order they
        complete."""
        # Written for speed: a 64-byte read costs about as much in Python
        # as in the foreign call.
        view = data if type(data) is bytes else _bytes_like(data)
        if self._closed:
            raise self._closed_error("feed()")
        stream, length, frames, count, count_pointer, frame_bytes, views = self._hot
        length.value = len(view)
        # A bytes object reaches the library as the address of its own
        # buffer, which the library only reads: no copy.
        at = _feed_frames(stream, view, length, frames, _CAPACITY, count_pointer)
        got = count.value
        # A small read completes one frame or two: those are unpacked whole,
        # without the loop's set-up.
        if got == 2:
            offset, kind, size, body, offset2, kind2, size2, body2 = _unpack_two(frame_bytes)
            return [
                _new_frame(Frame, (_KINDS[kind], body[:size], offset)),
                _new_frame(Frame, (_KINDS[kind2], body2[:size2], offset2)),
            ]
        if got == 1:
            offset, kind, size, body = _unpack_one(frame_bytes)
            return [_new_frame(Frame, (_KINDS[kind], body[:size], offset))]
        found = [
            _new_frame(Frame, (_KINDS[kind], body[:size], offset))
            for offset, kind, size, body in _unpack_frames(views[got])
        ]
        if got == FRAME_CAPACITY:
            self._rest(view, at, found)
        return found

    def frames(
        self, source: Union[BinaryReader, str, "os.PathLike[str]"], read_size: int = READ_SIZE
    ) -> Iterator[Frame]:
        """Decodes a whole file or reader, in reads of `read_size` bytes, and
        yields its frames one by one as feed() would return them, in constant
        memory. `source` is a path, opened and closed here, or a binary reader
        (a file opened "rb", a pyserial port, socket.makefile("rb"), ...)
        whose read(n) returns bytes; the frames end at its first empty read:
        its end, or a serial port's timeout. The default of 16 KiB decodes a
        file more than twice as fast as 64-byte reads; any read size gives the
        same frames."""
        size = _whole("read_size", read_size)
        if size < 1:
            raise ValueError(f"read_size = {size} is not a positive number of bytes")
        if self._closed:
            raise self._closed_error("frames()")
        if isinstance(source, (str, os.PathLike)):
            return self._frames_of_path(source, size)
        read = getattr(source, "read", None)
        if not callable(read):
            raise TypeError(
                f"source must be a path or a binary reader with read(), not "
                f"{type(source).__name__}"
            )
        return self._frames_of(read, size)

    def _frames_of_path(self, path: Union[str, "os.PathLike[str]"], size: int) -> Iterator[Frame]:
        with open(path, "rb") as reader:
            yield from self._frames_of(reader.read, size)

    def _frames_of(self, read: Callable[[int], object], size: int) -> Iterator[Frame]:
        feed = self.feed
        while True:
            data = read(size)
            if type(data) is not bytes:
                if data is None:
                    # What a non-blocking reader returns with nothing to read.
                    raise ValueError(
                        "the reader returned None (no bytes ready): frames() needs a "
                        "blocking reader; feed() takes what a non-blocking one returns"
                    )
                if isinstance(data, str):
                    raise TypeError("the reader returned str: open it in binary mode")
            yield from feed(data)  # type: ignore[arg-type]
            if not data:
                return


class TelemetryDecoder(_StreamDecoder):
    """State and target frames (EE 16 and EE 18, 32 bytes each) of one
    stream, as the library's combined decoder finds them; with replies=True
    also the stream's command replies (EE 19 reply n data[n] sum), as the
    reply decoder finds them in the same bytes, all in one pass."""

    def __init__(self, replies: bool = False) -> None:
        super().__init__()
        self._replies = bool(replies)
        kinds = STREAM_STATE | STREAM_TARGET | (STREAM_REPLY if replies else 0)
        stream_lib.norvak_qelStreamInit(self._stream, kinds)

    @property
    def replies(self) -> bool:
        return self._replies


class ReplyDecoder(_StreamDecoder):
    """Command replies (EE 19 reply n data[n] sum, 5 to 128 bytes) of one
    stream, as the library's reply decoder finds them."""

    def __init__(self) -> None:
        super().__init__()
        stream_lib.norvak_qelStreamInit(self._stream, STREAM_REPLY)


class HeaderDecoder(_StreamDecoder):
    """Fixed-length frames of `length` bytes that begin with `header` and end
    with the additive checksum of the bytes before the last, as the library's
    header-matched extractor finds them. `header` may be empty (plain
    fixed-length framing); len(header) < length <= 128.

    As in the library, a byte that breaks a partial header match is dropped
    and never retried as the header's first byte."""

    def __init__(self, header: BytesLike, length: int) -> None:
        head = _bytes_like(header, "header")
        size = _whole("length", length)
        longest = STREAM_FRAME_MAX - 1
        if len(head) > longest:
            # No length could be accepted, so the header is what to name.
            raise ValueError(
                f"a header of {len(head)} bytes leaves no room in a frame of at most "
                f"{STREAM_FRAME_MAX} bytes (length = {size}); a header holds at most "
                f"{longest} bytes"
            )
        if not len(head) < size <= STREAM_FRAME_MAX:
            raise ValueError(
                f"length = {size} is outside the accepted range {len(head) + 1} to "
                f"{STREAM_FRAME_MAX} (above the header's {len(head)} bytes, at most "
                f"{STREAM_FRAME_MAX})"
            )
        super().__init__()
        copy = (c_uint8 * max(1, len(head))).from_buffer_copy(head.ljust(1, b"\0"))
        if not stream_lib.norvak_qelStreamInitHeader(self._stream, copy, len(head), size):
            # The checks above are the library's own; a refusal after they
            # passed means the package and the library disagree.
            raise ValueError(
                f"the library refused a header of {len(head)} bytes with length = {size}"
            )
        self._header = head
        self._length = size

    @property
    def header(self) -> bytes:
        return self._header

    @property
    def length(self) -> int:
        return self._length


class _HostDecoder(_StreamDecoder):
    """A decoder of the host's direction: a stream of one kind, whose counts
    are the host's."""

    def __init__(self, kind: int) -> None:
        super().__init__()
        stream_lib.norvak_qelStreamInit(self._stream, kind)
        self._host_counts = StreamHostCounts()

    @property
    def counts(self) -> HostCounts:  # type: ignore[override]
        """The stream's counts since the decoder was made or reset."""
        stream_lib.norvak_qelStreamHostCounts(self._stream, self._host_counts)
        counts = self._host_counts
        return HostCounts(*(getattr(counts, name) for name in HostCounts._fields))


class CommandDecoder(_HostDecoder):
    """The host's command frames (EB 90, code, 12 parameter bytes, the sum of
    bytes 0 to 14) of one stream, each with its description. The hunt starts
    at every EB 90: a candidate dropped at its sum gives way to the next EB 90
    after its first byte, so EB EB 90 and a frame right behind a damaged one
    are found."""

    def __init__(self) -> None:
        super().__init__(STREAM_COMMAND)

    def feed(self, data: BytesLike) -> List[CommandFrame]:  # type: ignore[override]
        """Decodes the next bytes of the stream (any length, split anywhere)
        and returns the valid command frames they complete, in order, each
        described."""
        return [
            CommandFrame(kind, frame, offset, describe_command(frame))
            for kind, frame, offset in super().feed(data)
        ]


class NetMessageDecoder(_HostDecoder):
    """The host's network messages (EB 90, length, payload, the sum of the
    payload) of one stream, hunted as CommandDecoder hunts. A valid message
    longer than 128 bytes, which no frame holds, is counted in
    long_net_messages and dropped."""

    def __init__(self) -> None:
        super().__init__(STREAM_NET_MESSAGE)
