#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// A complete host loop over a real link, in Node: sends a set-angle and a
// zoom command to the unit, then reads its telemetry and prints every frame
// that arrives, in stream order, as `kind HEX`. Last, on standard error, it
// says how many frames of each kind it printed, and what its stream dropped
// from all it read:
//
//   host_loop: 289 frames received: 273 state, 14 target, 2 reply
//   host_loop: bad checksums: 14 state, 0 target, 0 reply; long replies: 0; bytes in no frame: 520
//
//   node host_loop.mjs [--frames N] [--idle SECONDS] --device DEV [--baud N]
//   node host_loop.mjs [--frames N] [--idle SECONDS] --udp [HOST:]PORT
//
// It takes the command line of host_loop.c, word for word (`--help`). A
// serial port goes through the serialport package, a UDP link through
// node:dgram. The command line is checked, and the help printed, before
// either package is loaded, so a missing one is reported only where needed.
import { createSocket } from "node:dgram";
import { isIP } from "node:net";
import { lookup } from "node:dns/promises";
import { basename } from "node:path";
import { fileURLToPath } from "node:url";

const NAME = basename(fileURLToPath(import.meta.url));
// host_loop.c's help, the same text with this program's name.
const USAGE = `usage: ${NAME} [--frames N] [--idle SECONDS] --device DEV [--baud N]
       ${NAME} [--frames N] [--idle SECONDS] --udp [HOST:]PORT
`;
const HELP = `Sends a set-angle and a zoom command to the unit, then prints every frame of
its telemetry, one line each; last, on standard error, how many frames of
each kind came.
  --device DEV      a serial port, raw 8N1: /dev/ttyUSB0 on Linux, COM3 on Windows
  --baud N          its speed: 9600, 19200, 38400, 57600, 115200 (default),
                    230400, 460800, 921600
  --udp [HOST:]PORT a UDP peer (HOST 127.0.0.1 unless given, [::1] for IPv6);
                    telemetry comes back to the port the commands left from
  --frames N        stop after exactly N frames, 1 to 1000000000 (default: run
                    until the link is idle)
  --idle SECONDS    stop after that long without bytes, above 0 and up to 86400
                    (default 2)
  -h, --help        print this help
Options take their value as --name VALUE or --name=VALUE; -- ends them. The
older forms \`serial DEV [BAUD]\` and \`udp HOST PORT\` are still taken.
Exit status: 0 done, 1 the link failed or fewer than N frames came, 2 a bad
command line.
`;
const RATES = [9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600];
const RATE_TEXT = RATES.join(", ");

class UsageError extends Error {}

function usage(problem) {
  throw new UsageError(problem);
}

/** A decimal number from low to high, nothing before or after it. */
function wholeNumber(text, low, high) {
  if (!/^[0-9]+$/.test(text)) return null;
  const value = Number(text);
  return value >= low && value <= high ? value : null;
}

/** Seconds above 0 up to a day, in digits and a decimal point only. */
function seconds(text) {
  if (!/^([0-9]+\.?[0-9]*|\.[0-9]+)$/.test(text)) return null;
  const value = Number(text);
  return value > 0 && value <= 86400 ? value : null;
}

function baud(text, name) {
  const rate = wholeNumber(text, 1, 921600);
  if (!RATES.includes(rate)) usage(`${name} '${text}' is not one of ${RATE_TEXT}`);
  return rate;
}

function port(text) {
  if (text === "") usage("the UDP port is missing: --udp [HOST:]PORT");
  if (wholeNumber(text, 1, 65535) === null) usage(`port ${text} is out of range 1..65535`);
  return Number(text);
}

/** "5000", "192.0.2.10:5000", "[::1]:5000" into host and port. */
function splitUdp(text) {
  if (text === "") usage("--udp needs [HOST:]PORT, not an empty string");
  const colon = text.lastIndexOf(":");
  if (colon < 0) return ["127.0.0.1", port(text)];
  let host = text.slice(0, colon);
  if (host.length >= 2 && host.startsWith("[") && host.endsWith("]")) host = host.slice(1, -1);
  if (host === "") usage("--udp HOST:PORT has no HOST before the colon");
  return [host, port(text.slice(colon + 1))];
}

