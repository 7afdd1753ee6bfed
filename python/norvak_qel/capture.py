# SPDX-License-Identifier: MIT
"""Captures of a link to the unit: pcapng files with time and direction, and
raw byte files.

The project's pcapng (docs/captures.md) holds one Section Header Block, one
Interface Description Block with link type 147 (LINKTYPE_USER0), snaplen 0
and microsecond timestamps, and one Enhanced Packet Block per serial read or
UDP datagram, its direction in the epb_flags option: inbound is from the
unit, outbound is to it.

    from norvak_qel import capture

    for record in capture.read("link.pcapng"):
        print(record.timestamp, record.direction, record.data.hex(" "))
    capture.write("copy.pcapng", records)

`python3 -m norvak_qel.capture FILE` prints each second's frame counts per
kind and the damaged frames; `--plot rates.png` draws them (matplotlib).
Reading and writing need the standard library only.
"""
from __future__ import annotations

import struct
from pathlib import Path
from typing import BinaryIO, Dict, Iterable, Iterator, List, Literal, NamedTuple, Optional, Union

Direction = Literal["inbound", "outbound"]
INBOUND: Direction = "inbound"
OUTBOUND: Direction = "outbound"

LINKTYPE_USER0 = 147
# Datagrams are kept whole up to the largest UDP payload over IPv4.
MAX_PACKET = 65507

_SHB = 0x0A0D0D0A
_IDB = 0x00000001
_SPB = 0x00000003
_EPB = 0x00000006
_BYTE_ORDER_MAGIC = 0x1A2B3C4D
_OPT_END = 0
_OPT_EPB_FLAGS = 2
_OPT_IF_TSRESOL = 9
_DIRECTION_BITS = {1: INBOUND, 2: OUTBOUND}
_FLAGS_OF = {INBOUND: 1, OUTBOUND: 2}
_MICROSECONDS = 1_000_000

# Link types a capture of another tool may carry, named when one is refused.
_LINK_TYPE_NAMES = {
    0: "LINKTYPE_NULL",
    1: "LINKTYPE_ETHERNET",
    101: "LINKTYPE_RAW",
    113: "LINKTYPE_LINUX_SLL",
    127: "LINKTYPE_IEEE802_11_RADIOTAP",
    228: "LINKTYPE_IPV4",
    229: "LINKTYPE_IPV6",
    276: "LINKTYPE_LINUX_SLL2",
}
for _number in range(147, 163):
    _LINK_TYPE_NAMES[_number] = f"LINKTYPE_USER{_number - 147}"


class CaptureError(ValueError):
    """A capture that cannot be read: names the file, the offset of the block
    at fault and what was wrong with it."""

    def __init__(self, path: Union[str, Path], offset: int, problem: str) -> None:
        super().__init__(f"{path}: block at offset {offset}: {problem}")
        self.path = str(path)
        self.offset = offset
        self.problem = problem


class Record(NamedTuple):
    """One serial read or UDP datagram: seconds since the epoch (a raw file's
    only record has 0.0), "inbound" (from the unit) or "outbound" (to it),
    and the bytes."""

    timestamp: float
    direction: Direction
    data: bytes


def _block(kind: int, body: bytes) -> bytes:
    padded = body + b"\0" * (-len(body) % 4)
    total = 12 + len(padded)
    return struct.pack("<II", kind, total) + padded + struct.pack("<I", total)


def _option(code: int, value: bytes) -> bytes:
    return struct.pack("<HH", code, len(value)) + value + b"\0" * (-len(value) % 4)


def _packet(record: Record) -> bytes:
    data = bytes(record.data)
    if len(data) > MAX_PACKET:
        raise ValueError(f"a record of {len(data)} bytes; a packet holds at most {MAX_PACKET}")
    if record.direction not in _FLAGS_OF:
        raise ValueError(f"direction {record.direction!r}; it is 'inbound' or 'outbound'")
    ticks = round(record.timestamp * _MICROSECONDS)
    if ticks < 0 or ticks >= 1 << 64:
        raise ValueError(f"timestamp {record.timestamp} is outside the pcapng range")
    body = struct.pack("<IIIII", 0, ticks >> 32, ticks & 0xFFFFFFFF, len(data), len(data))
    body += data + b"\0" * (-len(data) % 4)
    body += _option(_OPT_EPB_FLAGS, struct.pack("<I", _FLAGS_OF[record.direction]))
    body += _option(_OPT_END, b"")
    return _block(_EPB, body)


