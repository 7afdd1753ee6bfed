// SPDX-License-Identifier: MIT
// The Node example on a serial port through the serialport package: qel
// replay --pty plays the unit's telemetry on a new pseudo-terminal, at the
// baud rate given, and the example must print every frame of it; and qel
// unit hears the commands the example sends, while the test reads the line
// speed it set.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";
import { COMMANDS, againstUnit, exampleDir, example, run, sentLines, summary, telemetry } from "./node_host_loop.js";

const installed = existsSync(join(exampleDir, "node_modules/serialport/package.json"));
const skip = installed
  ? false
  : `serialport is not installed in ${exampleDir}/node_modules: configure with ` +
    `-DNORVAK_QEL_NPM_INSTALL=ON (the wasm preset does), which runs: ${process.env.NORVAK_QEL_NPM_CI}`;
if (skip) console.log(skip);

/** qel replay --pty FILE at `baud`: the terminal's path, and the replay. */
async function replay(file, baud) {
  const { child, done } = run(process.env.NORVAK_QEL_QEL, ["replay", "--pty", "--baud", String(baud), file], { node: false });
  const lines = createInterface({ input: child.stdout });
  const [path] = await new Promise((resolve) => lines.once("line", (line) => resolve([line])));
  return { path, done };
}

// The line speeds of the ends of host_loop.c's list and its default, each in
// the spelling host_loop.c takes.
const cases = [
  { baud: 921600, link: (tty) => ["--device", tty, "--baud", "921600"], frames: 120, seed: 32 },
  { baud: 115200, link: (tty) => ["serial", tty], frames: 20, seed: 40 },
  { baud: 9600, link: (tty) => [`--device=${tty}`, "--baud=9600"], frames: 3, seed: 41 },
];

for (const { baud, link, frames, seed } of cases) {
  test(`reads the unit on a pseudo-terminal at ${baud} baud`, { skip }, async () => {
    const { stream, lines } = telemetry(frames, seed);
    const work = mkdtempSync(join(tmpdir(), "host-loop-serial-"));
    try {
      const file = join(work, "telemetry.bin");
      writeFileSync(file, stream);
      const unit = await replay(file, baud);
      const { status, out, err } = await run(example, ["--frames", String(lines.length), "--idle", "10", ...link(unit.path)]).done;
      assert.equal(status, 0, err);
      assert.deepEqual(out.split("\n").slice(0, -1), lines);
      assert.ok(err.startsWith(`host_loop: ${lines.length} frames received`), err);
      assert.equal(err, summary(lines, stream));
      const played = await unit.done;
      assert.equal(played.status, 0, played.err);
    } finally {
      rmSync(work, { recursive: true });
    }
  });
}

// qel unit hears the commands and sends what the example must print; the
// speed the example set is read off the terminal while it holds it.
test("sends the commands on the line and sets its speed", { skip: skip || (!process.env.NORVAK_QEL_PYTHON && "no Python for line_speed.py") }, async () => {
  const lineSpeed = fileURLToPath(new URL("line_speed.py", import.meta.url));
  const heard = (eventsFile) => (existsSync(eventsFile) ? readFileSync(eventsFile, "utf8") : "");
  // One unit and one example a speed, side by side.
  const runs = [9600, 57600, 230400, 460800].map(async (baud) => {
    const result = await againstUnit("pty", {
      options: ["--baud", String(baud)],
      // Once both commands came, the example has set the line; the unit
      // writes its summary once it is done, by when they must have come.
      async whileRunning(tty, eventsFile) {
        while (heard(eventsFile).split("\n").length < 3) {
          assert.ok(!heard(eventsFile).includes('"summary"'), "the unit heard no two commands");
          await new Promise((resolve) => setTimeout(resolve, 20));
        }
        return run(process.env.NORVAK_QEL_PYTHON, [lineSpeed, tty], { node: false }).done;
      },
    });
    return { baud, ...result };
  });
  for (const { baud, status, out, err, probed, summary: sent, events } of await Promise.all(runs)) {
    assert.equal(status, 0, err);
    assert.equal(probed.status, 0, probed.err);
    assert.equal(probed.out, `${baud} ${baud}\n`);
    assert.deepEqual(
      events.map((e) => e.bytes),
      [COMMANDS.subarray(0, 16).toString("hex"), COMMANDS.subarray(16).toString("hex")],
    );
    const printed = out.split("\n").slice(0, -1);
    assert.deepEqual(printed.filter((line) => !sentLines.has(line)), []);
    const count = (kind) => printed.filter((line) => line.startsWith(`${kind} `)).length;
    assert.deepEqual([count("state"), count("target"), count("reply")], [sent.sent.state, sent.sent.target, sent.sent.reply]);
    assert.equal(sent.sent.reply, 2);
  }
});

test("reports a serial port that cannot be opened", { skip }, async () => {
  const { status, out, err } = await run(example, ["--device", "/nonexistent/tty"]).done;
  assert.equal(status, 1);
  assert.equal(out, "");
  assert.match(err, /^host_loop: .*\/nonexistent\/tty.*\n$/);
});
