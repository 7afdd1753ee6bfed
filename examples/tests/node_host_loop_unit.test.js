// SPDX-License-Identifier: MIT
// The Node example against qel unit, the stand-in turret, with faults
// injected, as test_host_loop_unit.py runs the other examples: what the
// example says it received, kind by kind, must be exactly what the unit's
// summary says it sent less what it spoiled, and the unit must have heard
// the example's two commands, valid and nothing else.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { COMMANDS, QEL, againstUnit, exampleDir, sentLines } from "./node_host_loop.js";

const FAULTS = ["--seed", "11", "--drop", "0.05", "--corrupt", "0.05", "--noise", "0.05", "--split"];

const serialport = existsSync(join(exampleDir, "node_modules/serialport/package.json"));
const links = [
  { link: "udp", faults: FAULTS },
  // With two replies a run, every one announces too much.
  { link: "pty", faults: [...FAULTS, "--long-replies", "1"], skip: !serialport && "serialport is not installed" },
];

for (const { link, faults, skip } of links) {
  test(`counts over ${link} equal qel unit's summary`, { skip: skip || (!QEL && "no qel") }, async () => {
    const { status, out, err, summary, events } = await againstUnit(link, { faults });
    assert.equal(status, 0, err);
    assert.deepEqual(
      events.map((e) => [e.command, e.valid, e.bytes]),
      [
        ["set-angle", true, COMMANDS.subarray(0, 16).toString("hex")],
        ["zoom-up", true, COMMANDS.subarray(16).toString("hex")],
      ],
    );
    assert.deepEqual(summary.received, { valid: 2, invalid: 0, stray_bytes: 0, net_messages: 0 });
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
