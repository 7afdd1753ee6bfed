// SPDX-License-Identifier: MIT
// The host's direction: the shared table of command descriptions, read as
// the Python and C# packages read it, and the streams of command frames and
// network messages with their counts.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { concat, golden, hex, loadPackage, sourceDir } from "./shared.js";

const qel = await loadPackage();
await qel.init();

const table = JSON.parse(readFileSync(join(sourceDir, "tests/support/command_descriptions.json"), "utf8"));

test("each frame of the shared table reads as the table has it", () => {
  assert.ok(table.descriptions.length > 20);
  for (const d of table.descriptions) {
    const described = qel.describeCommand(hex(d.bytes));
    assert.equal(described.words, d.words, d.name);
    assert.equal(described.departureText, d.departures, d.name);
    assert.equal(described.index, d.index, d.name);
    assert.equal(described.valid, d.departures === "", d.name);
    assert.equal(String(described), `${d.words} ${d.departures}`.trim(), d.name);
  }
});

// The encoder of each `qel encode` word, called with the words' arguments.
function rebuilt(words) {
  const [name, ...args] = words.split(" ");
  const encoder = qel[name.replace(/-(.)/g, (_, c) => c.toUpperCase())];
  return encoder(...args.map((a) => Number(a)));
}

test("every golden command frame is rebuilt by its words", () => {
  for (const c of golden.commands) {
    const frame = hex(c.bytes);
    const described = qel.describeCommand(frame);
    // A raw code that no table entry gives is built, and named as such.
    assert.equal(described.valid, described.index !== null, c.name);
    assert.equal(described.departures, described.valid ? 0 : qel.Departure.CODE, c.name);
    assert.deepEqual(rebuilt(described.words), frame, c.name);
  }
});

test("a description's fields", () => {
  const angle = qel.describeCommand(qel.setAngle(9000, -18000));
  assert.deepEqual(
    { ...angle },
    {
      encoder: "set-angle",
      args: [9000, -18000],
      code: 0x26,
      index: 26,
      departures: 0,
      stray: [],
      valid: true,
      text: "set-angle 9000 -18000",
    },
  );
  const stray = qel.cmd(0x99);
  stray.fill(1, 9, 15);
  const odd = qel.describeCommand(stray);
  assert.equal(odd.departures, qel.Departure.CHECKSUM | qel.Departure.STRAY_BYTES | qel.Departure.CODE);
  assert.deepEqual(odd.stray, [9, 10, 11, 12, 13, 14]);
  assert.deepEqual(odd.faults, ["bad checksum", "bytes 9-14 not zero", "code in no table entry"]);
  assert.equal(qel.describeCommand(qel.switchVideo(2, 3)).words, "switch-video 2 3");
});

test("describeCommand refuses what is not 16 bytes", () => {
  for (const length of [0, 15, 17]) {
    assert.throws(() => qel.describeCommand(new Uint8Array(length)), {
      name: "RangeError",
      message: `frame holds ${length} bytes; a command frame is 16`,
    });
  }
  assert.throws(() => qel.describeCommand("EB 90"), TypeError);
  assert.throws(() => qel.describeCommand([0xeb, 0x90]), TypeError);
});

const angle = qel.setAngle(9000, -18000);
const message = qel.netMessage(new Uint8Array([1, 2, 3]));
const tooLong = qel.netMessage(new Uint8Array(125));
const damaged = (frame) => {
  const copy = frame.slice();
  copy[copy.length - 1] ^= 1;
  return copy;
};
const zero = { bytes: 0, commands: 0, netMessages: 0, badCommands: 0, badNetMessages: 0, longNetMessages: 0, unframed: 0 };

test("the streams find the host's frames behind EB, damage and a message too long, at every split", () => {
  const cases = [
    [
      () => new qel.CommandStream(),
      concat([0xeb], damaged(angle), angle),
      [[17, angle]],
      { commands: 1, badCommands: 1, unframed: 17 },
    ],
    [
      () => new qel.NetMessageStream(),
      concat(tooLong, [0xeb], message),
      [[130, message]],
      { netMessages: 1, longNetMessages: 1, unframed: 130 },
    ],
  ];
  for (const [make, stream, expected, counts] of cases) {
    for (let split = 0; split <= stream.length; split++) {
      const decoder = make();
      const found = [...decoder.feed(stream.subarray(0, split)), ...decoder.feed(stream.subarray(split))];
      assert.deepEqual(found.map((f) => [f.offset, f.data]), expected, `split ${split}`);
      assert.deepEqual(decoder.counts, { ...zero, ...counts, bytes: stream.length }, `split ${split}`);
      decoder.close();
    }
  }
});

test("a command frame carries its description, a network message its payload", () => {
  const commands = new qel.CommandStream();
  const [stop] = commands.feed(qel.turn(0, 0));
  assert.equal(stop.kind, "command");
  assert.equal(String(stop.description), "turn-stop");
  assert.equal(stop.description, stop.description); // described once
  assert.equal(stop.payload, undefined);
  const messages = new qel.NetMessageStream();
  const [net] = messages.feed(message);
  assert.equal(net.kind, "netMessage");
  assert.deepEqual(net.payload, new Uint8Array([1, 2, 3]));
  assert.equal(net.description, undefined);
  // Neither direction reads the other's frames.
  assert.deepEqual(new qel.TelemetryStream({ replies: true }).feed(concat(angle, message)), []);
  assert.deepEqual(commands.feed(hex(golden.frames.state_zero_data.bytes)), []);
});

test("reset and close", () => {
  const decoder = new qel.CommandStream();
  assert.deepEqual(decoder.feed(concat([0], angle.subarray(0, 5))), []);
  decoder.reset();
  assert.deepEqual(decoder.counts, zero);
  assert.deepEqual(decoder.feed(concat(angle.subarray(5), angle)).map((f) => f.offset), [11]);
  decoder.close();
  assert.deepEqual(decoder.counts, { ...zero, bytes: 27, commands: 1, unframed: 11 });
  assert.throws(() => decoder.feed(angle), /closed CommandStream/);
});
