// SPDX-License-Identifier: MIT
/**
 * norvak-qel: the command encoder and telemetry decoder of the Norvak QEL
 * stabilised camera turret, for Node and the browser. Both C libraries,
 * libnorvak_qel_common and libnorvak_qel_stream, run as one WebAssembly
 * module, norvak_qel.wasm, that imports nothing.
 *
 *   import * as qel from "norvak-qel";
 *   await qel.init();                          // norvak_qel.wasm beside this file
 *   port.write(qel.setAngle(4500, -9000));     // 0.01 degree: 45.00, -90.00
 *   const telemetry = new qel.TelemetryStream({ replies: true });
 *   for (const frame of telemetry.feed(chunk)) console.log(frame.offset, frame.kind);
 *
 * Every function but init() is synchronous; init() must have finished first.
 */

import * as protocol from "./protocol.js";

/** Bytes of one command frame. */
export const FRAME_SIZE = protocol.FRAME_SIZE;
/** Entries of the command code table (indexes 0 to 56). */
export const COMMAND_COUNT = protocol.COMMAND_COUNT;
/** The command code table, by index. */
export const COMMAND_CODES = protocol.COMMAND_CODES;
/** Zoom speeds above this are sent as this. */
export const ZOOM_SPEED_MAX = protocol.ZOOM_SPEED_MAX;
/** Accepted ranges, both bounds included, as [low, high]. */
export const TABLE_INDEX_RANGE = Object.freeze([0, protocol.COMMAND_COUNT - 1]);
export const PITCH_RANGE = Object.freeze([protocol.PITCH_MIN, protocol.PITCH_MAX]);
export const YAW_RANGE = Object.freeze([protocol.YAW_MIN, protocol.YAW_MAX]);
export const TURN_RATE_RANGE = Object.freeze([protocol.TURN_RATE_MIN, protocol.TURN_RATE_MAX]);
export const TRACK_X_RANGE = Object.freeze([protocol.TRACK_X_MIN, protocol.TRACK_X_MAX]);
export const TRACK_Y_RANGE = Object.freeze([protocol.TRACK_Y_MIN, protocol.TRACK_Y_MAX]);
export const DRIFT_RANGE = Object.freeze([protocol.DRIFT_MIN, protocol.DRIFT_MAX]);
/** Bytes of the longest frame a stream returns. */
export const STREAM_FRAME_MAX = protocol.STREAM_FRAME_MAX;
/** Frames one FeedFrames call returns at most: a 4096-byte read of
 * telemetry holds about 130, so a read takes one call. */
export const FRAME_CAPACITY = 256;

const UINT8 = [0, 0xff];
const CHECKSUM_LENGTH = [0, 0xffff];
const PAYLOAD_LENGTH = [0, 0xff];

const { STREAM_STATE, STREAM_TARGET, STREAM_REPLY, STREAM_COMMAND, STREAM_NET_MESSAGE } = protocol;
// norvak_qel_frame in wasm32: uint64_t offset, uint8_t kind, uint8_t length,
// uint8_t data[128], padded to its 8-byte alignment.
const FRAME_OFFSET = 0;
const FRAME_KIND = 8;
const FRAME_LENGTH = 9;
const FRAME_DATA = 10;
const FRAME_BYTES = 144;
// norvak_qel_counts: eleven uint64_t, in this order.
const COUNT_FIELDS = [
  "bytes",
  "state",
  "target",
  "reply",
  "header",
  "badState",
  "badTarget",
  "badReply",
  "badHeader",
  "longReplies",
  "unframed",
];
// norvak_qel_host_counts: seven uint64_t, in this order.
const HOST_COUNT_FIELDS = [
  "bytes",
  "commands",
  "netMessages",
  "badCommands",
  "badNetMessages",
  "longNetMessages",
  "unframed",
];
const KINDS = new Array(256).fill("header");
KINDS[protocol.KIND_STATE] = "state";
KINDS[protocol.KIND_TARGET] = "target";
KINDS[protocol.KIND_REPLY] = "reply";
KINDS[protocol.KIND_COMMAND] = "command";
KINDS[protocol.KIND_NET_MESSAGE] = "netMessage";
// norvak_qel_command in wasm32: uint8_t encoder, code, arg_count, reserved;
// int32_t args[2]; int32_t index; uint16_t stray, reserved2; uint32_t
// departures.
const COMMAND = Object.freeze({
  encoder: 0,
  code: 1,
  argCount: 2,
  args: 4,
  index: 12,
  stray: 16,
  departures: 20,
  bytes: 24,
});
const PAGE = 65536;
const TWO_32 = 2 ** 32;

