// SPDX-License-Identifier: MIT
// The Node example on a serial port through the serialport package: qel
// replay --pty plays the unit's telemetry on a new pseudo-terminal, at the
// baud rate given, and the example must print every frame of it; and a
// pseudo-terminal of pty_unit.py checks the commands the example sends and
// the line speed it sets.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";
import { spawn } from "node:child_process";
import { COMMANDS, exampleDir, example, run, summary, telemetry } from "./node_host_loop.js";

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

test("sends the commands on the line and sets its speed", { skip: skip || (!process.env.NORVAK_QEL_PYTHON && "no Python for pty_unit.py") }, async () => {
  const { stream, lines } = telemetry(10, 42);
  const work = mkdtempSync(join(tmpdir(), "host-loop-serial-"));
  const file = join(work, "telemetry.bin");
  writeFileSync(file, stream);
  for (const baud of [9600, 57600, 230400, 460800]) {
    const unit = spawn(process.env.NORVAK_QEL_PYTHON, [fileURLToPath(new URL("pty_unit.py", import.meta.url)), file], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    try {
      const said = createInterface({ input: unit.stdout })[Symbol.asyncIterator]();
      const tty = (await said.next()).value;
      const host = run(example, ["--frames", String(lines.length), "--idle", "10", "--device", tty, "--baud", String(baud)]).done;
      const [commands, ispeed, ospeed] = (await said.next()).value.split(/ (?=[0-9]{4,}|None)/);
      assert.equal(commands, COMMANDS.toString("hex").toUpperCase().replace(/(..)(?!$)/g, "$1 "));
      assert.deepEqual([ispeed, ospeed], [String(baud), String(baud)]);
      const { status, out, err } = await host;
      assert.equal(status, 0, err);
      assert.deepEqual(out.split("\n").slice(0, -1), lines);
    } finally {
      unit.stdin.end();
    }
  }
  rmSync(work, { recursive: true });
});

test("reports a serial port that cannot be opened", { skip }, async () => {
  const { status, out, err } = await run(example, ["--device", "/nonexistent/tty"]).done;
  assert.equal(status, 1);
  assert.equal(out, "");
  assert.match(err, /^host_loop: .*\/nonexistent\/tty.*\n$/);
});
