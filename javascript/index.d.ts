// SPDX-License-Identifier: MIT
// The norvak-qel package: the encoders and stream decoders of
// libnorvak_qel_common and libnorvak_qel_stream, run as norvak_qel.wasm.

/** A whole number: a Number that is an integer, or a BigInt. Anything else
 * throws TypeError; a value outside the argument's range throws RangeError
 * naming the argument and the range. */
export type Integer = number | bigint;
/** Bytes: a Uint8Array (a Node Buffer is one), another ArrayBuffer view or
 * an ArrayBuffer. */
export type Bytes = ArrayBufferView | ArrayBuffer;
/** Where init() finds the module: nothing for norvak_qel.wasm beside the
 * package's index.js, a URL or a path relative to it, the module's bytes, a
 * compiled module, or an instance a host made. */
export type ModuleSource =
  | undefined
  | string
  | URL
  | Bytes
  | WebAssembly.Module
  | WebAssembly.Instance
  | { exports: WebAssembly.Exports };

export const FRAME_SIZE: 16;
export const COMMAND_COUNT: 57;
export const ZOOM_SPEED_MAX: 100;
export const TABLE_INDEX_RANGE: readonly [0, 56];
export const PITCH_RANGE: readonly [-9000, 9000];
export const YAW_RANGE: readonly [-18000, 18000];
export const TURN_RATE_RANGE: readonly [-1000, 1000];
export const TRACK_X_RANGE: readonly [-960, 959];
export const TRACK_Y_RANGE: readonly [-540, 539];
export const DRIFT_RANGE: readonly [-2000, 2000];
export const STREAM_FRAME_MAX: 128;
/** The command code table, by index: the code `cmdConst(index)` sends. */
export const COMMAND_CODES: readonly number[];
export const FRAME_CAPACITY: 256;

/** Loads the module; every other function needs it. Later calls return the
 * first call's promise. */
export function init(source?: ModuleSource): Promise<void>;
/** init() at once, for the module's bytes, a compiled module or an instance. */
export function initSync(source: Bytes | WebAssembly.Module | WebAssembly.Instance | { exports: WebAssembly.Exports }): void;
/** Whether init() has finished. */
export function ready(): boolean;

/** The additive checksum (sum modulo 256) of up to 65535 bytes. */
export function checksum(data: Bytes): number;
/** Always true: WebAssembly is little-endian. Frames never depend on it. */
export function isLittleEndian(): boolean;
/** Each encoder returns the 16-byte command frame to send. */
export function cmd(code: Integer): Uint8Array; // 0 to 255
export function cmdConst(index: Integer): Uint8Array; // 0 to 56
export function zoomUp(speed: Integer): Uint8Array; // 0 to 255, above 100 sent as 100
export function zoomDown(speed: Integer): Uint8Array; // 0 to 255, above 100 taken as 100
export function zoomStop(): Uint8Array;
export function turn(pitchSpeed: Integer, yawSpeed: Integer): Uint8Array; // each -1000 to 1000
export function turnStop(): Uint8Array;
export function setAngle(pitch: Integer, yaw: Integer): Uint8Array; // 0.01 degree: -9000 to 9000, -18000 to 18000
export function trackPoint(x: Integer, y: Integer): Uint8Array; // -960 to 959, -540 to 539
export function gyroDrift(drift: Integer): Uint8Array; // -2000 to 2000
export function switchVideo(primary: Integer, secondary: Integer): Uint8Array; // each 0 to 56
/** EB 90 len payload sum, for up to 255 payload bytes. */
export function netMessage(payload: Bytes): Uint8Array;

export type FrameKind = "state" | "target" | "reply" | "header" | "command" | "netMessage";

/** One valid frame. `offset` is the stream position of its first byte since
 * the stream was made or reset, a Number: exact for the first 2^53 bytes
 * (9 PB), past which feed() throws RangeError rather than round it. */
export class Frame {
  readonly kind: FrameKind;
  /** The frame's bytes, sync and checksum included, a copy of its own. */
  readonly data: Uint8Array;
  readonly offset: number;
  /** A reply's reply byte (data[2]); undefined for other kinds. */
  readonly reply: number | undefined;
  /** A reply's data bytes (data[4] to the byte before the checksum), or a
   * network message's payload (data[3] to the byte before the checksum);
   * undefined for other kinds. */
  readonly payload: Uint8Array | undefined;
  /** A command frame's description, as describeCommand(data) gives it;
   * undefined for other kinds. */
  readonly description: CommandDescription | undefined;
}
export interface StateFrame extends Frame { readonly kind: "state"; readonly reply: undefined; readonly payload: undefined }
export interface TargetFrame extends Frame { readonly kind: "target"; readonly reply: undefined; readonly payload: undefined }
export interface ReplyFrame extends Frame { readonly kind: "reply"; readonly reply: number; readonly payload: Uint8Array }
export interface HeaderFrame extends Frame { readonly kind: "header"; readonly reply: undefined; readonly payload: undefined }
export interface CommandFrame extends Frame { readonly kind: "command"; readonly reply: undefined; readonly payload: undefined; readonly description: CommandDescription }
export interface NetMessageFrame extends Frame { readonly kind: "netMessage"; readonly reply: undefined; readonly payload: Uint8Array; readonly description: undefined }

