// SPDX-License-Identifier: MIT
// The capture viewer: opens a capture of the link (pcapng or raw bytes) a
// piece at a time, decodes it with the norvak-qel package (NorvakQel, from
// norvak_qel.classic.js) and shows its counts per kind, its frame rates
// over time and a table of every frame; with Web Serial, the same views of
// a live port. Classic script, so that the page works opened from a file.
"use strict";
(() => {
  const qel = NorvakQel;
  const { capture } = qel;
  // Bytes read from the file at a time: what the page holds of it at once.
  const PIECE = 1 << 20;
  // The table keeps up to this many rows (some 50 MB); counts and rates
  // cover every frame however many there are.
  const MAX_ROWS = 1 << 20;
  const ROW_HEIGHT = 22;
  // Of the host's bytes in no command, the bytes a row keeps.
  const STRAY_BYTES = 64;
  // Row kinds: the unit's frames, the host's commands, and the host's bytes
  // in no command.
  const KINDS = ["state", "target", "reply", "command", "damaged"];
  const COMMAND = 3;
  const DAMAGED = 4;
  const COLOURS = { state: "#1f77b4", target: "#2ca02c", reply: "#9467bd", damaged: "#d62728" };
  const RENDER_EVERY_MS = 150;
  const SYNC = [0xeb, 0x90];
  const COMMAND_SIZE = qel.FRAME_SIZE;

  // The commands the page sends, by their `qel encode` word: the package's
  // encoder and its arguments' names.
  const ENCODERS = {
    "zoom-up": [qel.zoomUp, ["speed"]],
    "zoom-down": [qel.zoomDown, ["speed"]],
    "zoom-stop": [qel.zoomStop, []],
    turn: [qel.turn, ["pitch speed", "yaw speed"]],
    "turn-stop": [qel.turnStop, []],
    "set-angle": [qel.setAngle, ["pitch", "yaw"]],
    "track-point": [qel.trackPoint, ["x", "y"]],
    "gyro-drift": [qel.gyroDrift, ["drift"]],
    "switch-video": [qel.switchVideo, ["primary", "secondary"]],
    const: [qel.cmdConst, ["index"]],
  };

  const $ = (id) => document.getElementById(id);

  /** The table's rows, packed: a frame's time, kind and bytes in typed
   * arrays that grow by doubling; a damaged row's words, which its kept
   * bytes may not hold all of, by its index. */
  class Rows {
    length = 0;
    time = new Float64Array(1024);
    kind = new Uint8Array(1024);
    start = new Float64Array(1024);
    size = new Uint8Array(1024);
    bytes = new Uint8Array(1 << 16);
    used = 0;
    notes = new Map();

    static grown(array, needed) {
      if (needed <= array.length) return array;
      const bigger = new array.constructor(Math.max(needed, array.length * 2));
      bigger.set(array);
      return bigger;
    }

    push(time, kind, data, note) {
      if (this.length === MAX_ROWS) return false;
      const i = this.length++;
      if (note !== undefined) this.notes.set(i, note);
      this.time = Rows.grown(this.time, this.length);
      this.kind = Rows.grown(this.kind, this.length);
      this.start = Rows.grown(this.start, this.length);
      this.size = Rows.grown(this.size, this.length);
      this.bytes = Rows.grown(this.bytes, this.used + data.length);
      this.time[i] = time;
      this.kind[i] = kind;
      this.start[i] = this.used;
      this.size[i] = data.length;
      this.bytes.set(data, this.used);
      this.used += data.length;
      return true;
    }

    row(i) {
      const data = this.bytes.subarray(this.start[i], this.start[i] + this.size[i]);
      const kind = KINDS[this.kind[i]];
      const words = kind === "command" ? String(qel.describeCommand(data)) : this.notes.get(i) ?? "";
      return { time: this.time[i], kind, data, words };
    }
  }

  function damagedOf(counts) {
    return counts.badState + counts.badTarget + counts.badReply + counts.longReplies;
  }

  /** What the host's bytes in no command say: each 16 bytes from EB 90 on
   * as the command they damage, with its departures (a bad checksum, for
   * one), and the rest as stray bytes. */
  function strayWords(bytes) {
    const parts = [];
    let stray = 0;
    const strays = () => {
      if (stray) parts.push(`${stray} stray ${stray === 1 ? "byte" : "bytes"}`);
      stray = 0;
    };
    for (let at = 0; at < bytes.length; ) {
      if (bytes[at] === SYNC[0] && bytes[at + 1] === SYNC[1] && at + COMMAND_SIZE <= bytes.length) {
        strays();
        parts.push(String(qel.describeCommand(bytes.subarray(at, at + COMMAND_SIZE))));
        at += COMMAND_SIZE;
      } else {
        stray += 1;
        at += 1;
      }
    }
    strays();
    return parts.join("; ");
  }

  /** What one capture or live link shows: the unit's frames decoded as one
   * stream and the host's commands as another, each second's counts from
   * the first inbound record (capture.rates() counts from the earliest,
   * the same in a capture in time order), and the table's rows. */
  class View {
    rows = new Rows();
    seconds = [];
    first = null; // the time of the first record, which the table counts from
    start = null; // that of the first inbound record, which the rates count from
    last = null; // that of the last record
    seen = 0;
    sent = 0;
    frames = 0;
    departing = 0; // commands whose bytes no encoder call builds
    dropped = 0;
    error = null;
    stream = new qel.TelemetryStream({ replies: true });
    commands = new qel.CommandStream();
    // The host's bytes after its last command that the table has not shown:
    // those the stream has counted as in no command come first, then any it
    // holds as the start of one.
    held = new Uint8Array(0);
    strayShown = 0;

    constructor(name) {
      this.name = name;
    }

    record({ timestamp, direction, data }) {
      this.first ??= timestamp;
      this.last = timestamp;
      if (direction === capture.OUTBOUND) {
        this.#host(timestamp, data);
        return;
      }
      this.start ??= timestamp;
      const second = Math.trunc(timestamp - this.start);
      while (this.seconds.length <= second) this.seconds.push({ second: this.seconds.length, state: 0, target: 0, reply: 0, damaged: 0 });
      const row = second >= 0 ? this.seconds[second] : null;
      for (const frame of this.stream.feed(data)) {
        this.frames += 1;
        if (row) row[frame.kind] += 1;
        this.#row(timestamp, KINDS.indexOf(frame.kind), frame.data);
      }
      const damaged = damagedOf(this.stream.counts);
      if (row) row.damaged += damaged - this.seen;
      this.seen = damaged;
    }

    /** The host's bytes: a row per command, and one for each run of bytes in
     * no command, in the record where the stream gave up on them. */
    #host(timestamp, data) {
      this.sent += 1;
      const before = this.commands.position - this.held.length;
      const held = new Uint8Array(this.held.length + data.length);
      held.set(this.held);
      held.set(data, this.held.length);
      let at = 0; // of held, at stream offset before + at
      for (const frame of this.commands.feed(data)) {
        const gap = frame.offset - (before + at);
        this.#stray(timestamp, held.subarray(at, at + gap));
        this.#row(timestamp, COMMAND, frame.data);
        if (!frame.description.valid) this.departing += 1;
        at += gap + COMMAND_SIZE;
      }
      const given = this.commands.counts.unframed - this.strayShown;
      this.#stray(timestamp, held.subarray(at, at + given));
      this.held = held.slice(at + given);
    }

    #stray(timestamp, bytes) {
      if (!bytes.length) return;
      this.strayShown += bytes.length;
      this.#row(timestamp, DAMAGED, bytes.subarray(0, STRAY_BYTES), strayWords(bytes));
    }

    /** Once the capture has ended: the start of a command it cut short. */
    finish() {
      if (!this.held.length) return;
      const n = this.held.length;
      this.#row(this.last, DAMAGED, this.held, `${n} ${n === 1 ? "byte" : "bytes"} of a command cut short by the end`);
      this.held = new Uint8Array(0);
    }

    #row(time, kind, data, note) {
      if (!this.rows.push(time, kind, data, note)) this.dropped += 1;
    }

    get counts() {
      return this.stream.counts;
    }

    get hostCounts() {
      return this.commands.counts;
    }

    close() {
      this.stream.close();
      this.commands.close();
    }
  }

  let view = null;
  let link = null;
  let lastRender = 0;
  let pending = null;

  function setState(state) {
    document.body.dataset.state = state;
  }

  function say(text, kind = "") {
    const message = $("message");
    message.textContent = text;
    message.className = kind;
  }

  function cell(row, text, className = "") {
    const td = row.insertCell();
    td.textContent = text;
    if (className) td.className = className;
  }

  function renderCounts() {
    const body = $("counts").tBodies[0];
    body.textContent = "";
    const c = view.counts;
    const h = view.hostCounts;
    // [kind, label, count, damaged count or null, whether the count is all
    // damage]: damage stands out when it is not 0.
    const rows = [
      ["state", "state", c.state, c.badState],
      ["target", "target", c.target, c.badTarget],
      ["reply", "reply", c.reply, c.badReply + c.longReplies],
      ["all", "all from the unit", c.state + c.target + c.reply, damagedOf(c)],
      ["other", "unit's bytes in no frame", c.unframed, null],
      ["command", "command, to the unit", h.commands, h.badCommands],
      ["departing", "commands no encoder builds", view.departing, null, true],
      ["stray", "host's bytes in no command", h.unframed, null, true],
      ["sent", "records sent", view.sent, null],
    ];
    for (const [kind, label, valid, damaged, damage = false] of rows) {
      const row = body.insertRow();
      row.dataset.kind = kind;
      cell(row, label);
      cell(row, valid.toLocaleString("en"), damage && valid > 0 ? "bad" : "");
      cell(row, damaged === null ? "" : damaged.toLocaleString("en"), damaged > 0 ? "bad" : "");
    }
  }

  function renderTimeline() {
    const canvas = $("timeline");
    const g = canvas.getContext("2d");
    const { width, height } = canvas;
    g.clearRect(0, 0, width, height);
    const seconds = view.seconds;
    const kinds = ["state", "target", "reply", "damaged"];
    const left = 40;
    const bottom = height - 18;
    const plot = width - left - 8;
    // One column a pixel at most: a column's rate is the highest second in it.
    const columns = Math.max(1, Math.min(seconds.length, plot));
    const per = seconds.length / columns;
    const peak = (kind, c) => {
      let most = 0;
      for (let s = Math.floor(c * per); s < Math.max(Math.floor((c + 1) * per), Math.floor(c * per) + 1) && s < seconds.length; s++) {
        most = Math.max(most, seconds[s][kind]);
      }
      return most;
    };
    let top = 1;
    for (const second of seconds) for (const kind of kinds) top = Math.max(top, second[kind]);
    g.strokeStyle = "#999";
    g.fillStyle = "#444";
    g.font = "11px sans-serif";
    g.beginPath();
    g.moveTo(left, 4);
    g.lineTo(left, bottom);
    g.lineTo(width - 4, bottom);
    g.stroke();
    g.fillText(`${top}/s`, 2, 12);
    g.fillText("0", 2, bottom);
    g.fillText(`${seconds.length} s`, width - 40, height - 4);
    for (const kind of kinds) {
      g.strokeStyle = COLOURS[kind];
      g.lineWidth = 2;
      g.beginPath();
      for (let c = 0; c < columns; c++) {
        const x = left + (columns === 1 ? plot / 2 : (c / (columns - 1)) * plot);
        const y = bottom - (peak(kind, c) / top) * (bottom - 6);
        if (c === 0) g.moveTo(x, y);
        else g.lineTo(x, y);
      }
      if (columns === 1) g.lineTo(left + plot / 2 + 4, bottom - (peak(kind, 0) / top) * (bottom - 6));
      g.stroke();
    }
    const legend = $("legend");
    if (!legend.childElementCount) {
      for (const kind of kinds) {
        const item = document.createElement("span");
        const swatch = document.createElement("i");
        swatch.style.background = COLOURS[kind];
        item.append(swatch, `${kind} per second`);
        legend.append(item);
      }
    }
  }

  function hex(bytes) {
    let text = "";
    for (const b of bytes) text += (text ? " " : "") + (b < 16 ? "0" : "") + b.toString(16).toUpperCase();
    return text;
  }

  function renderRows() {
    const scroller = $("scroller");
    const rows = view.rows;
    $("spacer").style.height = `${rows.length * ROW_HEIGHT}px`;
    const first = Math.min(Math.floor(scroller.scrollTop / ROW_HEIGHT), Math.max(0, rows.length - 1));
    const shown = Math.min(rows.length - first, Math.ceil(scroller.clientHeight / ROW_HEIGHT) + 1);
    const box = $("rows");
    box.style.transform = `translateY(${first * ROW_HEIGHT}px)`;
    const lines = [];
    for (let i = first; i < first + shown; i++) {
      const { time, kind, data, words } = rows.row(i);
      const line = document.createElement("div");
      const outbound = kind === "command" || kind === "damaged";
      line.className = outbound ? `row outbound ${kind}` : "row";
      if (kind === "command" && /\(/.test(words)) line.classList.add("departing");
      line.dataset.index = i;
      for (const text of [String(i + 1), (time - view.first).toFixed(6), outbound ? "to unit" : "from unit", kind, words, hex(data)]) {
        const span = document.createElement("span");
        span.textContent = text;
        line.append(span);
      }
      lines.push(line);
    }
    box.replaceChildren(...lines);
    $("table-note").textContent = view.dropped
      ? `The table lists the first ${MAX_ROWS.toLocaleString("en")} rows; ${view.dropped.toLocaleString("en")} more are in the counts and rates.`
      : "";
  }

  function render() {
    lastRender = performance.now();
    renderCounts();
    renderTimeline();
    renderRows();
  }

  /** render() now and then while frames come, and once after they stop. */
  function renderSoon() {
    if (performance.now() - lastRender >= RENDER_EVERY_MS) render();
    else pending ??= setTimeout(() => {
      pending = null;
      render();
    }, RENDER_EVERY_MS);
  }

  function summary() {
    const c = view.counts;
    const damaged = damagedOf(c);
    return `${view.name}: ${view.frames.toLocaleString("en")} frames (${c.state} state, ${c.target} target, ${c.reply} reply), ` +
      `${damaged.toLocaleString("en")} damaged, ${c.bytes.toLocaleString("en")} bytes from the unit` +
      (view.sent ? `; ${hostSummary()}` : "");
  }

  function hostSummary() {
    const h = view.hostCounts;
    const plural = (n, one, many) => `${n.toLocaleString("en")} ${n === 1 ? one : many}`;
    return `${plural(h.commands, "command", "commands")} to the unit (${view.departing} no encoder builds), ` +
      `${h.badCommands.toLocaleString("en")} damaged, ${plural(h.unframed, "stray byte", "stray bytes")}, ` +
      `in ${plural(view.sent, "record", "records")} sent`;
  }

  function begin(name) {
    view?.close();
    view = new View(name);
    $("scroller").scrollTop = 0;
  }

  /** Opens a capture from a Blob (a File), reading PIECE bytes at a time. */
  async function openBlob(blob, name = blob.name ?? "capture") {
    if (link) await disconnect();
    begin(name);
    const shown = view;
    setState("loading");
    say(`Reading ${name}…`);
    const reader = new capture.CaptureReader(name);
    try {
      for (let at = 0; at < blob.size; at += PIECE) {
        const piece = new Uint8Array(await blob.slice(at, at + PIECE).arrayBuffer());
        if (view !== shown) return;
        for (const record of reader.feed(piece)) view.record(record);
        say(`Reading ${name}: ${Math.round(((at + piece.length) / blob.size) * 100)}%`);
        renderSoon();
      }
      for (const record of reader.finish()) view.record(record);
      view.finish();
    } catch (error) {
      if (!(error instanceof capture.CaptureError)) throw error;
      for (const record of error.records ?? []) view.record(record);
      view.error = error;
    }
    render();
    const damaged = damagedOf(view.counts) + view.hostCounts.badCommands + view.hostCounts.unframed + view.departing;
    if (view.error) {
      say(`${view.error.message}. ${summary()} before that block.`, "error");
      setState("error");
    } else if (view.frames === 0 && damaged === 0 && !reader.pcapng) {
      say(`${name} is not a capture of the link: neither a pcapng nor raw bytes holding any frame of the turret's telemetry (${blob.size.toLocaleString("en")} bytes read).`, "error");
      setState("error");
    } else {
      say(`${summary()}.`, damaged > 0 ? "warning" : "");
      setState("done");
    }
  }

  /** Opens the file a URL names, relative to the page. */
  async function openUrl(name) {
    let response;
    try {
      response = await fetch(new URL(name, location.href));
    } catch {
      const why = location.protocol === "file:" ? "; a page opened from a file may not read other files, so open it with the button or drop it here" : "";
      say(`${name} cannot be read${why}.`, "error");
      setState("error");
      return;
    }
    if (!response.ok) {
      say(`${name}: ${response.status} ${response.statusText}.`, "error");
      setState("error");
      return;
    }
    await openBlob(await response.blob(), name);
  }

  /** Shows a serial port live: `port` is a Web Serial SerialPort or any
   * object with its open(), readable and close(). Returns once the port has
   * closed. */
  async function connect(port, baudRate) {
    if (link) await disconnect();
    begin(`serial port at ${baudRate} baud`);
    const shown = view;
    await port.open({ baudRate, dataBits: 8, parity: "none", stopBits: 1, flowControl: "none" });
    const reader = port.readable.getReader();
    const closed = (async () => {
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          shown.record({ timestamp: Date.now() / 1000, direction: capture.INBOUND, data: value });
          if (view === shown) renderSoon();
        }
      } catch (error) {
        if (view === shown) say(`${shown.name}: ${error.message}`, "error");
      } finally {
        reader.releaseLock();
        await port.close();
        link = null;
        $("connect").textContent = "Connect";
        preview();
        if (view === shown) {
          render();
          setState("done");
        }
      }
    })();
    link = { reader, closed, port, view: shown };
    $("connect").textContent = "Disconnect";
    preview();
    setState("live");
    say(`Live: ${shown.name}.`);
    await closed;
  }

  /** The frame the command fields give, built by the package, which checks
   * the arguments' ranges; or the package's error. */
  function chosen() {
    const [encoder, names] = ENCODERS[$("encoder").value];
    const args = names.map((name, i) => {
      const text = $(`arg${i}`).value.trim();
      if (text === "") throw new TypeError(`give the ${name}`);
      return /^[+-]?\d+$/.test(text) ? Number(text) : text;
    });
    return encoder(...args);
  }

  /** Shows the words of the command the fields give, as the frame it builds
   * reads back, before it is sent; Send works with a port to send it on. */
  function preview() {
    const names = ENCODERS[$("encoder").value][1];
    for (let i = 0; i < 2; i++) {
      const field = $(`arg${i}`);
      field.disabled = i >= names.length;
      field.placeholder = names[i] ?? "";
    }
    const words = $("words");
    let frame = null;
    try {
      frame = chosen();
      words.textContent = String(qel.describeCommand(frame));
      words.className = "";
    } catch (error) {
      if (!(error instanceof RangeError || error instanceof TypeError)) throw error;
      words.textContent = error.message;
      words.className = "error";
    }
    const button = $("send-command");
    button.disabled = !(frame && link?.port.writable);
    button.title = link?.port.writable ? "" : "Connect a port to send commands on.";
    return frame;
  }

  /** Sends the command the fields give on the connected port, and shows it
   * as the host's. */
  async function send() {
    const frame = preview();
    if (!frame || !link?.port.writable) return;
    const { port, view: shown } = link;
    const writer = port.writable.getWriter();
    try {
      await writer.write(frame);
    } catch (error) {
      say(`${shown.name}: ${error.message}`, "error");
      return;
    } finally {
      writer.releaseLock();
    }
    shown.record({ timestamp: Date.now() / 1000, direction: capture.OUTBOUND, data: frame });
    if (view === shown) {
      say(`Sent ${qel.describeCommand(frame)} on ${shown.name}.`);
      renderSoon();
    }
  }

  async function disconnect() {
    const { reader, closed } = link;
    await reader.cancel();
    await closed;
  }

  function setUp() {
    $("file").addEventListener("change", (event) => {
      const [file] = event.target.files;
      if (file) openBlob(file);
    });
    addEventListener("dragover", (event) => {
      event.preventDefault();
      document.body.classList.add("dragging");
    });
    addEventListener("dragleave", () => document.body.classList.remove("dragging"));
    addEventListener("drop", (event) => {
      event.preventDefault();
      document.body.classList.remove("dragging");
      const [file] = event.dataTransfer.files;
      if (file) openBlob(file);
    });
    $("scroller").addEventListener("scroll", () => view && renderRows(), { passive: true });
    const button = $("connect");
    if ("serial" in navigator) {
      button.addEventListener("click", async () => {
        if (link) return disconnect();
        try {
          const port = await navigator.serial.requestPort();
          await connect(port, Number($("baud").value));
        } catch (error) {
          say(`No port opened: ${error.message}`, "error");
        }
      });
    } else {
      button.disabled = true;
      $("baud").disabled = true;
      button.title = "This browser has no Web Serial; Chromium-based browsers have it.";
    }
    for (const word of Object.keys(ENCODERS)) $("encoder").add(new Option(word));
    for (const id of ["encoder", "arg0", "arg1"]) $(id).addEventListener("input", preview);
    $("send").addEventListener("submit", (event) => {
      event.preventDefault();
      send();
    });
    preview();
    begin("nothing yet");
    render();
    const named = new URLSearchParams(location.search).get("capture");
    if (named) openUrl(named);
  }

  /** For tests and the console: what the page shows, and its link code. */
  window.viewer = {
    openBlob,
    openUrl,
    connect,
    disconnect,
    send,
    rates: () => view.seconds.map((second) => ({ ...second })),
    get rowCount() {
      return view.rows.length;
    },
  };
  setUp();
})();
