// SPDX-License-Identifier: MIT
// The Node example over UDP: the test plays the unit on a loopback socket
// with node:dgram, checks the two commands and answers with telemetry that
// the example must print frame by frame; and its command line against
// host_loop.c's, case by case.
import assert from "node:assert/strict";
import { createSocket } from "node:dgram";
import { once } from "node:events";
import { mkdtempSync, rmSync, copyFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { COMMANDS, example, pieces, run, summary, telemetry } from "./node_host_loop.js";

async function unit() {
  const socket = createSocket("udp4");
  const datagrams = [];
  let wake = null;
  socket.on("message", (data, from) => {
    datagrams.push([data, from]);
    wake?.();
  });
  socket.bind(0, "127.0.0.1");
  await once(socket, "listening");
  return {
    socket,
    port: String(socket.address().port),
    /** The next datagram and where it came from, within 20 s. */
    async next() {
      const until = Date.now() + 20000;
      while (datagrams.length === 0) {
        assert.ok(Date.now() < until, "no datagram came");
        await new Promise((resolve) => {
          wake = resolve;
          setTimeout(resolve, 100);
        });
      }
      return datagrams.shift();
    },
    async commands() {
      const [first, host] = await this.next();
      const [second] = await this.next();
      assert.equal(first.length, 16, "each command is one datagram");
      return { bytes: Buffer.concat([first, second]), host };
    },
    send(data, host) {
      return new Promise((resolve) => socket.send(data, host.port, host.address, resolve));
    },
  };
}

// Each link as the example takes it, its stream and how it is sent.
const links = [
  { name: "udp HOST PORT, in pieces", link: (p) => ["udp", "127.0.0.1", p], frames: 120, seed: 31, cut: true },
  { name: "--udp HOST:PORT, one datagram", link: (p) => ["--udp", `127.0.0.1:${p}`], frames: 5, seed: 34 },
  { name: "--udp=PORT", link: (p) => [`--udp=${p}`], frames: 5, seed: 35 },
  { name: "--udp [HOST]:PORT", link: (p) => ["--udp", `[127.0.0.1]:${p}`], frames: 5, seed: 36 },
  { name: "-- udp HOST PORT", link: (p) => ["--", "udp", "127.0.0.1", p], frames: 5, seed: 37 },
  { name: "empty datagrams between pieces", link: (p) => ["--udp", p], frames: 40, seed: 38, cut: true, empty: true },
  // 65,507 bytes, the most a datagram carries over IPv4, come whole out of
  // one read.
  { name: "the largest datagrams", link: (p) => ["--udp", p], frames: 2600, seed: 39, largest: true },
];

for (const { name, link, frames, seed, cut, empty, largest } of links) {
  test(`talks to the unit over ${name}`, async () => {
    const { stream, lines } = telemetry(frames, seed);
    const peer = await unit();
    try {
      const { done } = run(example, ["--frames", String(lines.length), "--idle", "10", ...link(peer.port)]);
      const { bytes, host } = await peer.commands();
      assert.deepEqual(bytes, COMMANDS);
      if (empty) await peer.send(Buffer.alloc(0), host);
      const parts = largest ? [stream.subarray(0, 65507), stream.subarray(65507)] : cut ? [...pieces(stream)] : [stream];
      if (largest) assert.ok(stream.length > 65507 && stream.length <= 2 * 65507);
      for (const part of parts) {
        await peer.send(part, host);
        if (empty) await peer.send(Buffer.alloc(0), host);
      }
      const { status, out, err } = await done;
      assert.equal(status, 0, err);
      assert.deepEqual(out.split("\n").slice(0, -1), lines);
      assert.ok(err.startsWith(`host_loop: ${lines.length} ${lines.length === 1 ? "frame" : "frames"} received`), err);
      assert.equal(err, summary(lines, stream));
    } finally {
      peer.socket.close();
    }
  });
}

test("stops after exactly the frames asked for, and fails when fewer come", async () => {
  const { stream, lines } = telemetry(40, 33);
  for (const [asked, expected] of [[1, 0], [10, 0], [40, 0], [41, 1]]) {
    const peer = await unit();
    try {
      const { done } = run(example, ["--frames", String(asked), "--idle", "1", "--udp", peer.port]);
      const { host } = await peer.commands();
      await peer.send(stream, host); // one datagram: the count stops mid-read
      const { status, out, err } = await done;
      assert.equal(status, expected, err);
      assert.deepEqual(out.split("\n").slice(0, -1), lines.slice(0, asked));
      const got = Math.min(asked, lines.length);
      assert.match(err, new RegExp(`host_loop: ${got} frames? received`));
      // The one datagram was read whole: the decoder counted all of it.
      assert.equal(err, summary(lines, stream, got));
    } finally {
      peer.socket.close();
    }
  }
});

// Outside its folder the example finds neither package, and says how to get
// each one where it needs it: the command line is checked without them.
test("says how to get the packages when they cannot be imported", async () => {
  const alone = mkdtempSync(join(tmpdir(), "host-loop-"));
  try {
    const copy = join(alone, "host_loop.mjs");
    copyFileSync(example, copy);
    const usage = await run(copy, ["--udp", "99999"]).done;
    assert.equal(usage.status, 2);
    const missing = await run(copy, ["--udp", "5000"]).done;
    assert.equal(missing.status, 1);
    assert.equal(missing.out, "");
    assert.match(missing.err, /^host_loop: the norvak-qel package cannot be imported; install the package: npm install norvak-qel-VERSION\.tgz\n$/);
  } finally {
    rmSync(alone, { recursive: true });
  }
});

const NO_DEVICE = "/nonexistent/tty";
// The same command lines, and the same words for what is wrong with them, as
// host_loop.c: each refused with 2 and the same text, or with --help the
// same help, the program's name aside.
const commandLines = [
  ["--help"], ["-h"], ["--frames", "2", "--help"], [],
  ["--frames", "0", "--udp", "5000"], ["--frames", "1000000001", "--udp", "5000"],
  ["--frames", "+3", "--udp", "5000"], ["--frames", " 3", "--udp", "5000"],
  ["--frames=", "--udp", "5000"], ["--frames"],
  ["--idle", "0", "--udp", "5000"], ["--idle", "86401", "--udp", "5000"],
  ["--idle", "1e3", "--udp", "5000"], ["--idle", "2 ", "--udp", "5000"],
  ["--idle", "inf", "--udp", "5000"], ["--idle", ".", "--udp", "5000"], ["--idle", "1.2.3", "--udp", "5000"],
  ["--baud", "9600", "--udp", "5000"],
  ["--device", NO_DEVICE, "--baud", "4800"], ["--device", NO_DEVICE, "--baud", "115201"],
  ["--device", ""], ["--device", NO_DEVICE, "--udp", "5000"],
  ["--udp", ""], ["--udp", "99999"], ["--udp", "127.0.0.1:0"], ["--udp", "127.0.0.1:"],
  ["--udp", ":5000"], ["--udp", "[]:5000"], ["--udp", "127.0.0.1:http"],
  ["udp", "127.0.0.1", "99999"], ["udp", "127.0.0.1", "65536"], ["udp", "127.0.0.1"],
  ["serial", NO_DEVICE, "4800"], ["serial", NO_DEVICE, "9600", "extra"],
  ["tcp", "127.0.0.1", "5000"], ["--verbose", "--udp", "5000"], ["--dev", NO_DEVICE],
  ["--", "--device", NO_DEVICE],
];

test("takes the command line of the C example", async () => {
  const name = "host_loop.mjs";
  const results = await Promise.all(
    commandLines.map(async (args) => [
      args,
      await run(example, args).done,
      await run(process.env.NORVAK_QEL_HOST_LOOP, args, { node: false }).done,
    ]),
  );
  for (const [args, ours, theirs] of results) {
    const what = JSON.stringify(args);
    assert.equal(ours.status, theirs.status, `${what}: ${ours.err}`);
    assert.ok([0, 2].includes(ours.status), what);
    assert.equal(ours.out.replaceAll(name, "host_loop"), theirs.out, what);
    assert.equal(ours.err.replaceAll(name, "host_loop"), theirs.err, what);
    assert.equal(ours.out !== "", ours.status === 0, what);
  }
});
