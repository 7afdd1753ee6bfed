// SPDX-License-Identifier: MIT
// Throughput of the npm package's TelemetryStream({ replies: true }).feed()
// in Node on a capture file, in reads of a given size; best of --repeat.
//
//   node bench/bench_javascript.mjs PACKAGE_DIR CAPTURE [READ_BYTES] [REPEAT]
//
// bench/bench_javascript.py runs it beside the Python package and the native
// library on the same capture.
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const [packageDir, file, readBytes = "4096", repeat = "5"] = process.argv.slice(2);
const qel = await import(pathToFileURL(join(resolve(packageDir), "index.js")).href);
await qel.init();
const data = readFileSync(file);
const chunk = Number(readBytes);
let best = Infinity;
let frames = 0;
for (let run = 0; run < Number(repeat); run++) {
  const stream = new qel.TelemetryStream({ replies: true });
  const began = process.hrtime.bigint();
  frames = 0;
  for (let at = 0; at < data.length; at += chunk) frames += stream.feed(data.subarray(at, at + chunk)).length;
  best = Math.min(best, Number(process.hrtime.bigint() - began) / 1e9);
  stream.close();
}
console.log(JSON.stringify({ seconds: best, frames, node: process.version }));
