// SPDX-License-Identifier: MIT
// How long the capture viewer takes to open a large pcapng in headless
// Chromium, and the renderer's peak memory while it does: the file is the
// shared sample stream, repeated to --megabytes, in packets of 4096 bytes.
//
//   node bench/bench_viewer.mjs BUILD_DIR [--megabytes 100] [--repeat 3]
//
// BUILD_DIR is the wasm preset's build (build/wasm): its staged viewer,
// package and native sample stream generator. Chromium comes from
// NORVAK_QEL_CHROMIUM or PATH. Peak memory is VmHWM of the renderer
// processes (Linux), the page's JS heap from the DevTools protocol.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { parseArgs } from "node:util";
import { launch } from "../web/tests/browser.js";

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: { megabytes: { type: "string", default: "100" }, repeat: { type: "string", default: "3" } },
});
const build = resolve(positionals[0] ?? "build/wasm");
const capture = await import(pathToFileURL(join(build, "javascript/package/capture.js")).href);
const work = mkdtempSync(join(tmpdir(), "norvak-qel-bench-viewer-"));

// The highest VmHWM of the renderer processes among Chromium's descendants.
function renderersPeak(root) {
  const parents = new Map();
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      parents.set(Number(pid), Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/^PPid:\s+(\d+)/m)[1]));
    } catch {
      // gone meanwhile
    }
  }
  const descends = (pid) => pid === root || (parents.has(pid) && pid > 1 && descends(parents.get(pid)));
  let peak = 0;
  for (const pid of parents.keys()) {
    try {
      if (!descends(pid) || !readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer")) continue;
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      peak = Math.max(peak, Number(status.match(/^VmHWM:\s+(\d+) kB/m)[1]) * 1024);
    } catch {
      // gone meanwhile
    }
  }
  return peak;
}

try {
  const sample = join(work, "sample.bin");
  execFileSync(join(build, "javascript/native/tests/support/sample_stream"), [sample, join(work, "sample.frames"), "200000"]);
  const unit = readFileSync(sample);
  const target = Number(values.megabytes) * 1e6;
  const records = [];
  let size = 0;
  for (let n = 0; size < target; n++) {
    for (let at = 0; at < unit.length && size < target; at += 4096) {
      const data = unit.subarray(at, at + 4096);
      records.push({ timestamp: 1700000000 + records.length * 0.01, direction: "inbound", data });
      size += data.length;
    }
  }
  const file = join(work, "large.pcapng");
  writeFileSync(file, capture.write(records));
  const bytes = readFileSync(file).length;
  const page = pathToFileURL(join(build, "web/site/index.html")).href;
  let best = Infinity;
  let peak = 0;
  let heap = 0;
  let frames = 0;
  for (let run = 0; run < Number(values.repeat); run++) {
    const browser = await launch(process.env.NORVAK_QEL_CHROMIUM ?? "chromium");
    try {
      await browser.open(page);
      const began = performance.now();
      await browser.choose("#file", [file]);
      for (;;) {
        if ((await browser.evaluate("document.body.dataset.state")) === "done") break;
        peak = Math.max(peak, renderersPeak(browser.pid));
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      best = Math.min(best, (performance.now() - began) / 1000);
      peak = Math.max(peak, renderersPeak(browser.pid));
      heap = Math.max(heap, (await browser.page("Runtime.getHeapUsage")).usedSize);
      frames = await browser.evaluate("viewer.rowCount");
      if (browser.errors.length) throw new Error(browser.errors.join("\n"));
    } finally {
      await browser.close();
    }
  }
  console.log(`capture: ${(bytes / 1e6).toFixed(1)} MB pcapng, ${records.length} packets, best of ${values.repeat}`);
  console.log(`open, read and decode: ${best.toFixed(2)} s (${(bytes / 1e6 / best).toFixed(0)} MB/s)`);
  console.log(`renderer peak resident memory: ${(peak / 1e6).toFixed(0)} MB; JS heap after: ${(heap / 1e6).toFixed(0)} MB`);
  console.log(`rows in the table: ${frames}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
