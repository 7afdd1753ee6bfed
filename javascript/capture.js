// SPDX-License-Identifier: MIT
/**
 * Captures of a link to the unit, as the Python package's norvak_qel.capture
 * reads and writes them: the project's pcapng (one Section Header Block, one
 * Interface Description Block of link type 147, LINKTYPE_USER0, microsecond
 * timestamps, one Enhanced Packet Block per serial read or UDP datagram with
 * its direction in epb_flags), or raw bytes.
 *
 *   import { read, write } from "norvak-qel/capture";
 *   for (const record of read(bytes)) console.log(record.timestamp, record.direction);
 *   const file = write(records);   // a Uint8Array
 *
 * Reading and writing need no init(); rates() decodes, so it does.
 */
import { TelemetryStream } from "./index.js";

export const INBOUND = "inbound";
export const OUTBOUND = "outbound";
export const LINKTYPE_USER0 = 147;
/** Datagrams are kept whole up to the largest UDP payload over IPv4. */
export const MAX_PACKET = 65507;

const SHB = 0x0a0d0d0a;
const IDB = 0x00000001;
const SPB = 0x00000003;
const EPB = 0x00000006;
const BYTE_ORDER_MAGIC = 0x1a2b3c4d;
const OPT_END = 0;
const OPT_EPB_FLAGS = 2;
const OPT_IF_TSRESOL = 9;
const DIRECTION_BITS = { 1: INBOUND, 2: OUTBOUND };
const FLAGS_OF = { [INBOUND]: 1, [OUTBOUND]: 2 };

// Link types a capture of another tool may carry, named when one is refused.
const LINK_TYPE_NAMES = {
  0: "LINKTYPE_NULL",
  1: "LINKTYPE_ETHERNET",
  101: "LINKTYPE_RAW",
  113: "LINKTYPE_LINUX_SLL",
  127: "LINKTYPE_IEEE802_11_RADIOTAP",
  228: "LINKTYPE_IPV4",
  229: "LINKTYPE_IPV6",
  276: "LINKTYPE_LINUX_SLL2",
};
for (let number = 147; number < 163; number++) LINK_TYPE_NAMES[number] = `LINKTYPE_USER${number - 147}`;

/** A capture that cannot be read: names the file, the offset of the block
 * at fault and what was wrong with it. */
export class CaptureError extends Error {
  constructor(name, offset, problem) {
    super(`${name}: block at offset ${offset}: ${problem}`);
    this.name = "CaptureError";
    this.file = name;
    this.offset = offset;
    this.problem = problem;
  }
}

function bytesOf(value) {
  if (value instanceof Uint8Array) return value;
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  throw new TypeError("a capture is a Uint8Array, another ArrayBuffer view or an ArrayBuffer");
}

/** Whether the bytes begin with pcapng's block type 0x0A0D0D0A. */
export function isPcapng(data) {
  const bytes = bytesOf(data);
  return bytes.length >= 4 && bytes[0] === 0x0a && bytes[1] === 0x0d && bytes[2] === 0x0d && bytes[3] === 0x0a;
}

/**
 * Yields the records of a capture, { timestamp, direction, data }: one per
 * packet of a pcapng, one for the whole of any other file (inbound, at time
 * 0). Each record's data is a view into `data`. Throws CaptureError, naming
 * `name`, for a truncated or corrupt pcapng or one whose link type is not
 * 147.
 */
export function* read(data, name = "capture") {
  const bytes = bytesOf(data);
  if (!isPcapng(bytes)) {
    yield { timestamp: 0, direction: INBOUND, data: bytes };
    return;
  }
  const reader = new PcapngReader(name);
  reader.load(bytes, 0, true);
  yield* reader.records();
}

/**
 * A capture read in pieces, as a file is read a slice at a time: feed()
 * takes the next bytes and returns the records they complete, finish() says
 * the file has ended. A pcapng's records are read()'s, and its errors the
 * same, offsets counted from the start of the file; any other file's bytes
 * come back as they are fed, each piece one inbound record at time 0. Only
 * a block not yet complete is held between pieces.
 */
