// SPDX-License-Identifier: MIT
// Writes the library twice from core.js and the two WebAssembly builds, each carrying both builds
// in base64 so that loading needs no file access or fetch:
//   MODULE_OUT  the npm package's ES module (export { load, MAX_PIXELS })
//   SCRIPT_OUT  a classic script defining varnelleLibrary(), which returns { load, MAX_PIXELS }: a
//               page opened from file:// can't load module scripts, and its worker runs the
//               function's own source text
// Usage: node bundle.mjs CORE SIMD128.wasm SCALAR.wasm MODULE_OUT SCRIPT_OUT
import { readFileSync, writeFileSync } from 'node:fs';

const [core, simd128, scalar, moduleOut, scriptOut] = process.argv.slice(2);
const body = readFileSync(core, 'utf8').replace(/^\/\/ SPDX-License-Identifier: MIT\n/, '');
const modules = `const MODULES = {
  simd128: '${readFileSync(simd128).toString('base64')}',
  scalar: '${readFileSync(scalar).toString('base64')}',
};
`;
const header = `// SPDX-License-Identifier: MIT
// Made by npm/bundle.mjs from npm/core.js and the module's WebAssembly builds.
`;
const indent = (text) => text.replace(/^(?=.)/gm, '  ');

writeFileSync(moduleOut, `${header}${modules}${body}
export { load, MAX_PIXELS };
`);
writeFileSync(scriptOut, `${header}function varnelleLibrary() {
  'use strict';
${indent(modules + body)}
  return { load, MAX_PIXELS };
}
`);
