// SPDX-License-Identifier: MIT
// The WebAssembly modules keep the native module's rules: they import nothing, export exactly
// their interface, run nothing when instantiated, and write nothing of their own between the stack
// and __heap_base (their constant data) while every export runs.
// Usage: node module_rules.mjs MODULE.wasm...
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { test } from 'node:test';

const EXPORTS = [
  'memory', '__heap_base', 'process', 'GetPluginName', 'GetPluginID', 'GetCategory', 'GetName',
  'GetDescription', 'GetVersion', 'GetParameterCount', 'GetIconColor', 'GetBackgroundColor',
  'GetPreviewSize', 'SupportsPreview', 'GetParameter', 'GetPresetCount', 'BeginSession',
  'NeedsWholeImage', 'EndSession', 'Abort', 'GetBorderSize', 'GetFlags', 'IsThreadSafe',
  'SupportsInPlace', 'kernel_count', 'kernel_name', 'kernel_run',
];
const STACK_END = 65536; // -z stack-size with --stack-first
const START_SECTION = 8;
const GLOBAL_SECTION = 6;

// The binary's sections as { id, body }.
function sections(bytes) {
  const found = [];
  let at = 8;
  const leb = () => {
    let value = 0;
    let shift = 0;
    let byte;
    do {
      byte = bytes[at++];
      value += (byte & 0x7f) * 2 ** shift;
      shift += 7;
    } while (byte & 0x80);
    return value;
  };
  while (at < bytes.length) {
    const id = bytes[at++];
    const size = leb();
    found.push({ id, body: bytes.subarray(at, at + size) });
    at += size;
  }
  return found;
}

// Whether each global is mutable. Each entry is a value type, the flag, and its initialiser, which
// wasm-ld writes as i32.const N, end.
function globalMutability(body) {
  const count = body[0];
  assert.ok(count < 0x80, 'a one-byte count');
  const flags = [];
  let at = 1;
  for (let i = 0; i < count; i++) {
    flags.push(body[at + 1] === 1);
    assert.equal(body[at + 2], 0x41, 'an i32.const initialiser');
    at += 3;
    while (body[at] & 0x80) at++;
    assert.equal(body[at + 1], 0x0b, 'the initialiser ends');
    at += 2;
  }
  return flags;
}

for (const path of process.argv.slice(2)) {
  const bytes = readFileSync(path);
  const module = new WebAssembly.Module(bytes);

  test(`${basename(path)}: no imports, its exports alone, no start function`, () => {
    assert.deepEqual(WebAssembly.Module.imports(module), []);
    assert.deepEqual(WebAssembly.Module.exports(module).map((e) => e.name).sort(),
      [...EXPORTS].sort());
    const found = sections(bytes);
    assert.equal(found.filter((s) => s.id === START_SECTION).length, 0);
    // The stack pointer is the one mutable global.
    const globals = found.find((s) => s.id === GLOBAL_SECTION);
    assert.deepEqual(globalMutability(globals.body).filter(Boolean), [true]);
  });

  test(`${basename(path)}: every export leaves the module's own data as it was`, () => {
    const { exports } = new WebAssembly.Instance(module);
    const heap = exports.__heap_base.value;
    exports.memory.grow(1);
    const data = () => new Uint8Array(exports.memory.buffer).slice(STACK_END, heap);
    const before = data();
    const at = (heap + 63) & ~63;
    new Uint8Array(exports.memory.buffer).fill(0x5a, at, at + 1024);
    for (const layout of [0, 1]) {
      exports.process(at, at, 37, 2, 1327728, layout);
      exports.process(at + 512, at, 9, 3, NaN, layout);
    }
    for (let k = 0; k < exports.kernel_count(); k++) {
      exports.kernel_name(k);
      exports.kernel_run(k, at + 512, at, 70, 16777216);
    }
    for (const name of EXPORTS.slice(3)) {
      if (!name.startsWith('kernel') && name !== 'GetParameter') exports[name]();
    }
    exports.GetParameter(at, 0);
    assert.deepEqual(data(), before);
  });
}
