// SPDX-License-Identifier: MIT
// The streams: the shared golden frames through each, the reply's fields,
// counts, reset, close, and one FeedFrames call per batch of frames.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { concat, golden, hex, loadPackage, packageDir } from "./shared.js";

const qel = await loadPackage();
// An instance whose FeedFrames calls are counted, as a host may hand one to
// init().
const instance = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(join(packageDir, "norvak_qel.wasm"))), {});
let feedFrameCalls = 0;
const exports = { ...instance.exports };
exports.norvak_qelStreamFeedFrames = (...args) => {
  feedFrameCalls += 1;
  return instance.exports.norvak_qelStreamFeedFrames(...args);
};
await qel.init({ exports });

const state = hex(golden.frames.state_zero_data.bytes);
const target = hex(golden.frames.target_zero_data.bytes);
const reply = hex(golden.frames.reply_33_010203.bytes);

const noise = new Uint8Array([0x01, 0xee, 0x02]);
const mixed = concat(noise, state, reply, target, state);

test("each stream finds its kinds of the golden frames, with their offsets", () => {
  const cases = [
    [new qel.TelemetryStream(), [["state", 3], ["target", 43], ["state", 75]]],
    [new qel.TelemetryStream({ replies: true }), [["state", 3], ["reply", 35], ["target", 43], ["state", 75]]],
    [new qel.ReplyStream(), [["reply", 35]]],
    [new qel.HeaderStream(new Uint8Array([0xee, 0x18]), 32), [["header", 43]]],
  ];
  for (const [stream, expected] of cases) {
    const frames = stream.feed(mixed);
    assert.deepEqual(frames.map((f) => [f.kind, f.offset]), expected, stream.constructor.name);
    for (const f of frames) {
      assert.ok(f instanceof qel.Frame);
      assert.deepEqual(f.data, mixed.subarray(f.offset, f.offset + f.data.length));
    }
  }
});

test("a reply names its reply byte and its data; other kinds have neither", () => {
  const [found] = new qel.ReplyStream().feed(reply);
  assert.equal(found.reply, 0x33);
  assert.deepEqual(found.payload, new Uint8Array([1, 2, 3]));
  const [s] = new qel.TelemetryStream().feed(state);
  assert.equal(s.reply, undefined);
  assert.equal(s.payload, undefined);
});

test("frames split anywhere across feeds come out whole, once, at their stream offsets", () => {
  const stream = new qel.TelemetryStream({ replies: true });
  const whole = stream.feed(mixed).map((f) => [f.kind, f.offset, [...f.data]]);
  stream.reset();
  for (let cut = 0; cut <= mixed.length; cut++) {
    stream.reset();
    const found = [...stream.feed(mixed.subarray(0, cut)), ...stream.feed(mixed.subarray(cut))];
    assert.deepEqual(found.map((f) => [f.kind, f.offset, [...f.data]]), whole, `cut at ${cut}`);
  }
});

test("counts per kind, damaged frames and unframed bytes; reset() starts them again", () => {
  const damaged = state.slice();
  damaged[31] ^= 0xff;
  const longReply = new Uint8Array([0xee, 0x19, 0x01, 124]);
  const stream = new qel.TelemetryStream({ replies: true });
  stream.feed(concat(mixed, damaged, longReply));
  const counts = stream.counts;
  assert.deepEqual(
    { ...counts },
    {
      bytes: mixed.length + 36,
      state: 2,
      target: 1,
      reply: 1,
      header: 0,
      badState: 1,
      badTarget: 0,
      badReply: 0,
      badHeader: 0,
      longReplies: 1,
      unframed: 3 + 32 + 4,
    },
  );
  assert.equal(stream.position, mixed.length + 36);
  stream.reset();
  assert.equal(stream.counts.bytes, 0);
  assert.deepEqual(stream.feed(state).map((f) => f.offset), [0]);
});

test("one FeedFrames call per batch of FRAME_CAPACITY frames, not one per frame", () => {
  const frames = 3 * qel.FRAME_CAPACITY + 5;
  const many = concat(...Array.from({ length: frames }, () => state));
  const stream = new qel.TelemetryStream();
  feedFrameCalls = 0;
  const found = stream.feed(many);
  assert.equal(found.length, frames);
  assert.equal(feedFrameCalls, 4);
  assert.deepEqual(found.map((f) => f.offset), Array.from({ length: frames }, (_, i) => 32 * i));
  feedFrameCalls = 0;
  stream.feed(concat(noise, state));
  assert.equal(feedFrameCalls, 1);
  // A batch of exactly FRAME_CAPACITY frames asks once more for what follows.
  feedFrameCalls = 0;
  assert.equal(stream.feed(concat(...Array.from({ length: qel.FRAME_CAPACITY }, () => state))).length, qel.FRAME_CAPACITY);
  assert.equal(feedFrameCalls, 2);
});

test("streams are independent, also those made after the memory grew", () => {
  const first = new qel.TelemetryStream();
  first.feed(state.subarray(0, 10));
  // Enough streams and a large enough read to make the memory grow.
  const others = Array.from({ length: 300 }, () => new qel.ReplyStream());
  others[0].feed(new Uint8Array(1 << 20));
  assert.deepEqual(first.feed(state.subarray(10)).map((f) => f.offset), [0]);
  for (const other of others) assert.deepEqual(other.feed(reply).map((f) => f.kind), ["reply"]);
  for (const other of others) other.close();
});

test("close() refuses bytes, keeps the last counts, and frees the stream for the next one", () => {
  const stream = new qel.ReplyStream();
  stream.feed(reply);
  stream.close();
  stream.close();
  assert.equal(stream.closed, true);
  assert.equal(stream.counts.reply, 1);
  assert.throws(() => stream.feed(reply), /feed\(\) on a closed ReplyStream/);
  assert.throws(() => stream.reset(), /closed/);
  // The freed memory serves a new stream, which starts from nothing.
  const next = new qel.TelemetryStream();
  assert.equal(next.counts.bytes, 0);
  assert.deepEqual(next.feed(state).map((f) => f.offset), [0]);
  next[Symbol.dispose]();
  assert.equal(next.closed, true);
});

test("HeaderStream checks its header and length as the library does", () => {
  const header = new qel.HeaderStream(new Uint8Array([0xaa]), 4);
  assert.deepEqual(header.header, new Uint8Array([0xaa]));
  assert.equal(header.length, 4);
  assert.deepEqual(header.feed(new Uint8Array([0xaa, 1, 2, 0xad])).map((f) => [f.kind, f.offset]), [["header", 0]]);
  const cases = [
    [[new Uint8Array(0), 0], /length = 0 is outside the accepted range 1 to 128/],
    [[new Uint8Array(2), 2], /length = 2 is outside the accepted range 3 to 128/],
    [[new Uint8Array(0), 129], /length = 129 is outside the accepted range 1 to 128/],
    [[new Uint8Array(128), 128], /a header of 128 bytes leaves no room/],
  ];
  for (const [args, message] of cases) assert.throws(() => new qel.HeaderStream(...args), (e) => e instanceof RangeError && message.test(e.message));
  assert.equal(new qel.HeaderStream(new Uint8Array(127), 128n).length, 128);
  assert.throws(() => new qel.HeaderStream("EE", 4), TypeError);
  assert.throws(() => new qel.HeaderStream(new Uint8Array(1), 4.5), /length must be an integer/);
  assert.throws(() => new qel.TelemetryStream(true), TypeError);
  assert.throws(() => new qel.TelemetryStream().feed("bytes"), TypeError);
});
