// SPDX-License-Identifier: MIT
// The capture viewer, installed, in headless Chromium: it opens a pcapng of
// the shared sample stream and shows the counts, rates and rows the library
// finds in it; shows damage and says where a capture is cut short; says
// clearly when a file is not a capture; scrolls 100,000 frames with a few
// dozen rows in the page; works opened from the file system; and shows a
// serial port live through a stand-in for Web Serial's port object, which
// headless Chromium cannot give. No step may log a console error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";
import { golden, hex, loadCapture, loadPackage, toHex } from "../../javascript/tests/shared.js";
import { launch } from "./browser.js";

const qel = await loadPackage();
await qel.init();
const capture = await loadCapture();
const site = join(process.env.NORVAK_QEL_INSTALLED, "share/norvak-qel/web");
const work = mkdtempSync(join(tmpdir(), "norvak-qel-viewer-"));

/** The shared sample stream of `frames` frames, and its manifest's frames. */
function sample(frames) {
  const stream = join(work, `sample-${frames}.bin`);
  const manifest = join(work, `sample-${frames}.frames`);
  execFileSync(process.env.NORVAK_QEL_SAMPLE_STREAM, [stream, manifest, String(frames)]);
  const listed = readFileSync(manifest, "utf8").trim().split("\n").map((line) => {
    const [offset, kind, ...bytes] = line.split(" ");
    return { offset: Number(offset), kind, data: bytes.join("").toLowerCase() };
  });
  return { bytes: readFileSync(stream), listed };
}

/** What the library finds in the records: the inbound ones decoded as one
 * stream, the outbound ones as a stream of commands. */
function decoded(records) {
  const stream = new qel.TelemetryStream({ replies: true });
  const commands = new qel.CommandStream();
  const rows = [];
  let departing = 0;
  for (const record of records) {
    if (record.direction === "outbound") {
      for (const frame of commands.feed(record.data)) {
        rows.push({ time: record.timestamp, direction: "to unit", kind: "command", words: String(frame.description), data: toHex(frame.data) });
        if (!frame.description.valid) departing += 1;
      }
      continue;
    }
    for (const frame of stream.feed(record.data)) rows.push({ time: record.timestamp, direction: "from unit", kind: frame.kind, words: "", data: toHex(frame.data), offset: frame.offset });
  }
  const { counts } = stream;
  const host = { ...commands.counts, departing, sent: records.filter((r) => r.direction === "outbound").length };
  stream.close();
  commands.close();
  return { rows, counts, host };
}

// The sample as a recorded link: the zoom command sent, then the unit's
// bytes in reads of 17 to 216 bytes, 20 reads a second.
const zoom = hex(golden.commands.find((c) => c.name === "zoom_up_50").bytes);
const shared = sample(400);
const records = [{ timestamp: 1700000000.125, direction: "outbound", data: zoom }];
for (let at = 0, n = 0; at < shared.bytes.length; n++) {
  const size = 17 + ((n * 37) % 200);
  records.push({ timestamp: 1700000000.25 + n * 0.05, direction: "inbound", data: shared.bytes.subarray(at, at + size) });
  at += size;
}
const pcapng = capture.write(records);
const expected = decoded(records);
const files = {
  "sample.pcapng": pcapng,
  // Cut within the last packet's block.
  "truncated.pcapng": pcapng.subarray(0, pcapng.length - 10),
  "notes.txt": Buffer.from("These are the notes of a flight, not a capture.\n".repeat(20)),
  // The same packets on an interface of link type 1, Ethernet.
  "ethernet.pcapng": (() => {
    const copy = Uint8Array.from(pcapng);
    const shb = new DataView(copy.buffer).getUint32(4, true);
    copy[shb + 8] = 1;
    return copy;
  })(),
};
for (const [name, bytes] of Object.entries(files)) writeFileSync(join(work, name), bytes);

