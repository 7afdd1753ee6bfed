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
  // Of a record the host sent, the bytes its row keeps.
  const SENT_BYTES = 64;
  const KINDS = ["state", "target", "reply", "sent"];
  const SENT = 3;
  const COLOURS = { state: "#1f77b4", target: "#2ca02c", reply: "#9467bd", damaged: "#d62728" };
  const RENDER_EVERY_MS = 150;

  const $ = (id) => document.getElementById(id);

  /** The table's rows, packed: a frame's time, kind and bytes in typed
   * arrays that grow by doubling. */
  class Rows {
    length = 0;
    time = new Float64Array(1024);
    kind = new Uint8Array(1024);
    start = new Float64Array(1024);
    size = new Uint8Array(1024);
    bytes = new Uint8Array(1 << 16);
    used = 0;

    static grown(array, needed) {
      if (needed <= array.length) return array;
      const bigger = new array.constructor(Math.max(needed, array.length * 2));
      bigger.set(array);
      return bigger;
    }

    push(time, kind, data) {
      if (this.length === MAX_ROWS) return false;
      const i = this.length++;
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
      return { time: this.time[i], kind: KINDS[this.kind[i]], data: this.bytes.subarray(this.start[i], this.start[i] + this.size[i]) };
    }
  }

  function damagedOf(counts) {
    return counts.badState + counts.badTarget + counts.badReply + counts.longReplies;
  }

  /** What one capture or live link shows: its frames decoded as one stream,
   * each second's counts from the first inbound record (as capture.rates()
   * counts them), and the table's rows. */
  class View {
    rows = new Rows();
    seconds = [];
    first = null; // the time of the first record, which the table counts from
    start = null; // that of the first inbound record, which the rates count from
    seen = 0;
    sent = 0;
    frames = 0;
    dropped = 0;
    error = null;
    stream = new qel.TelemetryStream({ replies: true });

    constructor(name) {
      this.name = name;
    }

    record({ timestamp, direction, data }) {
      this.first ??= timestamp;
      if (direction === capture.OUTBOUND) {
        this.sent += 1;
        this.#row(timestamp, SENT, data.subarray(0, SENT_BYTES));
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

    #row(time, kind, data) {
      if (!this.rows.push(time, kind, data)) this.dropped += 1;
    }

    get counts() {
      return this.stream.counts;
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
    const rows = [
      ["state", c.state, c.badState],
      ["target", c.target, c.badTarget],
      ["reply", c.reply, c.badReply + c.longReplies],
      ["all", c.state + c.target + c.reply, damagedOf(c)],
    ];
    for (const [kind, valid, damaged] of rows) {
      const row = body.insertRow();
      row.dataset.kind = kind;
      cell(row, kind);
      cell(row, valid.toLocaleString("en"));
      cell(row, damaged.toLocaleString("en"), damaged > 0 ? "bad" : "");
    }
    const extra = body.insertRow();
    extra.dataset.kind = "other";
    cell(extra, "bytes in no frame");
    cell(extra, c.unframed.toLocaleString("en"));
    cell(extra, "");
    const sent = body.insertRow();
    sent.dataset.kind = "sent";
    cell(sent, "records sent");
    cell(sent, view.sent.toLocaleString("en"));
    cell(sent, "");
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
      const { time, kind, data } = rows.row(i);
      const line = document.createElement("div");
      line.className = kind === "sent" ? "row outbound" : "row";
      line.dataset.index = i;
      for (const text of [String(i + 1), (time - view.first).toFixed(6), kind === "sent" ? "outbound" : "inbound", kind, hex(data)]) {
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
      (view.sent ? `, ${view.sent} ${view.sent === 1 ? "record" : "records"} sent` : "");
  }

  function begin(name) {
    view?.stream.close();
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
    } catch (error) {
      if (!(error instanceof capture.CaptureError)) throw error;
      for (const record of error.records ?? []) view.record(record);
      view.error = error;
    }
    render();
    const damaged = damagedOf(view.counts);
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
        if (view === shown) {
          render();
          setState("done");
        }
      }
    })();
    link = { reader, closed };
    $("connect").textContent = "Disconnect";
    setState("live");
    say(`Live: ${shown.name}.`);
    await closed;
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
    rates: () => view.seconds.map((second) => ({ ...second })),
    get rowCount() {
      return view.rows.length;
    },
  };
  setUp();
})();
