// SPDX-License-Identifier: MIT
// npm pack of the staged package: the tarball carries the module and every
// file the package needs, no install script and no dependency, and works
// unpacked somewhere else.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { golden, hex, packageDir, sourceText } from "./shared.js";

const work = mkdtempSync(join(tmpdir(), "norvak-qel-pack-"));
test.after(() => rmSync(work, { recursive: true, force: true }));

test("the tarball holds the package and the module, and nothing runs at install", async () => {
  const npm = process.env.NORVAK_QEL_NPM;
  const [packed] = JSON.parse(
    execFileSync(npm, ["pack", "--json", "--pack-destination", work, "--cache", join(work, "cache")], {
      cwd: packageDir,
      encoding: "utf8",
    }),
  );
  const version = sourceText("CMakeLists.txt").match(/VERSION (\d+\.\d+\.\d+)/)[1];
  assert.equal(packed.filename, `norvak-qel-${version}.tgz`);
  const listed = execFileSync("tar", ["-tzf", join(work, packed.filename)], { encoding: "utf8" }).trim().split("\n");
  assert.deepEqual(listed.sort(), [
    "package/LICENSE",
    "package/README.md",
    "package/capture.d.ts",
    "package/capture.js",
    "package/index.d.ts",
    "package/index.js",
    "package/norvak_qel.wasm",
    "package/package.json",
    "package/protocol.js",
    "package/web/index.html",
    "package/web/norvak_qel.classic.js",
    "package/web/viewer.css",
    "package/web/viewer.js",
  ]);
  execFileSync("tar", ["-xzf", join(work, packed.filename), "-C", work]);
  const unpacked = join(work, "package");
  const manifest = JSON.parse(readFileSync(join(unpacked, "package.json"), "utf8"));
  assert.equal(manifest.version, version);
  assert.equal(manifest.type, "module");
  for (const key of ["scripts", "dependencies", "optionalDependencies", "peerDependencies", "gypfile", "binary"]) {
    assert.equal(manifest[key], undefined, key);
  }
  // Every export of the package is a file of the tarball.
  for (const entry of Object.values(manifest.exports)) {
    for (const file of typeof entry === "string" ? [entry] : Object.values(entry)) {
      assert.ok(listed.includes(`package/${file.slice(2)}`), file);
    }
  }
  assert.deepEqual(readFileSync(join(unpacked, "norvak_qel.wasm")), readFileSync(join(packageDir, "norvak_qel.wasm")));
  // The unpacked package loads its module from beside itself.
  const qel = await import(pathToFileURL(join(unpacked, "index.js")).href);
  await qel.init();
  const zoom = golden.commands.find((c) => c.name === "zoom_up_50");
  assert.deepEqual(qel.zoomUp(50), hex(zoom.bytes));
});