let browser;
let server;
let origin;
before(async () => {
  // Loopback only: the page and the files beside it.
  server = createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://x").pathname.slice(1));
    const types = { html: "text/html", js: "text/javascript", css: "text/css" };
    for (const dir of [work, site]) {
      if (!/^[\w.-]+$/.test(name)) break;
      try {
        const body = readFileSync(join(dir, name));
        response.writeHead(200, { "content-type": types[name.split(".").pop()] ?? "application/octet-stream" });
        return response.end(body);
      } catch {
        // not in this folder
      }
    }
    response.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launch();
});
after(async () => {
  await browser?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

/** The page's counts table, { kind: [valid, damaged] }, and its message. */
async function shown() {
  return browser.evaluate(`({
    state: document.body.dataset.state,
    message: document.getElementById("message").textContent,
    error: document.getElementById("message").className === "error",
    counts: Object.fromEntries([...document.querySelectorAll("#counts tbody tr")].map((row) =>
      [row.dataset.kind, [...row.cells].slice(1).map((c) => c.textContent === "" ? null : Number(c.textContent.replaceAll(",", "")))])),
    bad: [...document.querySelectorAll("#counts td.bad")].map((c) => c.parentElement.dataset.kind),
    rows: [...document.querySelectorAll("#rows .row")].map((row) => [...row.children].map((c) => c.textContent)),
  })`);
}

function countsOf(counts, host = { commands: 0, badCommands: 0, departing: 0, unframed: 0, sent: 0 }) {
  return {
    state: [counts.state, counts.badState],
    target: [counts.target, counts.badTarget],
    reply: [counts.reply, counts.badReply + counts.longReplies],
    all: [counts.state + counts.target + counts.reply, counts.badState + counts.badTarget + counts.badReply + counts.longReplies],
    other: [counts.unframed, null],
    command: [host.commands, host.badCommands],
    departing: [host.departing, null],
    stray: [host.unframed, null],
    sent: [host.sent, null],
  };
}

const spaced = (data) => data.toUpperCase().replace(/(..)(?!$)/g, "$1 ");
function rowText(row, i, first) {
  return [String(i + 1), (row.time - first).toFixed(6), row.direction, row.kind, row.words, spaced(row.data)];
}

async function openNamed(name) {
  await browser.open(`${origin}/index.html?capture=${name}`);
  await browser.until("['done', 'error'].includes(document.body.dataset.state)");
  return shown();
}

test("the shared sample: the library's counts, rates and first rows, damage marked", async () => {
  // The sample is what the library finds in it.
  assert.deepEqual(expected.rows.filter((r) => r.direction === "from unit").map((r) => ({ offset: r.offset, kind: r.kind, data: r.data })), shared.listed);
  browser.errors.length = 0;
  const page = await openNamed("sample.pcapng");
  assert.equal(page.state, "done", page.message);
  assert.deepEqual(page.counts, countsOf(expected.counts, expected.host));
  // The sample holds damaged frames: their counts stand out.
  assert.ok(expected.counts.badState + expected.counts.badTarget + expected.counts.badReply > 0);
  assert.ok(page.bad.includes("all"));
  assert.match(page.message, new RegExp(`${expected.rows.length - 1} frames .* damaged`));
  const first = records[0].timestamp;
  assert.ok(page.rows.length >= 10 && page.rows.length < 40, `${page.rows.length} rows in the page`);
  assert.deepEqual(page.rows, expected.rows.slice(0, page.rows.length).map((row, i) => rowText(row, i, first)));
  // The time line's figures are capture.rates()'s, and each kind is drawn.
  assert.deepEqual(await browser.evaluate("viewer.rates()"), capture.rates(capture.read(pcapng)));
  const drawn = await browser.evaluate(`(() => {
    const canvas = document.getElementById("timeline");
    const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    const seen = new Set();
    for (let i = 0; i < pixels.length; i += 4) seen.add(pixels[i] + "," + pixels[i + 1] + "," + pixels[i + 2]);
    return ["31,119,180", "44,160,44", "148,103,189", "214,39,40"].map((colour) => seen.has(colour));
  })()`);
  assert.deepEqual(drawn, [true, true, true, true], "state, target, reply and damaged lines");
  writeFileSync(process.env.NORVAK_QEL_SCREENSHOT, await browser.screenshot());
  assert.deepEqual(browser.errors, []);
});

test("a capture cut short: the error names the block, and the frames before it are shown", async () => {
  browser.errors.length = 0;
  const page = await openNamed("truncated.pcapng");
  let error;
  try {
    [...capture.read(files["truncated.pcapng"], "truncated.pcapng")];
  } catch (thrown) {
    error = thrown;
  }
  assert.equal(page.state, "error");
  assert.ok(page.error);
  assert.ok(page.message.startsWith(`${error.message}. `), page.message);
  const before = decoded(records.slice(0, -1));
  assert.deepEqual(page.counts, countsOf(before.counts, before.host));
  assert.deepEqual(browser.errors, []);
});

// Both directions, as `qel record --to-unit` writes them: the host's records
// between the unit's, each with the rows the table must give it.
const badSum = qel.setAngle(100, 200);
badSum[15] ^= 0x01;
const strayByte = qel.turn(1, 2);
strayByte[12] = 7;
strayByte[15] = qel.checksum(strayByte.subarray(0, 15));
const hostSent = [
  [qel.zoomUp(50), [["command", "zoom-up 50", qel.zoomUp(50)]]],
  // Stray bytes, then a command cut off by the record's end...
  [Uint8Array.of(0x01, 0x02, ...badSum.subarray(0, 8)), [["damaged", "2 stray bytes", Uint8Array.of(1, 2)]]],
  // ...whose sum, once it ends, is wrong; a command behind it in the same
  // record, with a parameter byte its encoder leaves 0.
  [Uint8Array.of(...badSum.subarray(8), ...strayByte), [["damaged", "set-angle 100 200 (bad checksum)", badSum], ["command", "turn 1 2 (byte 12 not zero)", strayByte]]],
  [qel.switchVideo(1, 2), [["command", "switch-video 1 2", qel.switchVideo(1, 2)]]],
  // The capture ends within a command.
  [Uint8Array.of(0xeb, 0x90, 0x03), [["damaged", "3 bytes of a command cut short by the end", Uint8Array.of(0xeb, 0x90, 0x03)]]],
];
const small = sample(8);
const twoWay = [];
const twoWayRows = [];
{
  const unit = new qel.TelemetryStream({ replies: true });
  const pieces = 4;
  const size = Math.ceil(small.bytes.length / pieces);
  for (let n = 0; n < hostSent.length; n++) {
    const time = 1700000100 + n * 0.5;
    const [data, rows] = hostSent[n];
    twoWay.push({ timestamp: time, direction: "outbound", data });
    for (const [kind, words, bytes] of rows) twoWayRows.push({ time, direction: "to unit", kind, words, data: toHex(bytes) });
    if (n === hostSent.length - 1) break;
    const piece = small.bytes.subarray(n * size, (n + 1) * size);
    twoWay.push({ timestamp: time + 0.25, direction: "inbound", data: piece });
    for (const frame of unit.feed(piece)) twoWayRows.push({ time: time + 0.25, direction: "from unit", kind: frame.kind, words: "", data: toHex(frame.data) });
  }
  unit.close();
}
files["both.pcapng"] = capture.write(twoWay);
writeFileSync(join(work, "both.pcapng"), files["both.pcapng"]);

test("both directions: the host's commands in words, in time order with the unit's frames, damage counted", async () => {
  const library = decoded(twoWay);
  // The library's own reading of the host's bytes, which the page must count.
  assert.deepEqual(
    [library.host.commands, library.host.badCommands, library.host.departing, library.host.unframed, library.host.sent],
    [3, 1, 1, 18, 5],
  );
  browser.errors.length = 0;
  const page = await openNamed("both.pcapng");
  assert.equal(page.state, "done", page.message);
  assert.deepEqual(page.counts, countsOf(library.counts, library.host));
  assert.deepEqual(page.bad.filter((kind) => ["command", "departing", "stray", "sent"].includes(kind)).sort(), ["command", "departing", "stray"]);
  assert.match(page.message, /; 3 commands to the unit \(1 no encoder builds\), 1 damaged, 18 stray bytes, in 5 records sent/);
  assert.ok(twoWayRows.length <= 20, "every row in view");
  assert.deepEqual(page.rows, twoWayRows.map((row, i) => rowText(row, i, twoWay[0].timestamp)));
  // The commands' rows are the library's, in its order.
  assert.deepEqual(
    page.rows.filter((row) => row[3] === "command").map((row) => row[4]),
    library.rows.filter((row) => row.kind === "command").map((row) => row.words),
  );
  assert.deepEqual(browser.errors, []);
});

// Files that are not captures of the link, and words the message must hold.
const notCaptures = [
  ["notes.txt", /notes\.txt is not a capture of the link/],
  ["ethernet.pcapng", /link type 1 \(LINKTYPE_ETHERNET\)/],
  ["missing.pcapng", /missing\.pcapng: 404/],
];
for (const [name, words] of notCaptures) {
  test(`a clear message for ${name}`, async () => {
    browser.errors.length = 0;
    const page = await openNamed(name);
    assert.equal(page.state, "error");
    assert.ok(page.error);
    assert.match(page.message, words);
    assert.equal(page.counts.all[0], 0);
    // A missing file is a failed load, which Chromium logs itself.
    assert.deepEqual(browser.errors.filter((e) => !(name === "missing.pcapng" && / 404 /.test(e))), []);
  });
}

test("opened from the file system, the page reads a chosen file and refuses ?capture clearly", async () => {
  browser.errors.length = 0;
  const page = pathToFileURL(join(site, "index.html")).href;
  await browser.open(page);
  await browser.choose("#file", [join(work, "sample.pcapng")]);
  await browser.until("document.body.dataset.state === 'done'");
  assert.deepEqual((await shown()).counts, countsOf(expected.counts, expected.host));
  assert.deepEqual(browser.errors, []);
  await browser.open(`${page}?capture=sample.pcapng`);
  await browser.until("document.body.dataset.state === 'error'");
  assert.match((await shown()).message, /sample\.pcapng cannot be read; a page opened from a file may not read other files/);
});

test("100,000 frames scroll with a few dozen rows in the page", async () => {
  const big = sample(100000);
  const name = join(work, "big.bin");
  writeFileSync(name, big.bytes);
  const { rows } = decoded([{ timestamp: 0, direction: "inbound", data: big.bytes }]);
  assert.equal(rows.length, big.listed.length);
  browser.errors.length = 0;
  await browser.open(`${origin}/index.html`);
  await browser.choose("#file", [name]);
  await browser.until("document.body.dataset.state === 'done'");
  assert.equal(await browser.evaluate("viewer.rowCount"), rows.length);
  for (const at of [0.5, 1]) {
    await browser.evaluate(`(() => {
      const scroller = document.getElementById("scroller");
      scroller.scrollTop = ${at} * scroller.scrollHeight;
      return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    })()`);
    const page = await shown();
    assert.ok(page.rows.length > 10 && page.rows.length < 40, `${page.rows.length} rows in the page`);
    for (const row of page.rows) {
      const i = Number(row[0]) - 1;
      assert.deepEqual(row, rowText(rows[i], i, 0));
    }
    if (at === 1) assert.equal(page.rows.at(-1)[0], String(rows.length));
  }
  assert.deepEqual(browser.errors, []);
});

test("a serial port live, through a stand-in for Web Serial's port", async () => {
  browser.errors.length = 0;
  await browser.open(`${origin}/index.html`);
  const pieces = [];
  for (let at = 0, n = 0; at < shared.bytes.length; n++) {
    const size = 1 + ((n * 53) % 300);
    pieces.push(toHex(shared.bytes.subarray(at, at + size)));
    at += size;
  }
  // A port that delivers the sample and then ends, as an unplugged one does.
  const calls = await browser.evaluate(`(async () => {
    const calls = [];
    const bytes = (text) => Uint8Array.from(text.match(/../g) ?? [], (b) => parseInt(b, 16));
    const port = {
      async open(options) { calls.push(["open", options]); },
      readable: new ReadableStream({ start(controller) {
        for (const piece of ${JSON.stringify(pieces)}) controller.enqueue(bytes(piece));
        controller.close();
      } }),
      async close() { calls.push(["close"]); },
    };
    await viewer.connect(port, 57600);
    return calls;
  })()`);
  assert.deepEqual(calls, [["open", { baudRate: 57600, dataBits: 8, parity: "none", stopBits: 1, flowControl: "none" }], ["close"]]);
  const live = decoded([{ timestamp: 0, direction: "inbound", data: shared.bytes }]);
  const page = await shown();
  assert.deepEqual(page.counts, countsOf(live.counts));
  assert.equal(page.state, "done");
  assert.deepEqual(page.rows.map((row) => row.slice(2)), live.rows.slice(0, page.rows.length).map((row) => [row.direction, row.kind, row.words, spaced(row.data)]));
  // A port that never ends is closed by disconnect().
  const closed = await browser.evaluate(`(async () => {
    let closed = false;
    const port = { async open() {}, readable: new ReadableStream({ pull() { return new Promise(() => {}); } }), async close() { closed = true; } };
    const running = viewer.connect(port, 9600);
    await new Promise((resolve) => setTimeout(resolve, 50));
    const live = document.body.dataset.state;
    await viewer.disconnect();
    await running;
    return [live, closed, document.body.dataset.state];
  })()`);
  assert.deepEqual(closed, ["live", true, "done"]);
  assert.deepEqual(browser.errors, []);
});

test("the command fields show the words of what they build, checked by the package, and Send writes it to the port", async () => {
  browser.errors.length = 0;
  await browser.open(`${origin}/index.html`);
  // [encoder, first argument, second argument, the words shown, whether Send works]
  const steps = [
    ["set-angle", "9001", "-9000", /pitch.*-9000 to 9000/, false],
    ["set-angle", "4500", "-9000", "set-angle 4500 -9000", true],
    ["zoom-up", "1.5", "", /speed must be an integer/, false],
    ["zoom-up", "150", "", "zoom-up 100", true],
    ["turn", "5", "", /give the yaw speed/, false],
    ["const", "3", "", String(qel.describeCommand(qel.cmdConst(3))), true],
  ];
  const fill = (encoder, a, b) => `(() => {
    const set = (id, value) => { const field = document.getElementById(id); field.value = value; field.dispatchEvent(new Event("input")); };
    set("encoder", ${JSON.stringify(encoder)}); set("arg0", ${JSON.stringify(a)}); set("arg1", ${JSON.stringify(b)});
    return [document.getElementById("words").textContent, !document.getElementById("send-command").disabled];
  })()`;
  // Before a port is connected, the words show and nothing can be sent.
  assert.deepEqual(await browser.evaluate(fill("set-angle", "4500", "-9000")), ["set-angle 4500 -9000", false]);
  await browser.evaluate(`(() => {
    window.written = [];
    window.port = {
      async open() {},
      readable: new ReadableStream({ pull() { return new Promise(() => {}); } }),
      writable: new WritableStream({ write(chunk) { written.push(Array.from(chunk)); } }),
      async close() {},
    };
    window.running = viewer.connect(port, 115200);
  })()`);
  await browser.until("document.body.dataset.state === 'live'");
  const sent = [];
  for (const [encoder, a, b, words, sendable] of steps) {
    const [shownWords, enabled] = await browser.evaluate(fill(encoder, a, b));
    if (typeof words === "string") assert.equal(shownWords, words);
    else assert.match(shownWords, words);
    assert.equal(enabled, sendable, `${encoder} ${a} ${b}`);
    await browser.evaluate(`document.getElementById("send-command").click(), new Promise((resolve) => setTimeout(resolve, 20))`);
    if (sendable) sent.push(words);
  }
  const written = await browser.evaluate("written");
  assert.deepEqual(written.map((frame) => String(qel.describeCommand(Uint8Array.from(frame)))), sent);
  assert.deepEqual(written[0], Array.from(qel.setAngle(4500, -9000)));
  await browser.evaluate("viewer.disconnect().then(() => running)");
  const page = await shown();
  assert.deepEqual(page.rows.map((row) => row.slice(2, 5)), sent.map((words) => ["to unit", "command", words]));
  assert.deepEqual(page.counts.command, [sent.length, 0]);
  assert.equal(await browser.evaluate(`document.getElementById("send-command").disabled`), true);
  assert.deepEqual(browser.errors, []);
});
