// SPDX-License-Identifier: MIT
// The same package in headless Chromium: served over loopback, a page imports
// index.js with no bundler, init() fetches the module from beside it, and
// the page writes what it built and decoded into its body.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { join, normalize } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { golden, hex, packageDir, toHex } from "./shared.js";

const page = `<!doctype html><meta charset="utf-8"><body>running<script type="module">
import * as qel from "./index.js";
try {
  await qel.init();
  const stream = new qel.TelemetryStream({ replies: true });
  const frames = stream.feed(new Uint8Array(${JSON.stringify([...hex(golden.frames.state_zero_data.bytes), ...hex(golden.frames.reply_33_010203.bytes)])}));
  let range = "";
  try { qel.setAngle(9001, 0); } catch (e) { range = e.constructor.name + ": " + e.message; }
  document.body.textContent = JSON.stringify({ zoom: [...qel.zoomUp(50)], frames: frames.map((f) => [f.kind, f.offset, f.reply ?? null]), counts: stream.counts, range });
} catch (e) { document.body.textContent = "failed: " + e; }
</script>`;

const types = { ".js": "text/javascript", ".wasm": "application/wasm", ".html": "text/html" };

test("Chromium runs the package from beside itself", async () => {
  const server = createServer(async (request, response) => {
    if (request.url === "/test.html") return response.end(page);
    try {
      const file = normalize(join(packageDir, new URL(request.url, "http://x").pathname));
      const body = await readFile(file);
      response.writeHead(200, { "content-type": types[file.slice(file.lastIndexOf("."))] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  try {
    const args = ["--headless", "--disable-gpu", "--virtual-time-budget=10000", "--dump-dom"];
    if (process.getuid?.() === 0) args.push("--no-sandbox");
    const { stdout } = await promisify(execFile)(process.env.NORVAK_QEL_CHROMIUM, [...args, `http://127.0.0.1:${server.address().port}/test.html`], { timeout: 60000 });
    const body = stdout.match(/<body>([\s\S]*?)(<script|<\/body>)/)[1].replace(/&quot;/g, '"').replace(/&amp;/g, "&");
    const result = JSON.parse(body);
    assert.equal(toHex(result.zoom), toHex(hex(golden.commands.find((c) => c.name === "zoom_up_50").bytes)));
    assert.deepEqual(result.frames, [["state", 0, null], ["reply", 32, 0x33]]);
    assert.equal(result.counts.bytes, 40);
    assert.equal(result.range, "RangeError: pitch = 9001 is outside the accepted range -9000 to 9000");
  } finally {
    server.close();
  }
});