/** host_loop.c's command line, checked as it checks it. */
function parseArguments(argv) {
  const options = { frames: null, idle: 2, device: null, baud: 115200, host: "", port: 0 };
  const positional = [];
  let udp = null;
  let gaveBaud = false;
  let ended = false;
  for (let at = 0; at < argv.length; ) {
    const arg = argv[at++];
    if (ended || !arg.startsWith("-") || arg === "-") {
      if (positional.length === 4) usage(`too many arguments, from ${arg}`);
      positional.push(arg);
      continue;
    }
    if (arg === "--") {
      ended = true;
      continue;
    }
    if (arg === "--help" || arg === "-h") return { help: true };
    const equals = arg.indexOf("=");
    const name = equals < 0 ? arg : arg.slice(0, equals);
    if (!["--frames", "--idle", "--baud", "--device", "--udp"].includes(name)) usage(`unknown option ${arg}`);
    let value = arg.slice(equals + 1);
    if (equals < 0) {
      if (at === argv.length) usage(`${arg} needs a value`);
      value = argv[at++];
    }
    if (name === "--frames") {
      options.frames = wholeNumber(value, 1, 1000000000);
      if (options.frames === null) usage(`--frames takes a whole number from 1 to 1000000000, not ${value}`);
    } else if (name === "--idle") {
      options.idle = seconds(value);
      if (options.idle === null) usage(`--idle takes a number of seconds above 0 and up to 86400, not ${value}`);
    } else if (name === "--baud") {
      options.baud = baud(value, "--baud");
      gaveBaud = true;
    } else if (name === "--device") {
      if (value === "") usage("--device needs the path of a serial device, not an empty string");
      options.device = value;
    } else {
      udp = value;
    }
  }
  if (gaveBaud && options.device === null) usage("--baud sets the speed of a serial device; give --device too");
  if ((options.device !== null) + (udp !== null) + (positional.length > 0) !== 1) {
    usage("give one link: --device DEV or --udp [HOST:]PORT");
  }
  if (udp !== null) {
    [options.host, options.port] = splitUdp(udp);
  } else if (positional.length > 0) {
    if (positional[0] === "serial" && positional.length >= 2 && positional.length <= 3) {
      options.device = positional[1];
      if (positional.length === 3) options.baud = baud(positional[2], "BAUD");
    } else if (positional[0] === "udp" && positional.length === 3) {
      options.host = positional[1];
      options.port = port(positional[2]);
    } else {
      usage(`a link is --device DEV or --udp [HOST:]PORT, not ${positional[0]}`);
    }
  }
  return options;
}

/** A package the example needs, or an exit that says how to get it. */
async function required(name, how) {
  try {
    return await import(name);
  } catch (error) {
    if (error?.code !== "ERR_MODULE_NOT_FOUND" || !String(error.message).includes(`'${name}'`)) throw error;
    process.stderr.write(`host_loop: the ${name} package cannot be imported; ${how}\n`);
    process.exit(1);
  }
}

/**
 * A queue of what the link delivers: receive() resolves with the next bytes,
 * or with null once `idle` seconds have passed without any, or the link has
 * closed.
 */
class Inbox {
  #chunks = [];
  #waiting = null;
  #ended = false;
  error = null;

  push(bytes) {
    if (this.#waiting) {
      const resolve = this.#waiting;
      this.#waiting = null;
      resolve(bytes);
    } else {
      this.#chunks.push(bytes);
    }
  }

  end(error = null) {
    this.error ??= error;
    this.#ended = true;
    if (this.#waiting) this.push(null);
  }

  receive(idle) {
    if (this.#chunks.length > 0) return Promise.resolve(this.#chunks.shift());
    if (this.#ended) return Promise.resolve(null);
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.#waiting = null;
        resolve(null);
      }, idle * 1000);
      this.#waiting = (bytes) => {
        clearTimeout(timer);
        resolve(bytes);
      };
    });
  }
}

