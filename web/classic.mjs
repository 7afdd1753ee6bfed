// SPDX-License-Identifier: MIT
// Writes norvak_qel.classic.js: the package's ES modules and its
// WebAssembly module as one classic script, for the viewer. A page opened
// from the file system may load classic scripts beside it, but Chromium
// fetches neither module scripts nor other files from there, so the page
// takes the package this way and needs no server.
//
//   node classic.mjs PACKAGE_DIR OUTPUT
//
// The script defines one global, NorvakQel: the exports of index.js, already
// initialised, with those of capture.js as NorvakQel.capture.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [packageDir, output] = process.argv.slice(2);

// A module's body as a function's: its imports from the other module bound
// from it, `export` dropped and its exported names returned.
function body(file, imports) {
  const text = readFileSync(join(packageDir, file), "utf8");
  const names = [...text.matchAll(/^export (?:async )?(?:function\*?|class|const|let) (\w+)/gm)].map((m) => m[1]);
  const plain = text
    .replace(/^import \{([^}]*)\} from "\.\/(\w+)\.js";$/gm, (_, bound, from) => {
      if (!imports.includes(from)) throw new Error(`${file} imports ${from}, which comes after it`);
      return `const {${bound}} = ${from}Module;`;
    })
    .replace(/^import \* as (\w+) from "\.\/(\w+)\.js";$/gm, (_, name, from) => {
      if (!imports.includes(from)) throw new Error(`${file} imports ${from}, which comes after it`);
      return `const ${name} = ${from}Module;`;
    })
    .replace(/^export /gm, "")
    // Only init() with no source reads import.meta; here the module's bytes
    // are given.
    .replaceAll("import.meta.url", "document.baseURI");
  if (/^\s*(import|export)\b/m.test(plain)) throw new Error(`${file}: an import or export left`);
  return `(() => {\n${plain}\nreturn { ${names.join(", ")} };\n})()`;
}

const wasm = readFileSync(join(packageDir, "norvak_qel.wasm")).toString("base64");
writeFileSync(
  output,
  `// Generated from the norvak-qel package by classic.mjs; do not edit.
"use strict";
var NorvakQel = (() => {
const protocolModule = ${body("protocol.js", [])};
const indexModule = ${body("index.js", ["protocol"])};
const captureModule = ${body("capture.js", ["index"])};
indexModule.initSync(Uint8Array.from(atob("${wasm}"), (c) => c.charCodeAt(0)));
return Object.freeze({ ...indexModule, capture: Object.freeze(captureModule) });
})();
`,
);
