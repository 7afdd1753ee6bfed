// SPDX-License-Identifier: MIT
// What the Node example's tests share: the example as its users install it,
// telemetry with the lines the example must print for it, and the commands
// it must send.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { golden, hex } from "../../javascript/tests/shared.js";

export const exampleDir = process.env.NORVAK_QEL_HOST_LOOP_DIR;
export const example = join(exampleDir, "host_loop.mjs");

// What the example sends: setAngle(4500, -9000), then zoomUp(50).
const command = (name) => hex(golden.commands.find((c) => c.name === name).bytes);
export const COMMANDS = Buffer.concat([command("set_angle_4500_m9000"), command("zoom_up_50")]);

// A generator of its own, so that each stream is the same on every run.
function random(seed) {
  let state = seed >>> 0;
  return (below) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return Math.floor((state / 2 ** 32) * below);
  };
}

function withSum(body) {
  return Buffer.from([...body, body.reduce((sum, b) => (sum + b) & 0xff, 0)]);
}

/** Frames of every kind among noise without stray sync bytes, and the lines
 * the example must print for them. */
export function telemetry(frames, seed) {
  const next = random(seed);
  const data = (count) => Array.from({ length: count }, () => next(0xee));
  const pieces = [];
  const lines = [];
  while (lines.length < frames) {
    const pick = next(3);
    const frame =
      pick === 2
        ? withSum([0xee, 0x19, next(0xee), ...((n) => [n, ...data(n)])(next(20))])
        : withSum([0xee, pick === 0 ? 0x16 : 0x18, ...data(29)]);
    if (frame.at(-1) === 0xee) continue;
    if (next(5) === 0) pieces.push(Buffer.from(data(1 + next(29))));
    pieces.push(frame);
    lines.push(`${["state", "target", "reply"][pick]} ${[...frame].map((b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ")}`);
  }
  return { stream: Buffer.concat(pieces), lines };
}

/** What the example says last once it has read all of `stream` and printed
 * the first `printed` of its `lines`: how many of each kind, then that
 * nothing was damaged and which bytes lay in no frame. */
export function summary(lines, stream, printed = lines.length) {
  const shown = lines.slice(0, printed);
  const count = (kind) => shown.filter((line) => line.startsWith(`${kind} `)).length;
  const framed = lines.reduce((sum, line) => sum + line.split(" ").length - 1, 0);
  return (
    `host_loop: ${shown.length} ${shown.length === 1 ? "frame" : "frames"} received: ` +
    `${count("state")} state, ${count("target")} target, ${count("reply")} reply\n` +
    `host_loop: bad checksums: 0 state, 0 target, 0 reply; long replies: 0; bytes in no frame: ${stream.length - framed}\n`
  );
}

/** The stream in pieces of 17 to 216 bytes. */
export function* pieces(stream) {
  for (let at = 0, n = 0; at < stream.length; n++) {
    const size = 17 + ((n * 37) % 200);
    yield stream.subarray(at, at + size);
    at += size;
  }
}

/** Runs a program to its end: { status, out, err }. */
export function run(program, args, { node = true, cwd } = {}) {
  const child = spawn(node ? process.execPath : program, node ? [program, ...args] : args, {
    cwd,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  child.stdout.setEncoding("utf8").on("data", (text) => (out += text));
  child.stderr.setEncoding("utf8").on("data", (text) => (err += text));
  const done = new Promise((resolve, reject) => {
    child.on("error", reject);
    child.on("close", (status) => resolve({ status, out, err }));
  });
  return { child, done };
}
