// SPDX-License-Identifier: MIT
// pcapng read and write against the Python package's norvak_qel.capture: the
// same bytes written, and the same records, or the same error at the same
// offset, read from intact and damaged files.
import assert from "node:assert/strict";
import { test } from "node:test";
import { golden, hex, loadCapture, loadPackage, python, toHex } from "./shared.js";

const qel = await loadPackage();
await qel.init();
const capture = await loadCapture();

const frame = (name) => toHex(hex((golden.frames[name] ?? golden.commands.find((c) => c.name === name)).bytes));
const records = [
  { timestamp: 1700000000.25, direction: "outbound", data: frame("zoom_up_50") },
  { timestamp: 1700000000.5, direction: "inbound", data: frame("state_zero_data") + "ee" },
  { timestamp: 1700000001.000001, direction: "inbound", data: "16" + frame("target_zero_data").slice(4) },
  { timestamp: 1700000003.5, direction: "inbound", data: frame("reply_33_010203") + "01" },
  { timestamp: 1700000003.75, direction: "inbound", data: "" },
];
const asRecords = (list) => list.map((r) => ({ ...r, data: hex(r.data.replace(/(..)/g, "$1 ")) }));

function outcome(bytes) {
  try {
    return { records: [...capture.read(bytes)].map((r) => ({ timestamp: r.timestamp, direction: r.direction, data: toHex(r.data) })) };
  } catch (error) {
    if (!(error instanceof capture.CaptureError)) throw error;
    assert.equal(error.message, `capture: block at offset ${error.offset}: ${error.problem}`);
    return { error: { offset: error.offset, problem: error.problem } };
  }
}

test("write() gives the bytes norvak_qel.capture.write gives", () => {
  const written = capture.write(asRecords(records));
  assert.equal(toHex(written), python(["capture-write"], JSON.stringify(records)).bytes);
  // Timestamps that round half to even, as Python's round() does.
  const halves = [0.0000005, 0.0000015, 2.5e-6, 4503599627.3705].map((timestamp) => ({ timestamp, direction: "inbound", data: "" }));
  assert.equal(toHex(capture.write(asRecords(halves))), python(["capture-write"], JSON.stringify(halves)).bytes);
});

test("write() refuses what norvak_qel.capture.write refuses", () => {
  const bad = [
    [{ timestamp: 0, direction: "sideways", data: "" }, RangeError],
    [{ timestamp: -1, direction: "inbound", data: "" }, RangeError],
    [{ timestamp: 2 ** 60, direction: "inbound", data: "" }, RangeError],
    [{ timestamp: 0, direction: "inbound", data: "00".repeat(capture.MAX_PACKET + 1) }, RangeError],
  ];
  for (const [record, kind] of bad) {
    assert.ok(python(["capture-write"], JSON.stringify([record])).error, JSON.stringify(record).slice(0, 60));
    assert.throws(() => capture.write(asRecords([record])), kind);
  }
  assert.throws(() => capture.write([{ timestamp: "0", direction: "inbound", data: new Uint8Array(0) }]), TypeError);
});

test("read() and rates() give what norvak_qel.capture gives, raw files too", () => {
  const written = capture.write(asRecords(records));
  // A merged capture: records stamped seconds before the first one.
  const merged = capture.write(
    asRecords([...records, ...records.map((r) => ({ ...r, timestamp: r.timestamp - 5 }))]),
  );
  const files = [written, merged, hex("ee 16 00"), new Uint8Array(0)];
  const results = python(["capture-read"], JSON.stringify({ files: files.map(toHex), rates: true }));
  for (const [i, bytes] of files.entries()) {
    const expected = results[i];
    const got = outcome(bytes);
    assert.deepEqual(got.records, expected.records);
    const records = [...capture.read(bytes)];
    assert.deepEqual(capture.rates(records), expected.rates);
  }
  assert.equal(capture.isPcapng(written), true);
  assert.equal(capture.isPcapng(hex("ee 16")), false);
});