/** What a stream has seen since it was made or reset. */
export interface Counts {
  readonly bytes: number;
  readonly state: number;
  readonly target: number;
  readonly reply: number;
  readonly header: number;
  readonly badState: number;
  readonly badTarget: number;
  readonly badReply: number;
  readonly badHeader: number;
  /** Replies dropped at their length byte for announcing more than 123 data bytes. */
  readonly longReplies: number;
  /** Bytes in no valid frame. */
  readonly unframed: number;
}

/** What a stream of the host's direction has seen since it was made or reset. */
export interface HostCounts {
  readonly bytes: number;
  /** Valid command frames and network messages returned. */
  readonly commands: number;
  readonly netMessages: number;
  /** Candidates dropped for a bad sum. */
  readonly badCommands: number;
  readonly badNetMessages: number;
  /** Valid network messages longer than 128 bytes, which no frame holds; dropped. */
  readonly longNetMessages: number;
  /** Bytes in no frame returned. */
  readonly unframed: number;
}

declare abstract class FrameStream<F extends Frame, C = Counts> {
  /** The valid frames that the bytes complete, in the order they complete. */
  feed(data: Bytes): F[];
  /** The counts since made or reset; after close(), as they stood then. */
  readonly counts: C;
  /** Bytes fed since made or reset: the offset of the next byte. */
  readonly position: number;
  readonly closed: boolean;
  /** Drops any partial frame; offsets and counts start again at 0. */
  reset(): void;
  /** Refuses further bytes and frees the stream's memory. */
  close(): void;
  /** close(), for `using`. */
  [Symbol.dispose](): void;
}

/** State and target frames; with { replies: true } also command replies. */
export class TelemetryStream extends FrameStream<StateFrame | TargetFrame | ReplyFrame> {
  constructor(options?: { replies?: boolean });
  readonly replies: boolean;
}
/** Command replies alone. */
export class ReplyStream extends FrameStream<ReplyFrame> {
  constructor();
}
/** Fixed-length frames of `length` bytes (above the header's length, at most
 * 128) that begin with `header` and end with the checksum of the rest. */
export class HeaderStream extends FrameStream<HeaderFrame> {
  constructor(header: Bytes, length: Integer);
  readonly header: Uint8Array;
  readonly length: number;
}

/** The host's command frames (EB 90, code, 12 parameter bytes, sum), hunted
 * at every EB 90, so that EB EB 90 and a frame behind a damaged one are found. */
export class CommandStream extends FrameStream<CommandFrame, HostCounts> {
  constructor();
}
/** The host's network messages (EB 90, length, payload, sum of the payload),
 * hunted as CommandStream hunts; one longer than 128 bytes is counted in
 * longNetMessages and dropped. */
export class NetMessageStream extends FrameStream<NetMessageFrame, HostCounts> {
  constructor();
}

/** The header's NORVAK_QEL_DEPARTS_ bits. */
export const Departure: {
  /** Bytes 0 and 1 are not EB 90. */
  readonly SYNC: 1;
  /** Byte 15 is not the sum of bytes 0 to 14. */
  readonly CHECKSUM: 2;
  /** Parameter bytes that the encoder leaves 0 are not 0 (`stray`). */
  readonly STRAY_BYTES: 4;
  /** An argument lies outside what the encoder accepts or writes. */
  readonly RANGE: 8;
  /** The code is in no entry of the command code table. */
  readonly CODE: 16;
};

export type EncoderWord =
  | "cmd"
  | "zoom-up"
  | "zoom-down"
  | "zoom-stop"
  | "turn-stop"
  | "turn"
  | "set-angle"
  | "track-point"
  | "gyro-drift"
  | "switch-video";

/** What one 16-byte command frame says. */
export class CommandDescription {
  /** The encoder call that builds it, as `qel encode` names it. Where several
   * build the same bytes, the most specific: turn-stop for turn 0 0,
   * zoom-stop for zoom speed 0, the named command for a raw code it uses,
   * switch-video for codes 0 to 4. */
  readonly encoder: EncoderWord;
  /** The encoder's arguments in the order it takes them. */
  readonly args: readonly number[];
  /** Byte 2: the command code, or the primary channel of a video switch. */
  readonly code: number;
  /** The lowest command table index that gives `code`, or null. */
  readonly index: number | null;
  /** Departure bits; 0 when the call builds exactly these bytes. */
  readonly departures: number;
  /** Offsets of the parameter bytes (3 to 14) that are not 0 although the encoder leaves them 0. */
  readonly stray: readonly number[];
  /** Whether the call builds exactly these bytes. */
  readonly valid: boolean;
  /** The words, then the departures: the line qel prints. */
  readonly text: string;
  /** The `qel encode` command line: "set-angle 9000 -18000", "cmd 0x33". */
  readonly words: string;
  /** Each departure in words: "bad checksum", "bytes 9-14 not zero", ... */
  readonly faults: string[];
  /** The departures in parentheses: "(bad checksum) (byte 12 not zero)"; "" when valid. */
  readonly departureText: string;
  /** The words, then the departures, as qel prints a command. */
  toString(): string;
}
/** Describes a 16-byte command frame, whatever its bytes hold; another
 * length throws RangeError. */
export function describeCommand(frame: Bytes): CommandDescription;