// The module once init() has run: its functions and the memory the package
// lays out itself above __heap_base.
let fx = null;
let memory = null;
let heap = null; // a Uint8Array over memory.buffer, renewed when it grows
let words = null; // a DataView over the same
let top = 0; // first byte not yet handed out
let scratch = 0; // 512 bytes for the encoders' frames and arguments
let frames = 0; // FRAME_CAPACITY frames
let count = 0; // a size_t
let countsArea = 0; // a norvak_qel_counts, or a norvak_qel_host_counts
let commandArea = 0; // a norvak_qel_command
let stage = 0; // where feed() and checksum() copy their bytes
let stageSize = 0;
let streamBytes = 0;
const freeStreams = []; // state blocks of closed streams, for the next one
let loading = null;

function fresh() {
  if (heap.buffer !== memory.buffer) {
    heap = new Uint8Array(memory.buffer);
    words = new DataView(memory.buffer);
  }
}

function allocate(size) {
  const at = (top + 15) & ~15;
  top = at + size;
  if (top > memory.buffer.byteLength) {
    memory.grow(Math.ceil((top - memory.buffer.byteLength) / PAGE));
  }
  fresh();
  return at;
}

function staged(size) {
  if (size > stageSize) {
    // The old stage is left where it is: the stage doubles, so what is left
    // behind never outgrows what is in use.
    stageSize = Math.max(2 * stageSize, 1 << Math.ceil(Math.log2(size)));
    stage = allocate(stageSize);
  }
  fresh();
  return stage;
}

function setUp(exports) {
  const needed = [
    "memory",
    "__heap_base",
    "norvak_ADD8",
    "norvak_qelStreamFeedFrames",
    "norvak_qelStreamInit",
  ];
  for (const name of needed) {
    if (!(name in exports)) throw new TypeError(`the module lacks ${name}: not norvak_qel.wasm`);
  }
  fx = exports;
  memory = exports.memory;
  heap = new Uint8Array(memory.buffer);
  words = new DataView(memory.buffer);
  const base = exports.__heap_base;
  top = typeof base === "number" ? base : base.value;
  streamBytes = fx.norvak_qelStreamSize();
  scratch = allocate(512);
  frames = allocate(FRAME_CAPACITY * FRAME_BYTES);
  count = allocate(4);
  countsArea = allocate(8 * Math.max(COUNT_FIELDS.length, HOST_COUNT_FIELDS.length));
  commandArea = allocate(COMMAND.bytes);
  staged(65536);
}

const inNode = typeof process === "object" && process !== null && !!process.versions?.node;

async function compiled(source) {
  if (source === undefined) source = new URL("./norvak_qel.wasm", import.meta.url);
  if (source instanceof WebAssembly.Module) return source;
  if (typeof source === "string" || source instanceof URL) {
    const url = new URL(source, import.meta.url);
    if (url.protocol === "file:" && inNode) {
      const { readFile } = await import(/* webpackIgnore: true */ "node:fs/promises");
      return WebAssembly.compile(await readFile(url));
    }
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
    if (response.headers.get("content-type") === "application/wasm") {
      return WebAssembly.compileStreaming(response);
    }
    return WebAssembly.compile(await response.arrayBuffer());
  }
  return WebAssembly.compile(bytesOf(source, "source"));
}

