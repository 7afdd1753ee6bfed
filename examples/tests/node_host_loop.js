// SPDX-License-Identifier: MIT
// What the Node example's tests share: the example as its users install it,
// telemetry with the lines the example must print for it, the commands it
// must send, and qel unit playing the turret for it.
import { spawn } from "node:child_process";
import { createSocket } from "node:dgram";
import { once } from "node:events";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";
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

/** Bytes as the example prints them: "EE 16 ...". */
const hexText = (bytes) => [...bytes].map((b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");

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
    lines.push(`${["state", "target", "reply"][pick]} ${hexText(frame)}`);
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

const QEL = process.env.NORVAK_QEL_QEL;
// Bytes that begin a frame from the unit. Where none stands in the data and
// checksums of what qel unit sends, each fault costs the example exactly
// the frame it was put in (test_host_loop_unit.py says why).
const FRAME_BYTES = new Set([0xee, 0x16, 0x18, 0x19]);

/** `count` data bytes, none a frame byte, with a first byte that keeps the
 * checksum of `frameOf(data)` off the frame bytes as well. */
function clean(count, seed, frameOf) {
  const data = [];
  for (let i = 0; data.length < count; i++) {
    const b = (seed * 31 + i * 7) % 0xe0;
    if (!FRAME_BYTES.has(b)) data.push(b);
  }
  for (let first = 1; first < 0xe0; first++) {
    if (FRAME_BYTES.has(first)) continue;
    data[0] = first;
    if (!FRAME_BYTES.has(frameOf(data).at(-1))) return data;
  }
  throw new Error("no first byte gives a clean checksum");
}

// Four state and four target frames of clean data, which the unit sends in
// turn, and the replies to both commands, whose reply bytes are the
// commands' codes: every frame the unit sends whole.
const telemetryFrames = [0, 1, 2, 3, 4, 5, 6, 7].map((i) => {
  const kind = i % 2 === 0 ? 0x16 : 0x18;
  return withSum([0xee, kind, ...clean(29, i, (d) => withSum([0xee, kind, ...d]))]);
});
const replyFrames = [COMMANDS[2], COMMANDS[16 + 2]].map((code) => {
  const frameOf = (d) => withSum([0xee, 0x19, code, d.length, ...d]);
  return frameOf(clean(20, code, frameOf));
});
const kindNames = { 0x16: "state", 0x18: "target", 0x19: "reply" };
// The lines the example prints for them.
export const sentLines = new Set(
  [...telemetryFrames, ...replyFrames].map((f) => `${kindNames[f[1]]} ${hexText(f)}`),
);

/** The unit's rates and what it sends, for the frames above. */
function unitOptions(work) {
  const file = join(work, "telemetry.bin");
  writeFileSync(file, Buffer.concat(telemetryFrames));
  const replies = replyFrames.flatMap((f) => ["--reply", `${f[2]}=${f.subarray(4, -1).toString("hex")}`]);
  return ["--state-hz", "200", "--target-hz", "50", "--from", file, ...replies];
}

async function freeUdpPort() {
  const probe = createSocket("udp4");
  probe.bind(0, "127.0.0.1");
  await once(probe, "listening");
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return String(port);
}

/** The example against qel unit on `link` ("udp" or "pty") for `seconds`,
 * with `faults` and the example's `options`; the example stops once the unit
 * has gone quiet (over a pty before the unit lets go of it, 0.3 s after its
 * last frame). `whileRunning(name, events)` is called with the unit's link
 * and events file once both run. */
export async function againstUnit(link, { faults = [], options = [], seconds = "2", whileRunning } = {}) {
  const work = mkdtempSync(join(tmpdir(), "host-loop-unit-"));
  try {
    const events = join(work, "events.jsonl");
    const unitLink = link === "udp" ? ["--udp", await freeUdpPort()] : ["--pty"];
    const unit = run(QEL, ["unit", ...unitLink, "--seconds", seconds, ...unitOptions(work), ...faults, "--events", events], { node: false });
    const name = await new Promise((resolve) => createInterface({ input: unit.child.stdout }).once("line", resolve));
    const hostLink = link === "udp" ? ["--idle", "0.5", "--udp", name.split(" ").at(-1)] : ["--idle", "0.15", "--device", name];
    const running = run(example, [...hostLink, ...options]).done;
    const probed = whileRunning ? await whileRunning(name, events) : undefined;
    const host = await running;
    const played = await unit.done;
    assert.equal(played.status, 0, played.err);
    const lines = readFileSync(events, "utf8").trim().split("\n").map((line) => JSON.parse(line));
    return { ...host, probed, summary: lines.at(-1).summary, events: lines.slice(0, -1) };
  } finally {
    rmSync(work, { recursive: true });
  }
}
