// SPDX-License-Identifier: MIT
// What the package's tests share: the staged package, the source tree's
// shared tables, and the Python package as the reference.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} must be set; the tests run as ctest cases of the wasm preset`);
  return value;
}

export const packageDir = required("NORVAK_QEL_PACKAGE_DIR");
export const sourceDir = required("NORVAK_QEL_SOURCE_DIR");

/** The staged package, loaded (init() not yet called). */
export async function loadPackage() {
  return import(pathToFileURL(join(packageDir, "index.js")).href);
}

export async function loadCapture() {
  return import(pathToFileURL(join(packageDir, "capture.js")).href);
}

export function hex(text) {
  return Uint8Array.from(text.split(/\s+/).filter(Boolean), (byte) => parseInt(byte, 16));
}

export function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function toHex(bytes) {
  return Buffer.from(bytes).toString("hex");
}

/** tests/support/golden_frames.json, the table the C, Python and C# tests use. */
export const golden = JSON.parse(readFileSync(join(sourceDir, "tests/support/golden_frames.json"), "utf8"));

export function sourceText(relative) {
  return readFileSync(join(sourceDir, relative), "utf8");
}

/** The names of the functions a public header declares. */
export function headerFunctions(relative) {
  const text = sourceText(relative);
  return [...text.matchAll(/NORVAK_QEL(?:_STREAM)?_API\([^)]*\)\s*(\w+)\s*\(/g)].map((m) => m[1]);
}

/** The value of a header's #define NORVAK_QEL_NAME. */
export function headerMacro(name, relative = "include/norvak_qel_common.h") {
  const match = sourceText(relative).match(new RegExp(`^#define NORVAK_QEL_${name} \\(?(-?\\w+)\\)?\\s*$`, "m"));
  if (!match) throw new Error(`the header defines no NORVAK_QEL_${name}`);
  return Number(match[1]);
}

/** Runs tests/python_reference.py with the native libraries; returns its
 * JSON output. */
export function python(args, input) {
  const out = execFileSync(required("NORVAK_QEL_PYTHON"), [join(sourceDir, "javascript/tests/python_reference.py"), ...args], {
    input,
    maxBuffer: 1 << 28,
    env: process.env,
  });
  return JSON.parse(out.toString("utf8"));
}
