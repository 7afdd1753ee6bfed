// SPDX-License-Identifier: MIT
// Captures of a link: the project's pcapng, or raw bytes, as the Python
// package's norvak_qel.capture reads and writes them.

export type Direction = "inbound" | "outbound";
export const INBOUND: "inbound";
export const OUTBOUND: "outbound";
export const LINKTYPE_USER0: 147;
export const MAX_PACKET: 65507;

/** One serial read or UDP datagram: seconds since the epoch (a raw file's
 * one record: 0), inbound (from the unit) or outbound, and its bytes. */
export interface CaptureRecord {
  timestamp: number;
  direction: Direction;
  data: Uint8Array;
}

/** A capture that cannot be read. */
export class CaptureError extends Error {
  readonly name: "CaptureError";
  /** The name given to read(). */
  readonly file: string;
  /** The offset of the block at fault. */
  readonly offset: number;
  readonly problem: string;
  /** From CaptureReader: the records of the piece before the fault. */
  records?: CaptureRecord[];
}

/** Whether the bytes begin with pcapng's block type. */
export function isPcapng(data: ArrayBufferView | ArrayBuffer): boolean;
/** The records of a capture, their data views into `data`; throws
 * CaptureError naming `name` (default "capture"). */
export function read(data: ArrayBufferView | ArrayBuffer, name?: string): Generator<CaptureRecord, void, undefined>;
/** A capture read in pieces, as a file is read a slice at a time: feed()
 * returns the records the bytes complete, finish() those left once the file
 * has ended. A pcapng's records and errors are read()'s, offsets counted
 * from the file's start, and only an incomplete block is held between
 * pieces; any other file's pieces come back as inbound records at time 0. */
export class CaptureReader {
  constructor(name?: string);
  readonly name: string;
  /** Whether the file is a pcapng; null until its first 4 bytes came. */
  readonly pcapng: boolean | null;
  /** Throws CaptureError, its `records` the records before the fault. */
  feed(data: ArrayBufferView | ArrayBuffer): CaptureRecord[];
  /** Throws CaptureError when the file ended within a block. */
  finish(): CaptureRecord[];
}

/** The records as the project's pcapng. */
export function write(records: Iterable<{ timestamp: number; direction: Direction; data: ArrayBufferView | ArrayBuffer }>): Uint8Array;

/** One second from the earliest inbound record: valid frames per kind and
 * damaged ones (bad checksum, or a reply announcing over 123 data bytes). */
export interface Second {
  second: number;
  state: number;
  target: number;
  reply: number;
  damaged: number;
}
/** Each second's frame counts of the inbound records, decoded as one
 * stream; needs init(). */
export function rates(records: Iterable<CaptureRecord>): Second[];
