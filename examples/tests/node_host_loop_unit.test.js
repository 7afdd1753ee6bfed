// SPDX-License-Identifier: MIT
// The Node example against qel unit, the stand-in turret, with faults
// injected, as test_host_loop_unit.py runs the other examples: what the
// example says it received, kind by kind, must be exactly what the unit's
// summary says it sent less what it spoiled, and the unit must have heard
// the example's two commands, valid and nothing else.
import assert from "node:assert/strict";
import { createSocket } from "node:dgram";
import { once } from "node:events";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { test } from "node:test";
import { COMMANDS, exampleDir, example, run } from "./node_host_loop.js";

const QEL = process.env.NORVAK_QEL_QEL;
// Bytes that begin a frame from the unit. Where none stands in the data and
// checksums of what the unit sends, each fault costs the example exactly
// the frame it was put in (test_host_loop_unit.py says why).
const FRAME_BYTES = new Set([0xee, 0x16, 0x18, 0x19]);
const FAULTS = ["--seed", "11", "--drop", "0.05", "--corrupt", "0.05", "--noise", "0.05", "--split"];

const sum = (bytes) => bytes.reduce((total, b) => (total + b) & 0xff, 0);
const withSum = (body) => [...body, sum(body)];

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
const sentLines = new Set(
  [...telemetryFrames, ...replyFrames].map((f) => `${kindNames[f[1]]} ${f.map((b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ")}`),
);

/** The unit's rates and what it sends, for the frames above. */
function unitOptions(work) {
  const file = join(work, "telemetry.bin");
  writeFileSync(file, Buffer.from(telemetryFrames.flat()));
  const replies = replyFrames.flatMap((f) => ["--reply", `${f[2]}=${Buffer.from(f.slice(4, -1)).toString("hex")}`]);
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

/** The example against qel unit on `link` for 1.5 s; the example stops once
 * the unit has gone quiet (over a pty before the unit lets go of it, 0.3 s
 * after its last frame). */
async function againstUnit(link, faults) {
  const work = mkdtempSync(join(tmpdir(), "host-loop-unit-"));
  try {
    const events = join(work, "events.jsonl");
    const unitLink = link === "udp" ? ["--udp", await freeUdpPort()] : ["--pty"];
    const unit = run(QEL, ["unit", ...unitLink, "--seconds", "1.5", ...unitOptions(work), ...faults, "--events", events], { node: false });
    const name = await new Promise((resolve) => createInterface({ input: unit.child.stdout }).once("line", resolve));
    const hostLink = link === "udp" ? ["--idle", "0.5", "--udp", name.split(" ").at(-1)] : ["--idle", "0.15", "--device", name];
    const host = await run(example, hostLink).done;
    const played = await unit.done;
    assert.equal(played.status, 0, played.err);
    const lines = readFileSync(events, "utf8").trim().split("\n").map((line) => JSON.parse(line));
    return { ...host, summary: lines.at(-1).summary, events: lines.slice(0, -1) };
  } finally {
    rmSync(work, { recursive: true });
  }
}

const serialport = existsSync(join(exampleDir, "node_modules/serialport/package.json"));
const links = [
  { link: "udp", faults: FAULTS },
  // With two replies a run, every one announces too much.
  { link: "pty", faults: [...FAULTS, "--long-replies", "1"], skip: !serialport && "serialport is not installed" },
];

for (const { link, faults, skip } of links) {
  test(`counts over ${link} equal qel unit's summary`, { skip: skip || (!QEL && "no qel") }, async () => {
    const { status, out, err, summary, events } = await againstUnit(link, faults);
    assert.equal(status, 0, err);
    assert.deepEqual(
      events.map((e) => [e.command, e.valid, e.bytes]),
      [
        ["set-angle", true, COMMANDS.subarray(0, 16).toString("hex")],
        ["zoom-up", true, COMMANDS.subarray(16).toString("hex")],
      ],
    );
    assert.deepEqual(summary.received, { valid: 2, invalid: 0, stray_bytes: 0 });
    const { sent, injected } = summary;
    const { corrupt } = injected;
    // Every fault fell, in all but a vanishing share of runs of this length.
    assert.ok(Object.values(injected.drop).some((n) => n > 0) && Object.values(corrupt).some((n) => n > 0), JSON.stringify(summary));
    assert.ok(injected.noise > 0 && injected.split > 0, JSON.stringify(summary));

    const strange = out.split("\n").slice(0, -1).filter((line) => !sentLines.has(line));
    assert.deepEqual(strange, [], "every frame printed is one the unit sent whole");
    const received = err.match(/^host_loop: (\d+) frames? received: (\d+) state, (\d+) target, (\d+) reply$/m);
    assert.ok(received, err);
    const [total, state, target, reply] = received.slice(1).map(Number);
    const printed = (kind) => out.split("\n").filter((line) => line.startsWith(`${kind} `)).length;
    assert.deepEqual([printed("state"), printed("target"), printed("reply"), total], [state, target, reply, state + target + reply]);
    // A dropped frame was never sent; a spoiled one was, and came damaged.
    assert.deepEqual(
      { state, target, reply },
      { state: sent.state - corrupt.state, target: sent.target - corrupt.target, reply: sent.reply - corrupt.reply },
    );
    const dropped = err.match(/^host_loop: bad checksums: (\d+) state, (\d+) target, (\d+) reply; long replies: (\d+); bytes in no frame: (\d+)$/m);
    assert.ok(dropped, err);
    const [badState, badTarget, badReply, longReplies, unframed] = dropped.slice(1).map(Number);
    assert.deepEqual([badState, badTarget, badReply], [corrupt.state, corrupt.target, corrupt.reply]);
    assert.equal(longReplies, sent.long_reply);
    if (link === "pty") assert.ok(longReplies > 0);
    // Each spoiled frame whole, each run of noise (2 to 8 bytes), each long
    // reply (announcing 124 to 255 bytes): the unit names how many, not how
    // long, hence the bounds.
    const spoiled = 32 * (corrupt.state + corrupt.target) + 25 * corrupt.reply;
    const low = spoiled + 2 * injected.noise + 129 * sent.long_reply;
    const high = spoiled + 8 * injected.noise + 260 * sent.long_reply;
    assert.ok(low <= unframed && unframed <= high, `${unframed} bytes in no frame, not ${low} to ${high}`);
  });
}
