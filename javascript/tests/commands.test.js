// SPDX-License-Identifier: MIT
// The encoders against the shared golden frames, and their ranges against
// the header's macros and the Python package's constants.
import assert from "node:assert/strict";
import { test } from "node:test";
import { golden, headerMacro, hex, loadPackage, sourceText } from "./shared.js";

const qel = await loadPackage();
await qel.init();

// The Python package's encoder names, as JavaScript names them.
const encoders = {
  cmd: qel.cmd,
  cmd_const: qel.cmdConst,
  zoom_up: qel.zoomUp,
  zoom_down: qel.zoomDown,
  zoom_stop: qel.zoomStop,
  turn: qel.turn,
  turn_stop: qel.turnStop,
  set_angle: qel.setAngle,
  track_point: qel.trackPoint,
  gyro_drift: qel.gyroDrift,
  switch_video: qel.switchVideo,
};

test("every golden command frame", () => {
  const built = golden.commands.filter((c) => !c.bindings_refuse);
  assert.ok(built.length > 20);
  for (const c of built) {
    const frame = encoders[c.encoder](...c.args);
    assert.ok(frame instanceof Uint8Array, c.name);
    assert.deepEqual(frame, hex(c.bytes), c.name);
  }
});

test("golden calls with an index outside the command table are refused, as in Python and C#", () => {
  for (const c of golden.commands.filter((entry) => entry.bindings_refuse)) {
    assert.throws(() => encoders[c.encoder](...c.args), RangeError, c.name);
  }
});

test("every golden network message, and the checksum of each payload", () => {
  for (const m of golden.net_messages) {
    const message = hex(m.bytes);
    assert.deepEqual(qel.netMessage(hex(m.payload)), message, m.name);
    assert.equal(qel.checksum(hex(m.payload)), message[message.length - 1], m.name);
  }
});

// name: the argument named in the error; macro: the header's
// NORVAK_QEL_<macro>_MIN and _MAX, or null where the range is the C
// parameter's width or the table's indexes.
const ranges = [
  ["pitch", "PITCH", qel.PITCH_RANGE, (v) => qel.setAngle(v, 0)],
  ["yaw", "YAW", qel.YAW_RANGE, (v) => qel.setAngle(0, v)],
  ["pitchSpeed", "TURN_RATE", qel.TURN_RATE_RANGE, (v) => qel.turn(v, 0)],
  ["yawSpeed", "TURN_RATE", qel.TURN_RATE_RANGE, (v) => qel.turn(0, v)],
  ["x", "TRACK_X", qel.TRACK_X_RANGE, (v) => qel.trackPoint(v, 0)],
  ["y", "TRACK_Y", qel.TRACK_Y_RANGE, (v) => qel.trackPoint(0, v)],
  ["drift", "DRIFT", qel.DRIFT_RANGE, qel.gyroDrift],
  ["code", null, [0, 255], qel.cmd],
  ["speed", null, [0, 255], qel.zoomUp],
  ["speed", null, [0, 255], qel.zoomDown],
  ["index", null, qel.TABLE_INDEX_RANGE, qel.cmdConst],
  ["primary", null, qel.TABLE_INDEX_RANGE, (v) => qel.switchVideo(v, 0)],
  ["secondary", null, qel.TABLE_INDEX_RANGE, (v) => qel.switchVideo(0, v)],
];

test("each range is the header's, both bounds accepted", () => {
  for (const [name, macro, [low, high], call] of ranges) {
    if (macro) assert.deepEqual([low, high], [headerMacro(`${macro}_MIN`), headerMacro(`${macro}_MAX`)], name);
    for (const value of [low, high, BigInt(low), BigInt(high)]) {
      assert.equal(call(value).length, qel.FRAME_SIZE, `${name} = ${value}`);
    }
  }
  assert.equal(qel.FRAME_SIZE, headerMacro("FRAME_SIZE"));
  assert.equal(qel.COMMAND_COUNT, headerMacro("COMMAND_COUNT"));
  assert.equal(qel.ZOOM_SPEED_MAX, headerMacro("ZOOM_SPEED_MAX"));
  assert.equal(qel.STREAM_FRAME_MAX, headerMacro("STREAM_FRAME_MAX", "include/norvak_qel_stream.h"));
  assert.deepEqual(qel.TABLE_INDEX_RANGE, [0, qel.COMMAND_COUNT - 1]);
});

test("the command code table is the one the library's encoder sends", () => {
  assert.equal(qel.COMMAND_CODES.length, qel.COMMAND_COUNT);
  qel.COMMAND_CODES.forEach((code, index) => assert.equal(qel.cmdConst(index)[2], code, `index ${index}`));
});

test("a value just outside a range throws RangeError naming the argument, the value and the range", () => {
  for (const [name, , [low, high], call] of ranges) {
    for (const value of [low - 1, high + 1, BigInt(high) + 1n, 2 ** 40, -(2 ** 40)]) {
      assert.throws(
        () => call(value),
        (error) =>
          error instanceof RangeError &&
          error.message === `${name} = ${value} is outside the accepted range ${low} to ${high}`,
        `${name} = ${value}`,
      );
    }
  }
});

test("a value that is not an integer throws TypeError naming the argument", () => {
  for (const [name, , , call] of ranges) {
    for (const value of [0.5, NaN, Infinity, "1", true, null, undefined, [1], {}]) {
      assert.throws(
        () => call(value),
        (error) => error instanceof TypeError && error.message.startsWith(`${name} must be an integer, not `),
        `${name} = ${String(value)}`,
      );
    }
  }
});

test("byte arguments take any ArrayBuffer view or an ArrayBuffer, and are bounded in length", () => {
  const payload = [1, 2, 3];
  const expected = qel.netMessage(Uint8Array.from(payload));
  for (const form of [Buffer.from(payload), Uint8Array.from(payload).buffer, new DataView(Uint8Array.from(payload).buffer)]) {
    assert.deepEqual(qel.netMessage(form), expected);
  }
  assert.equal(qel.netMessage(new Uint8Array(255)).length, 259);
  assert.throws(() => qel.netMessage(new Uint8Array(256)), /payload holds 256 bytes, outside the accepted length 0 to 255/);
  assert.equal(qel.checksum(new Uint8Array(65535).fill(1)), 65535 % 256);
  assert.throws(() => qel.checksum(new Uint8Array(65536)), RangeError);
  for (const value of ["abc", [1, 2], 3, null]) {
    assert.throws(() => qel.netMessage(value), TypeError);
    assert.throws(() => qel.checksum(value), TypeError);
  }
});

test("each frame is a copy of its own, unchanged by the next call", () => {
  const first = qel.zoomUp(50);
  qel.zoomDown(10);
  assert.deepEqual(first, hex(golden.commands.find((c) => c.name === "zoom_up_50").bytes));
  assert.equal(qel.isLittleEndian(), true);
});