async function serialLink(options) {
  const { SerialPort } = await required(
    "serialport",
    "install it beside this example (npm install serialport) or run the example over --udp",
  );
  const inbox = new Inbox();
  const port = await new Promise((resolve, reject) => {
    // Raw 8N1 with no flow control: the package's defaults.
    const opened = new SerialPort({ path: options.device, baudRate: options.baud }, (error) =>
      error ? reject(error) : resolve(opened),
    );
  });
  port.on("data", (bytes) => inbox.push(bytes));
  port.on("error", (error) => inbox.end(error));
  port.on("close", () => inbox.end());
  return {
    inbox,
    send: (bytes) => new Promise((resolve, reject) => port.write(bytes, (error) => (error ? reject(error) : port.drain(resolve)))),
    close: () => new Promise((resolve) => (port.isOpen ? port.close(() => resolve()) : resolve())),
  };
}

async function udpLink(options) {
  const address = isIP(options.host) ? options.host : (await lookup(options.host)).address;
  const socket = createSocket(isIP(address) === 6 ? "udp6" : "udp4");
  const inbox = new Inbox();
  // An empty datagram carries nothing; the next one may.
  socket.on("message", (bytes) => bytes.length > 0 && inbox.push(bytes));
  socket.on("error", (error) => inbox.end(error));
  // Connected, so that send and receive talk to the unit alone.
  await new Promise((resolve, reject) => {
    socket.once("error", reject);
    socket.connect(options.port, address, () => {
      socket.off("error", reject);
      resolve();
    });
  });
  return {
    inbox,
    // One command, one datagram.
    send: (bytes) => new Promise((resolve, reject) => socket.send(bytes, (error) => (error ? reject(error) : resolve()))),
    close: () => new Promise((resolve) => socket.close(resolve)),
  };
}

function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
}

async function main(argv) {
  let options;
  try {
    options = parseArguments(argv);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`host_loop: ${error.message}\n${USAGE}${NAME} --help tells more.\n`);
    return 2;
  }
  if (options.help) {
    process.stdout.write(USAGE + HELP);
    return 0;
  }
  const qel = await required("norvak-qel", "install the package: npm install norvak-qel-VERSION.tgz");
  await qel.init();
  let link;
  try {
    link = await (options.device !== null ? serialLink(options) : udpLink(options));
  } catch (error) {
    process.stderr.write(`host_loop: ${error.message}\n`);
    return 1;
  }
  const printed = { state: 0, target: 0, reply: 0 };
  const total = () => printed.state + printed.target + printed.reply;
  let counts;
  try {
    // Point the turret at 45.00 degrees of pitch and -90.00 of yaw, then
    // zoom in at half speed. An argument out of range would throw here,
    // before anything is sent.
    await link.send(qel.setAngle(4500, -9000));
    await link.send(qel.zoomUp(50));
    // State, target and reply frames from one stream, as they complete.
    const telemetry = new qel.TelemetryStream({ replies: true });
    try {
      while (options.frames === null || total() < options.frames) {
        const bytes = await link.inbox.receive(options.idle);
        if (bytes === null) break;
        let frames = telemetry.feed(bytes);
        if (options.frames !== null) frames = frames.slice(0, options.frames - total());
        process.stdout.write(frames.map((frame) => `${frame.kind} ${hex(frame.data)}\n`).join(""));
        for (const frame of frames) printed[frame.kind] += 1;
      }
      counts = telemetry.counts;
    } finally {
      telemetry.close();
    }
    if (link.inbox.error) throw link.inbox.error;
  } catch (error) {
    process.stderr.write(`host_loop: ${error.message}\n`);
    return 1;
  } finally {
    await link.close();
  }
  const received = total();
  process.stderr.write(
    `host_loop: ${received} ${received === 1 ? "frame" : "frames"} received: ` +
      `${printed.state} state, ${printed.target} target, ${printed.reply} reply\n` +
      `host_loop: bad checksums: ${counts.badState} state, ${counts.badTarget} target, ` +
      `${counts.badReply} reply; long replies: ${counts.longReplies}; bytes in no frame: ${counts.unframed}\n`,
  );
  return options.frames === null || received >= options.frames ? 0 : 1;
}

process.exitCode = await main(process.argv.slice(2));