/**
 * Loads the module; every other function needs it. `source` is where it is:
 * nothing for norvak_qel.wasm beside this file (read with node:fs under
 * Node, fetched in a browser), a URL or a path relative to this file, its
 * bytes (for a bundler that inlines them), a WebAssembly.Module, or an
 * instance of it a host made itself. Later calls do nothing.
 */
export function init(source) {
  if (!loading) {
    loading = (async () => {
      if (source instanceof WebAssembly.Instance || isInstanceLike(source)) {
        setUp(source.exports);
        return;
      }
      const module = await compiled(source);
      setUp((await WebAssembly.instantiate(module, {})).exports);
    })();
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

/** init() for the module's bytes, a WebAssembly.Module or an instance, at
 * once. A browser compiles large modules synchronously only off its main
 * thread; this one is some 20 KB. */
export function initSync(source) {
  if (fx) return;
  if (source instanceof WebAssembly.Instance || isInstanceLike(source)) {
    setUp(source.exports);
  } else {
    const module =
      source instanceof WebAssembly.Module ? source : new WebAssembly.Module(bytesOf(source, "source"));
    setUp(new WebAssembly.Instance(module, {}).exports);
  }
  loading = Promise.resolve();
}

function isInstanceLike(source) {
  return (
    typeof source === "object" &&
    source !== null &&
    !ArrayBuffer.isView(source) &&
    !(source instanceof ArrayBuffer) &&
    !(source instanceof URL) &&
    typeof source.exports === "object"
  );
}

/** Whether init() has finished. */
export function ready() {
  return fx !== null;
}

function need() {
  if (!fx) throw new Error("norvak-qel: call and await init() first");
}

function described(value) {
  if (value === null) return "null";
  if (typeof value === "number") return String(value);
  if (typeof value === "string") return `the string ${JSON.stringify(value)}`;
  if (typeof value === "object") return `an object (${Object.prototype.toString.call(value)})`;
  return `a ${typeof value}`;
}

function whole(name, value) {
  if (typeof value === "number" && Number.isInteger(value)) return value;
  if (typeof value === "bigint") return value;
  throw new TypeError(`${name} must be an integer, not ${described(value)}`);
}

function integer(name, value, [low, high]) {
  const number = whole(name, value);
  if (!(number >= low && number <= high)) {
    throw new RangeError(`${name} = ${number} is outside the accepted range ${low} to ${high}`);
  }
  return Number(number);
}

function bytesOf(value, name) {
  if (value instanceof Uint8Array) return value;
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  throw new TypeError(`${name} must be a Uint8Array, another ArrayBuffer view or an ArrayBuffer, not ${described(value)}`);
}

function length(name, data, [low, high]) {
  if (data.length < low || data.length > high) {
    throw new RangeError(`${name} holds ${data.length} bytes, outside the accepted length ${low} to ${high}`);
  }
}

function frame(build) {
  need();
  build(scratch);
  fresh();
  return heap.slice(scratch, scratch + FRAME_SIZE);
}

function checkedFrame(build, call) {
  need();
  if (build(scratch) !== 1) {
    // The ranges above are the library's own; a refusal after they passed
    // means the package and the library disagree.
    throw new RangeError(`the library refused ${call}`);
  }
  fresh();
  return heap.slice(scratch, scratch + FRAME_SIZE);
}

/** The 8-bit additive checksum (sum modulo 256) of up to 65535 bytes. */
export function checksum(data) {
  const bytes = bytesOf(data, "data");
  length("data", bytes, CHECKSUM_LENGTH);
  need();
  const at = staged(bytes.length);
  heap.set(bytes, at);
  return fx.norvak_ADD8(at, bytes.length);
}

/** Whether this host stores the low byte of a 16-bit value first: always
 * true, WebAssembly is little-endian. Frames never depend on it. */
export function isLittleEndian() {
  need();
  return fx.isLittleEndain() === 1;
}

/** The command frame carrying the raw command code (0 to 255) and no
 * parameters. */
export function cmd(code) {
  const value = integer("code", code, UINT8);
  return frame((at) => fx.norvak_qelCmd(at, value));
}

/** The command frame carrying the code at `index` (0 to 56) of the command
 * code table; an index outside it throws RangeError, as `qel encode const`
 * refuses it (the C function would send the empty code 0x00). */
export function cmdConst(index) {
  const value = integer("index", index, TABLE_INDEX_RANGE);
  return frame((at) => fx.norvak_qelCmdConst(at, value));
}

/** Zoom in at `speed` (0 to 255); above 100 it is sent as 100. */
export function zoomUp(speed) {
  const value = integer("speed", speed, UINT8);
  return frame((at) => fx.norvak_qelZoomUp(at, value));
}

/** Zoom out at `speed` (0 to 255); above 100 it is taken as 100. */
export function zoomDown(speed) {
  const value = integer("speed", speed, UINT8);
  return frame((at) => fx.norvak_qelZoomDown(at, value));
}

/** Stop zooming. */
export function zoomStop() {
  return frame((at) => fx.norvak_qelZoomStop(at));
}

/** Turn at a rate, each from -1000 to 1000. */
export function turn(pitchSpeed, yawSpeed) {
  const pitch = integer("pitchSpeed", pitchSpeed, TURN_RATE_RANGE);
  const yaw = integer("yawSpeed", yawSpeed, TURN_RATE_RANGE);
  return checkedFrame((at) => fx.norvak_qelTurn(at, pitch, yaw), `turn(${pitch}, ${yaw})`);
}

/** Stop turning. */
export function turnStop() {
  return frame((at) => fx.norvak_qelTurnStop(at));
}

/** Point at an angle in hundredths of a degree: pitch -9000 to 9000, yaw
 * -18000 to 18000. */
export function setAngle(pitch, yaw) {
  const p = integer("pitch", pitch, PITCH_RANGE);
  const y = integer("yaw", yaw, YAW_RANGE);
  return checkedFrame((at) => fx.norvak_qelSetAngle(at, p, y), `setAngle(${p}, ${y})`);
}

/** Track the pixel (x, y) from the centre of the 1920 x 1080 picture: x
 * -960 to 959, y -540 to 539. */
export function trackPoint(x, y) {
  const px = integer("x", x, TRACK_X_RANGE);
  const py = integer("y", y, TRACK_Y_RANGE);
  return checkedFrame((at) => fx.norvak_qelTrackPoint(at, px, py), `trackPoint(${px}, ${py})`);
}

/** Trim the gyro drift, -2000 to 2000. */
export function gyroDrift(drift) {
  const value = integer("drift", drift, DRIFT_RANGE);
  return checkedFrame((at) => fx.norvak_qelGyroDriftCtrl(at, value), `gyroDrift(${value})`);
}

/** Choose the video channels by command table index, each 0 to 56 (0 to 4
 * are channels 0 to 4). A primary channel above 4 becomes 1, a secondary
 * above 4 or equal to the primary becomes 0 (none). */
export function switchVideo(primary, secondary) {
  const first = integer("primary", primary, TABLE_INDEX_RANGE);
  const second = integer("secondary", secondary, TABLE_INDEX_RANGE);
  return frame((at) => fx.norvak_qelSwitchVideo(at, first, second));
}

/** The network message EB 90 len payload sum for up to 255 payload bytes. */
export function netMessage(payload) {
  const data = bytesOf(payload, "payload");
  length("payload", data, PAYLOAD_LENGTH);
  need();
  const source = scratch + 256;
  heap.set(data, source);
  fx.qel_msgNetSendPre(scratch, source, data.length);
  fresh();
  return heap.slice(scratch, scratch + data.length + 4);
}

/** One valid frame as the library found it. */
export class Frame {
  #description = undefined;

  constructor(kind, data, offset) {
    /** "state", "target", "reply" or "header". */
    this.kind = kind;
    /** The frame's bytes, sync and checksum included. */
    this.data = data;
    /** Stream position of its first byte, since the stream was made or
     * reset: a Number, exact up to 2^53 bytes. */
    this.offset = offset;
  }

  /** A reply's reply byte (its third); undefined for other kinds. */
  get reply() {
    return this.kind === "reply" ? this.data[2] : undefined;
  }

  /** The data bytes of a reply, between its length byte and its checksum,
   * or the payload of a network message; undefined for other kinds. */
  get payload() {
    if (this.kind === "reply") return this.data.subarray(4, this.data.length - 1);
    return this.kind === "netMessage" ? this.data.subarray(3, this.data.length - 1) : undefined;
  }

  /** A command frame's description (describeCommand): the stream checks only
   * its sum, the description names every other way it departs from what an
   * encoder builds. Undefined for other kinds. */
  get description() {
    if (this.kind !== "command") return undefined;
    this.#description ??= describeCommand(this.data);
    return this.#description;
  }
}

function uint64(at) {
  const high = words.getUint32(at + 4, true);
  if (high > 0x1fffff) throw new RangeError("a count beyond 2^53 cannot be a Number");
  return high * TWO_32 + words.getUint32(at, true);
}

function countsAt(at, fields) {
  const counts = {};
  fields.forEach((name, i) => {
    counts[name] = uint64(at + 8 * i);
  });
  return Object.freeze(counts);
}

// State blocks of streams dropped without close(), returned to the free list.
const dropped =
  typeof FinalizationRegistry === "function"
    ? new FinalizationRegistry((block) => freeStreams.push(block))
    : null;

const unitCounts = (state) => {
  fx.norvak_qelStreamCounts(state, countsArea);
  fresh();
  return countsAt(countsArea, COUNT_FIELDS);
};

const hostCounts = (state) => {
  fx.norvak_qelStreamHostCounts(state, countsArea);
  fresh();
  return countsAt(countsArea, HOST_COUNT_FIELDS);
};

/** What every stream shares: its state in the module's memory, feed(),
 * counts, reset() and close(). */
class FrameStream {
  #state;
  #closed = false;
  #last = null; // the counts at close()
  #countsOf;

  constructor(start, countsOf = unitCounts) {
    need();
    this.#countsOf = countsOf;
    this.#state = freeStreams.pop() ?? allocate(streamBytes);
    if (!start(this.#state)) {
      freeStreams.push(this.#state);
      throw new RangeError("the library refused the stream's settings");
    }
    dropped?.register(this, this.#state, this);
  }

  /**
   * Decodes the next bytes of the stream (any length, split anywhere) and
   * returns the valid frames they complete, in the order they complete. One
   * FeedFrames call per FRAME_CAPACITY frames.
   */
  feed(data) {
    const bytes = bytesOf(data, "data");
    if (this.#closed) throw new Error(`feed() on a closed ${this.constructor.name}`);
    const size = bytes.length;
    const at = staged(size);
    heap.set(bytes, at);
    const found = [];
    const state = this.#state;
    const feedFrames = fx.norvak_qelStreamFeedFrames;
    let used = 0;
    let got = FRAME_CAPACITY;
    while (got === FRAME_CAPACITY) {
      used += feedFrames(state, at + used, size - used, frames, FRAME_CAPACITY, count);
      fresh();
      got = words.getUint32(count, true);
      for (let i = 0, f = frames; i < got; i++, f += FRAME_BYTES) {
        const length = heap[f + FRAME_LENGTH];
        const high = words.getUint32(f + FRAME_OFFSET + 4, true);
        if (high > 0x1fffff) throw new RangeError("a stream offset beyond 2^53 cannot be a Number");
        found.push(
          new Frame(
            KINDS[heap[f + FRAME_KIND]],
            heap.slice(f + FRAME_DATA, f + FRAME_DATA + length),
            high * TWO_32 + words.getUint32(f + FRAME_OFFSET, true),
          ),
        );
      }
    }
    return found;
  }

  /** The counts since the stream was made or reset (at close(), as they
   * stood then). */
  get counts() {
    if (this.#closed) return this.#last;
    return this.#countsOf(this.#state);
  }

  /** Bytes fed since made or reset: the offset of the next byte. */
  get position() {
    return this.counts.bytes;
  }

  get closed() {
    return this.#closed;
  }

  /** Drops any partial frame: offsets and counts start again at 0. */
  reset() {
    if (this.#closed) throw new Error(`reset() on a closed ${this.constructor.name}`);
    fx.norvak_qelStreamReset(this.#state);
  }

  /** Refuses further bytes and gives the stream's memory back; later calls
   * do nothing. */
  close() {
    if (this.#closed) return;
    this.#last = this.counts;
    this.#closed = true;
    dropped?.unregister(this);
    freeStreams.push(this.#state);
  }
}
if (typeof Symbol.dispose === "symbol") {
  FrameStream.prototype[Symbol.dispose] = FrameStream.prototype.close;
}

/** State and target frames (EE 16, EE 18, 32 bytes) of one stream; with
 * { replies: true } also its command replies, from the same bytes in the
 * same pass. */
export class TelemetryStream extends FrameStream {
  #replies;

  constructor(options = {}) {
    if (typeof options !== "object" || options === null) {
      throw new TypeError(`options must be an object, not ${described(options)}`);
    }
    const replies = Boolean(options.replies);
    super((s) => fx.norvak_qelStreamInit(s, STREAM_STATE | STREAM_TARGET | (replies ? STREAM_REPLY : 0)));
    this.#replies = replies;
  }

  get replies() {
    return this.#replies;
  }
}

/** Command replies (EE 19 reply n data[n] sum, 5 to 128 bytes) of one
 * stream. */
export class ReplyStream extends FrameStream {
  constructor() {
    super((s) => fx.norvak_qelStreamInit(s, STREAM_REPLY));
  }
}

/** Fixed-length frames of `length` bytes that begin with `header` and end
 * with the additive checksum of the bytes before the last; `header` may be
 * empty, its length below `length`, `length` at most 128. A byte that breaks
 * a partial header match is dropped, never retried as the header's first. */
export class HeaderStream extends FrameStream {
  #header;
  #length;

  constructor(header, length) {
    const head = bytesOf(header, "header");
    const size = Number(whole("length", length));
    const longest = STREAM_FRAME_MAX - 1;
    if (head.length > longest) {
      throw new RangeError(
        `a header of ${head.length} bytes leaves no room in a frame of at most ` +
          `${STREAM_FRAME_MAX} bytes (length = ${size}); a header holds at most ${longest} bytes`,
      );
    }
    if (!(size > head.length && size <= STREAM_FRAME_MAX)) {
      throw new RangeError(
        `length = ${size} is outside the accepted range ${head.length + 1} to ${STREAM_FRAME_MAX} ` +
          `(above the header's ${head.length} bytes, at most ${STREAM_FRAME_MAX})`,
      );
    }
    super((s) => {
      heap.set(head, scratch);
      return fx.norvak_qelStreamInitHeader(s, scratch, head.length, size);
    });
    this.#header = head.slice();
    this.#length = size;
  }

  get header() {
    return this.#header.slice();
  }

  get length() {
    return this.#length;
  }
}

/** What the streams of the host's direction share: they hunt at every EB 90,
 * a candidate dropped at a byte that cannot continue it or at its sum giving
 * way to the next EB 90 after its first byte, so EB EB 90 and a frame right
 * behind a damaged one are found; their counts are the host's. */
class HostStream extends FrameStream {
  constructor(kind) {
    super((s) => fx.norvak_qelStreamInit(s, kind), hostCounts);
  }
}

/** The host's command frames (EB 90, code, 12 parameter bytes, the sum of
 * bytes 0 to 14) of one stream, each with its description. */
export class CommandStream extends HostStream {
  constructor() {
    super(STREAM_COMMAND);
  }
}

/** The host's network messages (EB 90, length, payload, the sum of the
 * payload) of one stream; a valid one longer than 128 bytes, which no frame
 * holds, is counted in longNetMessages and dropped. */
export class NetMessageStream extends HostStream {
  constructor() {
    super(STREAM_NET_MESSAGE);
  }
}

/** How a command frame departs from every frame its encoder builds: the
 * header's NORVAK_QEL_DEPARTS_ bits, in the order describeCommand names
 * them. */
export const Departure = Object.freeze({
  /** Bytes 0 and 1 are not the host's sync pair. */
  SYNC: protocol.DEPARTS_SYNC,
  /** Byte 15 is not the sum of bytes 0 to 14. */
  CHECKSUM: protocol.DEPARTS_CHECKSUM,
  /** Parameter bytes that the encoder leaves 0 are not 0 (`stray`). */
  STRAY_BYTES: protocol.DEPARTS_STRAY_BYTES,
  /** An argument lies outside what the encoder accepts or writes. */
  RANGE: protocol.DEPARTS_RANGE,
  /** The code is in no entry of the command code table. */
  CODE: protocol.DEPARTS_CODE,
});

/** What one 16-byte command frame says (describeCommand). */
export class CommandDescription {
  constructor(encoder, args, code, index, departures, stray, valid, text) {
    /** The encoder call that builds it, as `qel encode` names it. */
    this.encoder = encoder;
    /** The encoder's arguments in the order it takes them. */
    this.args = Object.freeze(args);
    /** Byte 2: the command code, or the primary channel of a video switch. */
    this.code = code;
    /** The lowest command table index that gives `code`, or null. */
    this.index = index;
    /** Departure bits; 0 when the call builds exactly these bytes. */
    this.departures = departures;
    /** Offsets of the parameter bytes (3 to 14) that are not 0 although the
     * encoder leaves them 0. */
    this.stray = Object.freeze(stray);
    /** Whether the call builds exactly these bytes. */
    this.valid = valid;
    /** The library's line: the words, then " (departure)" for each; no word
     * holds a parenthesis. */
    this.text = text;
    Object.freeze(this);
  }

  /** The `qel encode` command line of the call, codes of `cmd` in hex:
   * "set-angle 9000 -18000", "cmd 0x33". */
  get words() {
    const at = this.text.indexOf(" (");
    return at < 0 ? this.text : this.text.slice(0, at);
  }

  /** Each departure in words, in the order of its bit. */
  get faults() {
    const shown = this.departureText;
    return shown ? shown.slice(1, -1).split(") (") : [];
  }

  /** The departures as `qel` prints them after the words, each in
   * parentheses; "" when valid. */
  get departureText() {
    return this.text.slice(this.words.length + 1);
  }

  /** The words, then the departures: as `qel` prints a command. */
  toString() {
    return this.text;
  }
}

/** Describes a 16-byte command frame, whatever its bytes hold, as the stream
 * library's norvak_qelCommandDescribe does: the encoder call meant and every
 * way the bytes depart from it. Bytes of another length throw RangeError. */
export function describeCommand(frame) {
  const bytes = bytesOf(frame, "frame");
  if (bytes.length !== FRAME_SIZE) {
    throw new RangeError(`frame holds ${bytes.length} bytes; a command frame is ${FRAME_SIZE}`);
  }
  need();
  heap.set(bytes, scratch);
  const exact = fx.norvak_qelCommandDescribe(scratch, commandArea);
  fresh();
  const at = commandArea;
  const args = [];
  for (let i = 0; i < heap[at + COMMAND.argCount]; i++) args.push(words.getInt32(at + COMMAND.args + 4 * i, true));
  const index = words.getInt32(at + COMMAND.index, true);
  const strayBits = words.getUint16(at + COMMAND.stray, true);
  const stray = [];
  for (let i = 0; i < FRAME_SIZE; i++) if ((strayBits >> i) & 1) stray.push(i);
  // The library words the description, so that every binding prints it alike.
  const textArea = scratch + 256;
  const length = fx.norvak_qelCommandText(commandArea, textArea, protocol.COMMAND_TEXT_SIZE);
  fresh();
  const text = String.fromCharCode(...heap.subarray(textArea, textArea + length));
  return new CommandDescription(
    text.split(" ", 1)[0],
    args,
    heap[at + COMMAND.code],
    index >= 0 ? index : null,
    words.getUint32(at + COMMAND.departures, true),
    stray,
    exact === 1,
    text,
  );
}
