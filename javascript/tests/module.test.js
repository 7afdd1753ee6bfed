// SPDX-License-Identifier: MIT
// The module itself: what it imports and exports, and the ways init() takes it.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { test } from "node:test";
import { headerFunctions, loadPackage, packageDir, sourceText } from "./shared.js";

const bytes = readFileSync(join(packageDir, "norvak_qel.wasm"));
const module = new WebAssembly.Module(bytes);
const indexUrl = pathToFileURL(join(packageDir, "index.js")).href;

function exportList(library) {
  return sourceText(`packaging/${library}.def.in`)
    .split("\n")
    .filter((line) => /^ {2}[A-Za-z_]/.test(line))
    .map((line) => line.trim());
}

test("the module imports nothing, so a browser and Node both run it", () => {
  assert.deepEqual(WebAssembly.Module.imports(module), []);
});

test("the module exports the functions of both headers, its memory and __heap_base, nothing else", () => {
  const common = headerFunctions("include/norvak_qel_common.h");
  const stream = headerFunctions("include/norvak_qel_stream.h");
  assert.equal(common.length, 19);
  // The export lists the module is linked with are the headers' functions.
  assert.deepEqual(exportList("norvak_qel_common"), common);
  assert.deepEqual(exportList("norvak_qel_stream"), stream);
  const exported = WebAssembly.Module.exports(module);
  const functions = exported.filter((e) => e.kind === "function").map((e) => e.name);
  assert.deepEqual(functions.sort(), [...common, ...stream].sort());
  const others = exported.filter((e) => e.kind !== "function").map((e) => `${e.kind} ${e.name}`);
  assert.deepEqual(others.sort(), ["global __heap_base", "memory memory"]);
});

test("every function but init() refuses to run before init()", async () => {
  const qel = await loadPackage();
  assert.equal(qel.ready(), false);
  assert.throws(() => qel.zoomStop(), /init\(\)/);
  assert.throws(() => new qel.ReplyStream(), /init\(\)/);
});

test("init() takes the module's bytes, a compiled module, an instance, a URL or nothing", async (t) => {
  // Each in a fresh copy of the package: the module is loaded once per copy.
  const sources = {
    nothing: undefined,
    bytes: bytes,
    "an ArrayBuffer": bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length),
    "a WebAssembly.Module": module,
    "a WebAssembly.Instance": new WebAssembly.Instance(module, {}),
    "a file URL": pathToFileURL(join(packageDir, "norvak_qel.wasm")),
    "a path relative to the package": "./norvak_qel.wasm",
  };
  let copy = 0;
  for (const [name, source] of Object.entries(sources)) {
    await t.test(name, async () => {
      const qel = await import(`${indexUrl}?copy=${copy++}`);
      await qel.init(source);
      assert.equal(qel.ready(), true);
      assert.equal(Buffer.from(qel.zoomStop()).toString("hex").slice(0, 6), "eb9025");
      await qel.init(); // a second call does nothing
    });
  }
});

test("initSync() takes the bytes; a module that is not this one is refused", async () => {
  const qel = await import(`${indexUrl}?sync`);
  const empty = new Uint8Array([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]);
  assert.throws(() => qel.initSync(empty), /lacks memory/);
  assert.equal(qel.ready(), false);
  qel.initSync(bytes);
  assert.equal(qel.isLittleEndian(), true);
});

test("a failed init() can be tried again", async () => {
  const qel = await import(`${indexUrl}?retry`);
  await assert.rejects(qel.init("./no_such_module.wasm"), /ENOENT/);
  await qel.init();
  assert.equal(qel.ready(), true);
});

test("every export of the package's modules is declared in its .d.ts, and nothing else", async () => {
  for (const name of ["index", "capture"]) {
    const loaded = await import(pathToFileURL(join(packageDir, `${name}.js`)).href);
    const declarations = readFileSync(join(packageDir, `${name}.d.ts`), "utf8");
    const declared = [...declarations.matchAll(/^export (?:const|function|class) (\w+)/gm)].map((m) => m[1]);
    assert.deepEqual([...new Set(declared)].sort(), Object.keys(loaded).sort(), name);
  }
});
