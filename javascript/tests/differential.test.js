// SPDX-License-Identifier: MIT
// On hostile random streams cut at random places, every stream of the
// package finds exactly the frames, offsets and counts that the Python
// package finds over the native libraries, the host's direction and its
// command descriptions included.
import assert from "node:assert/strict";
import { test } from "node:test";
import { hex, loadPackage, python, toHex } from "./shared.js";

const qel = await loadPackage();
await qel.init();

const make = {
  telemetry: () => new qel.TelemetryStream(),
  "telemetry+replies": () => new qel.TelemetryStream({ replies: true }),
  replies: () => new qel.ReplyStream(),
  header: () => new qel.HeaderStream(new Uint8Array([0xee, 0x16]), 32),
  plain: () => new qel.HeaderStream(new Uint8Array(0), 7),
};

const pythonCounts = {
  bytes: "bytes",
  state: "state",
  target: "target",
  reply: "reply",
  header: "header",
  badState: "bad_state",
  badTarget: "bad_target",
  badReply: "bad_reply",
  badHeader: "bad_header",
  longReplies: "long_replies",
  unframed: "unframed",
};

for (const [seed, frames] of [
  [1, 400],
  [2, 3000],
  [3, 20000],
]) {
  test(`stream ${seed} of ${frames} hostile frames`, () => {
    const reference = python(["streams", String(seed), String(frames)]);
    const stream = hex(reference.stream.replace(/(..)/g, "$1 "));
    for (const [name, expected] of Object.entries(reference.results)) {
      const decoder = make[name]();
      const found = [];
      let at = 0;
      for (const size of reference.chunks) {
        for (const f of decoder.feed(stream.subarray(at, at + size))) found.push([f.kind, f.offset, toHex(f.data)]);
        at += size;
      }
      assert.ok(expected.frames.length > 0, `${name}: the stream holds frames`);
      assert.deepEqual(found, expected.frames, name);
      const counts = decoder.counts;
      for (const [js, py] of Object.entries(pythonCounts)) assert.equal(counts[js], expected.counts[py], `${name} ${js}`);
      decoder.close();
    }
  });
}

const hostMake = { commands: () => new qel.CommandStream(), netMessages: () => new qel.NetMessageStream() };
// The package's names of the kinds and counts where the Python package's differ.
const pythonKinds = { command: "command", netMessage: "net_message" };
const snake = (name) => name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);

for (const [seed, frames] of [
  [4, 300],
  [5, 3000],
]) {
  test(`host streams ${seed} of ${frames} hostile frames`, () => {
    const reference = python(["host-streams", String(seed), String(frames)]);
    for (const [name, expected] of Object.entries(reference)) {
      const stream = hex(expected.stream.replace(/(..)/g, "$1 "));
      const decoder = hostMake[name]();
      const found = [];
      let at = 0;
      for (const size of expected.chunks) {
        for (const f of decoder.feed(stream.subarray(at, at + size))) {
          found.push([pythonKinds[f.kind], f.offset, toHex(f.data), f.description ? String(f.description) : null]);
        }
        at += size;
      }
      assert.ok(expected.frames.length > frames / 2, `${name}: the stream holds frames`);
      assert.deepEqual(found, expected.frames, name);
      const counts = decoder.counts;
      // Damaged frames, and messages too long, turn up, or the stream proves little.
      assert.ok(counts.badCommands + counts.badNetMessages > 0, name);
      if (name === "netMessages") assert.ok(counts.longNetMessages > 0);
      assert.deepEqual(Object.keys(counts).map(snake), Object.keys(expected.counts), name);
      for (const key of Object.keys(counts)) assert.equal(counts[key], expected.counts[snake(key)], `${name} ${key}`);
      decoder.close();
    }
  });
}