def write(path: Union[str, Path], records: Iterable[Record]) -> int:
    """Writes the records as the project's pcapng; returns how many. Each
    record is an object with .timestamp, .direction and .data, such as a
    Record; up to 65,507 bytes each."""
    header = _block(_SHB, struct.pack("<IHHq", _BYTE_ORDER_MAGIC, 1, 0, -1) + _option(0, b""))
    # Snaplen 0: no limit. No if_tsresol option: microseconds, the default.
    interface = _block(_IDB, struct.pack("<HHI", LINKTYPE_USER0, 0, 0))
    count = 0
    with open(path, "wb") as out:
        out.write(header + interface)
        for record in records:
            out.write(_packet(Record(record.timestamp, record.direction, record.data)))
            count += 1
    return count


def is_pcapng(path: Union[str, Path]) -> bool:
    """Whether the file begins with pcapng's block type 0x0A0D0D0A."""
    with open(path, "rb") as source:
        return source.read(4) == struct.pack("<I", _SHB)


def read(path: Union[str, Path]) -> Iterator[Record]:
    """Yields the records of a capture: one per packet of a pcapng, one for
    the whole of any other file (inbound, at time 0.0). Raises CaptureError
    for a truncated or corrupt pcapng, or one whose link type is not 147."""
    if not is_pcapng(path):
        yield Record(0.0, INBOUND, Path(path).read_bytes())
        return
    with open(path, "rb") as source:
        yield from _PcapngReader(path, source).records()


class _PcapngReader:
    def __init__(self, path: Union[str, Path], source: BinaryIO) -> None:
        self._path = path
        self._source = source
        self._offset = 0
        self._order = "<"
        self._interfaces: list = []

    def _fail(self, problem: str) -> CaptureError:
        return CaptureError(self._path, self._offset, problem)

    def _next_block(self) -> Optional[tuple]:
        head = self._source.read(8)
        if not head:
            return None
        if len(head) < 8:
            raise self._fail(f"truncated: {len(head)} of a block header's 8 bytes")
        kind = struct.unpack(self._order + "I", head[:4])[0]
        if kind == _SHB:
            order = self._section_byte_order()
            if order is None:
                raise self._fail("a section header block without the byte-order magic 0x1A2B3C4D")
            self._order = order
        total = struct.unpack(self._order + "I", head[4:])[0]
        if total < 12 or total % 4:
            raise self._fail(f"block length {total}: not a multiple of 4 of at least 12")
        rest = self._source.read(total - 8)
        if len(rest) < total - 8:
            raise self._fail(f"truncated: {8 + len(rest)} of the block's {total} bytes")
        trailer = struct.unpack(self._order + "I", rest[-4:])[0]
        if trailer != total:
            raise self._fail(f"block length {total} at its start but {trailer} at its end")
        return kind, rest[:-4]

    def _section_byte_order(self) -> Optional[str]:
        magic = self._source.read(4)
        self._source.seek(-4, 1)
        for order in "<>":
            if len(magic) == 4 and struct.unpack(order + "I", magic)[0] == _BYTE_ORDER_MAGIC:
                return order
        return None

    def _options(self, data: bytes) -> dict:
        options = {}
        at = 0
        while at + 4 <= len(data):
            code, size = struct.unpack(self._order + "HH", data[at : at + 4])
            if code == _OPT_END:
                break
            if at + 4 + size > len(data):
                raise self._fail(f"option {code} of {size} bytes runs past the block's end")
            options.setdefault(code, data[at + 4 : at + 4 + size])
            at += 4 + size + (-size % 4)
        return options

    def _interface(self, body: bytes) -> None:
        if len(body) < 8:
            raise self._fail("an interface description block shorter than its 8 fixed bytes")
        link_type = struct.unpack(self._order + "H", body[:2])[0]
        if link_type != LINKTYPE_USER0:
            name = _LINK_TYPE_NAMES.get(link_type, "an unknown link type")
            raise self._fail(
                f"interface {len(self._interfaces)} has link type {link_type} ({name}); "
                f"this capture format carries {LINKTYPE_USER0} (LINKTYPE_USER0)"
            )
        resolution = self._options(body[8:]).get(_OPT_IF_TSRESOL, b"\x06")[0]
        if resolution & 0x80:
            ticks = 2 ** (resolution & 0x7F)
        else:
            ticks = 10 ** resolution
        self._interfaces.append(ticks)

    def _packet(self, body: bytes) -> Record:
        if len(body) < 20:
            raise self._fail("an enhanced packet block shorter than its 20 fixed bytes")
        interface, high, low, captured, _ = struct.unpack(self._order + "IIIII", body[:20])
        if interface >= len(self._interfaces):
            raise self._fail(f"a packet of interface {interface}, which no block described")
        end = 20 + captured
        if end > len(body):
            raise self._fail(f"packet of {captured} bytes runs past the block's end")
        flags = self._options(body[end + (-captured % 4) :]).get(_OPT_EPB_FLAGS)
        direction = INBOUND
        if flags is not None:
            if len(flags) != 4:
                raise self._fail(f"epb_flags of {len(flags)} bytes; it has 4")
            bits = struct.unpack(self._order + "I", flags)[0] & 3
            if bits not in _DIRECTION_BITS:
                raise self._fail(f"epb_flags direction bits {bits:02b}: neither in- nor outbound")
            direction = _DIRECTION_BITS[bits]
        timestamp = ((high << 32) | low) / self._interfaces[interface]
        return Record(timestamp, direction, body[20:end])

    def records(self) -> Iterator[Record]:
        first = True
        while True:
            block = self._next_block()
            if block is None:
                return
            kind, body = block
            if first and kind != _SHB:
                raise self._fail("the file does not start with a section header block")
            first = False
            if kind == _SHB:
                self._interfaces = []
            elif kind == _IDB:
                self._interface(body)
            elif kind == _EPB:
                yield self._packet(body)
            elif kind == _SPB:
                raise self._fail("a simple packet block, which carries no time or direction")
            self._offset = self._source.tell()


