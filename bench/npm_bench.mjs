// SPDX-License-Identifier: MIT
// Times the npm package's filter on a 12- and a 24-megapixel image against a copy of the same
// bytes (TypedArray.set into an array already allocated), interleaved in one run: into `out`, in
// place and into a new array, for both builds; then each kernel of each build called directly on
// one step of pixels in the module's memory, where the step stays in the cache. Median of REPEATS.
// Usage: node npm_bench.mjs PACKAGE_FOLDER [WASM_FOLDER]   (build/wasm/npm/varnelle, build/wasm/wasm)
import { readFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const REPEATS = 9;
const [packageFolder, wasmFolder] = process.argv.slice(2);
const { load } = await import(pathToFileURL(join(resolve(packageFolder), 'index.js')));

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

// Median milliseconds of each action, the actions taking turns.
function timeTogether(actions) {
  const times = actions.map(() => []);
  for (const action of actions) action(); // first touch of every array
  for (let r = 0; r < REPEATS; r++) {
    actions.forEach((action, i) => {
      const started = process.hrtime.bigint();
      action();
      times[i].push(Number(process.hrtime.bigint() - started) / 1e6);
    });
  }
  return times.map(median);
}

function randomPixels(count) {
  const bytes = new Uint8Array(count * 4);
  let x = 1;
  for (let i = 0; i < bytes.length; i += 4) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    bytes[i] = x >>> 24;
    bytes[i + 1] = x >>> 16;
    bytes[i + 2] = x >>> 8;
    bytes[i + 3] = 255;
  }
  return bytes;
}

const builds = [await load({ simd: true }), await load({ simd: false })];
for (const [width, height] of [[4000, 3000], [6000, 4000]]) {
  const pixels = randomPixels(width * height);
  const out = new Uint8Array(pixels.length);
  const copy = new Uint8Array(pixels.length);
  const inPlace = pixels.slice();
  console.log(`${width} x ${height} (${(width * height / 1e6).toFixed(0)} MP), median of ${REPEATS}`);
  for (const v of builds) {
    const [copyMs, outMs, inPlaceMs, newMs] = timeTogether([
      () => copy.set(pixels),
      () => v.filter(pixels, width, height, { out }),
      () => v.filter(inPlace, width, height, { out: inPlace }),
      () => v.filter(pixels, width, height),
    ]);
    const ratio = (ms) => (ms / copyMs).toFixed(2);
    console.log(`  ${v.build.padEnd(8)} copy ${copyMs.toFixed(1)} ms; into out ${outMs.toFixed(1)}` +
      ` ms (${ratio(outMs)} x copy), in place ${inPlaceMs.toFixed(1)} ms (${ratio(inPlaceMs)} x),` +
      ` new array ${newMs.toFixed(1)} ms (${ratio(newMs)} x)`);
  }
}

if (wasmFolder) {
  const STEP = 65536;
  console.log(`kernels on ${STEP} pixels in the module's memory, ns per pixel, median of ${REPEATS}`);
  for (const file of ['varnelle-simd128.wasm', 'varnelle-scalar.wasm']) {
    const { instance } = await WebAssembly.instantiate(await readFile(join(wasmFolder, file)));
    const wasm = instance.exports;
    const at = (wasm.__heap_base.value + 63) & ~63;
    wasm.memory.grow(Math.ceil((at + STEP * 8 - wasm.memory.buffer.byteLength) / 65536));
    new Uint8Array(wasm.memory.buffer).set(randomPixels(STEP), at);
    for (let k = 0; k < wasm.kernel_count(); k++) {
      const bytes = new Uint8Array(wasm.memory.buffer);
      const nameAt = wasm.kernel_name(k);
      const name = new TextDecoder().decode(bytes.subarray(nameAt, bytes.indexOf(0, nameAt)));
      const [ms] = timeTogether([() => {
        for (let i = 0; i < 16; i++) wasm.kernel_run(k, at + STEP * 4, at, STEP, 1327728);
      }]);
      console.log(`  ${file} ${name}: ${(ms * 1e6 / (16 * STEP)).toFixed(3)}`);
    }
  }
}