// What the damaged files are made of: the intact file with one change.
function damaged(intact) {
  const files = [];
  const edit = (name, change) => {
    const copy = intact.slice();
    change(copy, new DataView(copy.buffer));
    files.push([name, copy]);
  };
  for (let cut = 1; cut < intact.length; cut += 3) files.push([`cut to ${cut}`, intact.slice(0, cut)]);
  edit("a block length not a multiple of 4", (b, v) => v.setUint32(28 + 4, 21, true));
  edit("a trailer that differs", (b, v) => v.setUint32(28 + 16, 99, true));
  edit("no byte-order magic", (b) => (b[8] = 0));
  edit("big-endian magic, so every length reads big-endian", (b, v) => v.setUint32(8, 0x1a2b3c4d, false));
  edit("link type 1", (b, v) => v.setUint16(36, 1, true));
  edit("link type 200", (b, v) => v.setUint16(36, 200, true));
  edit("a simple packet block", (b, v) => v.setUint32(48, 3, true));
  edit("first block not a section header", (b, v) => v.setUint32(28, 0x0a0d0d0a, true));
  edit("epb_flags of neither direction", (b, v) => v.setUint32(48 + 28 + 20, 3, true));
  edit("epb_flags of 2 bytes", (b, v) => v.setUint16(48 + 28 + 18, 2, true));
  edit("a packet of interface 1", (b, v) => v.setUint32(56, 1, true));
  edit("a packet longer than its block", (b, v) => v.setUint32(68, 200, true));
  edit("an option past the block's end", (b, v) => v.setUint16(48 + 28 + 18, 400, true));
  edit("an unknown block kind, skipped", (b, v) => v.setUint32(48, 0x99, true));
  for (let i = 0; i < 200; i++) {
    edit(`byte ${(i * 7919) % intact.length} flipped`, (b) => (b[(i * 7919) % intact.length] ^= 1 << i % 8));
  }
  return files;
}

test("damaged files: the same records or the same error at the same block as norvak_qel.capture", () => {
  const intact = capture.write(asRecords(records.slice(0, 3)));
  let errors = 0;
  const files = damaged(intact);
  const results = python(["capture-read"], JSON.stringify({ files: files.map(([, bytes]) => toHex(bytes)) }));
  for (const [i, [name, bytes]] of files.entries()) {
    const expected = results[i];
    const got = outcome(bytes);
    assert.deepEqual(got, expected, name);
    if (got.error) errors += 1;
  }
  assert.ok(errors > 20);
});

// What CaptureReader gives for a file fed in pieces of `size` bytes: the
// records joined into one stream of bytes per direction and time, or the
// error, with the records before it.
function inPieces(bytes, size) {
  const reader = new capture.CaptureReader();
  const got = [];
  const keep = (list) => got.push(...list.map((r) => ({ timestamp: r.timestamp, direction: r.direction, data: toHex(r.data) })));
  try {
    for (let at = 0; at < bytes.length; at += size) keep(reader.feed(bytes.subarray(at, at + size)));
    keep(reader.finish());
    return { records: got };
  } catch (error) {
    if (!(error instanceof capture.CaptureError)) throw error;
    keep(error.records);
    return { error: { offset: error.offset, problem: error.problem }, before: got };
  }
}

test("CaptureReader fed in pieces gives read()'s records and errors, at the file's offsets", () => {
  const intact = capture.write(asRecords(records));
  const files = [["intact", intact], ...damaged(capture.write(asRecords(records.slice(0, 3))))];
  for (const [name, bytes] of files) {
    const whole = outcome(bytes);
    for (const size of [1, 3, 7, 64, bytes.length + 1]) {
      const got = inPieces(bytes, size);
      if (!capture.isPcapng(bytes)) {
        assert.equal(got.records.map((r) => r.data).join(""), toHex(bytes), `${name}, pieces of ${size}`);
      } else if (whole.records) {
        assert.deepEqual(got, whole, `${name}, pieces of ${size}`);
      } else {
        assert.deepEqual(got.error, whole.error, `${name}, pieces of ${size}`);
        // The records before the block at fault still come, in order.
        const before = outcome(bytes.subarray(0, whole.error.offset));
        if (whole.error.offset > 0) assert.deepEqual(got.before, before.records, `${name}, pieces of ${size}`);
      }
    }
  }
  // Any other file comes back byte for byte, whatever the pieces.
  const raw = hex("ee 16 00 01 02");
  for (const size of [1, 2, 5, 6]) {
    const got = inPieces(raw, size);
    assert.equal(got.records.map((r) => r.data).join(""), toHex(raw));
    assert.ok(got.records.every((r) => r.timestamp === 0 && r.direction === "inbound"));
  }
  assert.deepEqual(inPieces(new Uint8Array(0), 1), { records: [] });
});

test("rates() takes a capture of more records than a call takes arguments", () => {
  const many = Array.from({ length: 300000 }, (_, i) => ({ timestamp: 1000 + i / 1e6, direction: "inbound", data: "" }));
  many.push({ timestamp: 999.5, direction: "inbound", data: frame("state_zero_data") });
  assert.deepEqual(capture.rates(asRecords(many)), [{ second: 0, state: 1, target: 0, reply: 0, damaged: 0 }]);
});