class Second(NamedTuple):
    """One second of a capture, counted from its earliest inbound packet:
    valid frames of each kind and damaged ones (a bad checksum, or a reply
    announcing more than 123 data bytes) that the unit's frames completed in
    it."""

    second: int
    state: int
    target: int
    reply: int
    damaged: int


def _damaged(counts) -> int:
    return counts.bad_state + counts.bad_target + counts.bad_reply + counts.long_replies


def rates(records: Iterable[Record]) -> List[Second]:
    """Decodes the inbound records, one stream in the order given, as the
    library does, and counts each second's frames from the earliest inbound
    timestamp; seconds without a frame are listed too. Every frame is
    counted, at the time of the record that completed it, even where records
    are out of time order, as in merged captures."""
    from .decoders import TelemetryDecoder

    # (timestamp, state, target, reply, damaged) of each inbound record;
    # binned once the earliest time is known.
    counted: List[tuple] = []
    with TelemetryDecoder(replies=True) as decoder:
        damaged = 0
        for record in records:
            if record.direction != INBOUND:
                continue
            row = [record.timestamp, 0, 0, 0, 0]
            for frame in decoder.feed(record.data):
                row[1 + ("state", "target", "reply").index(frame.kind)] += 1
            now = _damaged(decoder.counts)
            row[4] = now - damaged
            damaged = now
            counted.append(row)
    if not counted:
        return []
    start = min(row[0] for row in counted)
    rows: Dict[int, List[int]] = {}
    for timestamp, *frames in counted:
        row = rows.setdefault(int(timestamp - start), [0, 0, 0, 0])
        for kind, count in enumerate(frames):
            row[kind] += count
    return [Second(s, *rows.get(s, [0, 0, 0, 0])) for s in range(max(rows) + 1)]


def _table(seconds: List[Second]) -> str:
    lines = ["second  state  target  reply  damaged"]
    for row in seconds:
        lines.append(
            f"{row.second:6d} {row.state:6d} {row.target:7d} {row.reply:6d} {row.damaged:8d}"
        )
    return "\n".join(lines)


def _figure(seconds: List[Second]):
    """The rates drawn as steps: each second's count holds until the next
    second begins, the last one's to the end of its second."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    figure, axes = pyplot.subplots(figsize=(10, 4))
    times = [row.second for row in seconds]
    # A closing point, so that the last second (a capture's only one when it
    # is shorter than a second) is drawn across its width too.
    edges = times + [len(seconds)] if seconds else []
    for kind in ("state", "target", "reply"):
        counts = [getattr(row, kind) for row in seconds]
        axes.step(edges, counts + counts[-1:], where="post", label=kind)
    axes.bar(times, [row.damaged for row in seconds], width=0.8, align="edge", color="red",
             alpha=0.5, label="damaged")
    axes.set_xlabel("seconds from the earliest inbound packet")
    axes.set_ylabel("frames per second (Hz)")
    axes.legend()
    figure.tight_layout()
    return figure


def main(argv: Optional[List[str]] = None) -> int:
    import argparse
    import sys

    parser = argparse.ArgumentParser(
        prog="python3 -m norvak_qel.capture",
        description="Frames per second of each kind, and the damaged ones, in a capture "
        "(pcapng of link type 147, or raw bytes).",
    )
    parser.add_argument("file", metavar="FILE")
    parser.add_argument("--plot", metavar="PNG", help="draw the rates to this image (matplotlib)")
    options = parser.parse_args(argv)
    if options.plot:
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            print("--plot needs matplotlib (Debian: apt-get install python3-matplotlib)",
                  file=sys.stderr)
            return 1
    try:
        seconds = rates(read(options.file))
        if options.plot:
            _figure(seconds).savefig(options.plot)
        else:
            print(_table(seconds))
    except (CaptureError, OSError) as error:
        # A capture that cannot be read and an image that cannot be written
        # end the same way.
        print(f"error: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