export class CaptureReader {
  #reader;
  #pending = new Uint8Array(0);
  #base = 0;
  #pcapng = null;

  constructor(name = "capture") {
    this.name = name;
    this.#reader = new PcapngReader(name);
  }

  /** Whether the file is a pcapng; null until its first 4 bytes came. */
  get pcapng() {
    return this.#pcapng;
  }

  /** The records the bytes complete. */
  feed(data) {
    return this.#take(bytesOf(data), false);
  }

  /** The records left; throws CaptureError when the file ended within a
   * block. */
  finish() {
    return this.#take(new Uint8Array(0), true);
  }

  #take(piece, final) {
    let bytes = piece;
    if (this.#pending.length > 0) {
      bytes = new Uint8Array(this.#pending.length + piece.length);
      bytes.set(this.#pending);
      bytes.set(piece, this.#pending.length);
    }
    if (this.#pcapng === null) {
      if (bytes.length < 4 && !final) {
        this.#pending = bytes.slice();
        return [];
      }
      this.#pcapng = isPcapng(bytes);
    }
    if (!this.#pcapng) {
      this.#pending = new Uint8Array(0);
      return bytes.length > 0 ? [{ timestamp: 0, direction: INBOUND, data: bytes }] : [];
    }
    const reader = this.#reader;
    reader.load(bytes, this.#base, final);
    const records = [];
    try {
      for (const record of reader.records()) records.push(record);
    } catch (error) {
      // The records before the fault are the caller's to show.
      error.records = records;
      throw error;
    }
    // What is left is the start of a block: kept, copied, so that the piece
    // it came in can go.
    this.#pending = bytes.slice(reader.offset);
    this.#base += reader.offset;
    return records;
  }
}

class PcapngReader {
  constructor(name) {
    this.name = name;
    this.little = true;
    this.interfaces = [];
    this.first = true;
  }

  /** The next bytes of the file, `base` its offset; `final` when nothing
   * follows them, so that a block they end within is truncated. */
  load(bytes, base, final) {
    this.bytes = bytes;
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    this.base = base;
    this.final = final;
    this.offset = 0;
  }

  fail(problem) {
    return new CaptureError(this.name, this.base + this.offset, problem);
  }

  u32(at) {
    return this.view.getUint32(at, this.little);
  }

  // The next whole block as [kind, body start, body end], or null at the end
  // of the bytes loaded, or before a block they hold only the start of.
  nextBlock() {
    const start = this.offset;
    const left = this.bytes.length - start;
    if (left === 0) return null;
    const kind = left >= 4 ? this.u32(start) : null;
    // A section header's length is read in the byte order it names.
    const needed = kind === SHB ? 12 : 8;
    if (left < needed && !this.final) return null;
    if (left < 8) throw this.fail(`truncated: ${left} of a block header's 8 bytes`);
    if (kind === SHB) {
      const order = this.sectionByteOrder(start + 8);
      if (order === null) throw this.fail("a section header block without the byte-order magic 0x1A2B3C4D");
      this.little = order;
    }
    const total = this.u32(start + 4);
    if (total < 12 || total % 4) throw this.fail(`block length ${total}: not a multiple of 4 of at least 12`);
    if (total > left) {
      if (!this.final) return null;
      throw this.fail(`truncated: ${left} of the block's ${total} bytes`);
    }
    const trailer = this.u32(start + total - 4);
    if (trailer !== total) throw this.fail(`block length ${total} at its start but ${trailer} at its end`);
    return [kind, start + 8, start + total - 4];
  }

  sectionByteOrder(at) {
    if (at + 4 > this.bytes.length) return null;
    if (this.view.getUint32(at, true) === BYTE_ORDER_MAGIC) return true;
    if (this.view.getUint32(at, false) === BYTE_ORDER_MAGIC) return false;
    return null;
  }

  options(from, to) {
    const options = new Map();
    let at = from;
    while (at + 4 <= to) {
      const code = this.view.getUint16(at, this.little);
      const size = this.view.getUint16(at + 2, this.little);
      if (code === OPT_END) break;
      if (at + 4 + size > to) throw this.fail(`option ${code} of ${size} bytes runs past the block's end`);
      if (!options.has(code)) options.set(code, [at + 4, size]);
      at += 4 + size + (-size & 3);
    }
    return options;
  }

  interface(from, to) {
    if (to - from < 8) throw this.fail("an interface description block shorter than its 8 fixed bytes");
    const linkType = this.view.getUint16(from, this.little);
    if (linkType !== LINKTYPE_USER0) {
      const name = LINK_TYPE_NAMES[linkType] ?? "an unknown link type";
      throw this.fail(
        `interface ${this.interfaces.length} has link type ${linkType} (${name}); ` +
          `this capture format carries ${LINKTYPE_USER0} (LINKTYPE_USER0)`,
      );
    }
    const option = this.options(from + 8, to).get(OPT_IF_TSRESOL);
    let resolution = 6;
    if (option !== undefined) {
      if (option[1] === 0) throw this.fail("an if_tsresol option of 0 bytes");
      resolution = this.bytes[option[0]];
    }
    this.interfaces.push(resolution & 0x80 ? 2 ** (resolution & 0x7f) : 10 ** resolution);
  }

  packet(from, to) {
    if (to - from < 20) throw this.fail("an enhanced packet block shorter than its 20 fixed bytes");
    const iface = this.u32(from);
    const high = this.u32(from + 4);
    const low = this.u32(from + 8);
    const captured = this.u32(from + 12);
    if (iface >= this.interfaces.length) throw this.fail(`a packet of interface ${iface}, which no block described`);
    const end = from + 20 + captured;
    if (end > to) throw this.fail(`packet of ${captured} bytes runs past the block's end`);
    const flags = this.options(end + (-captured & 3), to).get(OPT_EPB_FLAGS);
    let direction = INBOUND;
    if (flags !== undefined) {
      if (flags[1] !== 4) throw this.fail(`epb_flags of ${flags[1]} bytes; it has 4`);
      const bits = this.u32(flags[0]) & 3;
      if (!(bits in DIRECTION_BITS)) {
        throw this.fail(`epb_flags direction bits ${bits.toString(2).padStart(2, "0")}: neither in- nor outbound`);
      }
      direction = DIRECTION_BITS[bits];
    }
    const ticks = high * 2 ** 32 + low;
    return { timestamp: ticks / this.interfaces[iface], direction, data: this.bytes.subarray(from + 20, end) };
  }

  *records() {
    for (;;) {
      const block = this.nextBlock();
      if (block === null) return;
      const [kind, from, to] = block;
      if (this.first && kind !== SHB) throw this.fail("the file does not start with a section header block");
      this.first = false;
      if (kind === SHB) this.interfaces = [];
      else if (kind === IDB) this.interface(from, to);
      else if (kind === EPB) yield this.packet(from, to);
      else if (kind === SPB) throw this.fail("a simple packet block, which carries no time or direction");
      this.offset = to + 4;
    }
  }
}

// Python's round(): halves go to the even neighbour.
function roundHalfEven(value) {
  const rounded = Math.round(value);
  return Math.abs(value % 1) === 0.5 ? 2 * Math.round(value / 2) : rounded;
}

function block(kind, body) {
  const total = 12 + body.length + (-body.length & 3);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  view.setUint32(0, kind, true);
  view.setUint32(4, total, true);
  out.set(body, 8);
  view.setUint32(total - 4, total, true);
  return out;
}

function packet(record) {
  const data = bytesOf(record.data);
  if (data.length > MAX_PACKET) {
    throw new RangeError(`a record of ${data.length} bytes; a packet holds at most ${MAX_PACKET}`);
  }
  if (!(record.direction in FLAGS_OF)) {
    throw new RangeError(`direction ${JSON.stringify(record.direction)}; it is "inbound" or "outbound"`);
  }
  if (typeof record.timestamp !== "number") {
    throw new TypeError(`timestamp must be a number of seconds, not ${typeof record.timestamp}`);
  }
  const ticks = roundHalfEven(record.timestamp * 1e6);
  if (!(ticks >= 0 && ticks < 2 ** 64)) {
    throw new RangeError(`timestamp ${record.timestamp} is outside the pcapng range`);
  }
  const wide = BigInt(ticks);
  const padded = data.length + (-data.length & 3);
  const body = new Uint8Array(20 + padded + 12);
  const view = new DataView(body.buffer);
  view.setUint32(4, Number(wide >> 32n), true);
  view.setUint32(8, Number(wide & 0xffffffffn), true);
  view.setUint32(12, data.length, true);
  view.setUint32(16, data.length, true);
  body.set(data, 20);
  view.setUint16(20 + padded, OPT_EPB_FLAGS, true);
  view.setUint16(22 + padded, 4, true);
  view.setUint32(24 + padded, FLAGS_OF[record.direction], true);
  return block(EPB, body); // the last 4 bytes of body: opt_endofopt
}

/** The records, objects with timestamp (seconds since the epoch), direction
 * and data (up to 65,507 bytes each), as the project's pcapng. */
export function write(records) {
  const header = new Uint8Array(20);
  const headerView = new DataView(header.buffer);
  headerView.setUint32(0, BYTE_ORDER_MAGIC, true);
  headerView.setUint16(4, 1, true);
  headerView.setBigInt64(8, -1n, true); // section length: not given
  // Snaplen 0: no limit. No if_tsresol option: microseconds, the default.
  const iface = new Uint8Array(8);
  new DataView(iface.buffer).setUint16(0, LINKTYPE_USER0, true);
  const parts = [block(SHB, header), block(IDB, iface)];
  for (const record of records) parts.push(packet(record));
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function damaged(counts) {
  return counts.badState + counts.badTarget + counts.badReply + counts.longReplies;
}

/** Decodes the inbound records as one stream, in the order given, and
 * counts each second's frames from the earliest inbound timestamp:
 * [{ second, state, target, reply, damaged }], seconds without a frame
 * included. Every frame counts at the time of the record that completed it,
 * records out of time order (merged captures) too. Needs init(). */
export function rates(records) {
  const counted = [];
  let seen = 0;
  const stream = new TelemetryStream({ replies: true });
  try {
    for (const record of records) {
      if (record.direction !== INBOUND) continue;
      const row = { timestamp: record.timestamp, state: 0, target: 0, reply: 0, damaged: 0 };
      for (const frame of stream.feed(record.data)) row[frame.kind] += 1;
      const now = damaged(stream.counts);
      row.damaged = now - seen;
      seen = now;
      counted.push(row);
    }
  } finally {
    stream.close();
  }
  if (counted.length === 0) return [];
  // A fold, not a spread: a capture's records are more than a call's arguments may be.
  const start = counted.reduce((least, row) => Math.min(least, row.timestamp), Infinity);
  const rows = new Map();
  for (const { timestamp, ...frames } of counted) {
    const second = Math.trunc(timestamp - start);
    if (!rows.has(second)) rows.set(second, { second, state: 0, target: 0, reply: 0, damaged: 0 });
    const row = rows.get(second);
    for (const kind of ["state", "target", "reply", "damaged"]) row[kind] += frames[kind];
  }
  const last = [...rows.keys()].reduce((most, second) => Math.max(most, second), 0);
  const seconds = [];
  for (let s = 0; s <= last; s++) seconds.push(rows.get(s) ?? { second: s, state: 0, target: 0, reply: 0, damaged: 0 });
  return seconds;
}
