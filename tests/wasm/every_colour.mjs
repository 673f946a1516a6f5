// SPDX-License-Identifier: MIT
// Every kernel of a WebAssembly module, called directly in Node: all 16,777,216 colours for each
// of the seven values of the native kernels' test, against what the native scalar kernel makes of
// them; then every length up to past two steps, at misaligned addresses and in place, against the
// module's own scalar kernel. Test names carry the kernel's name.
// Usage: node every_colour.mjs SCALAR_REFERENCE MODULE.wasm
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { basename } from 'node:path';
import { before, describe, test } from 'node:test';

const [reference, modulePath] = process.argv.slice(2);

// The native kernels' chosen values: in range (the initial brown, neutral grey, both ends) and
// the decodings of values beyond it.
const VALUES = [
  ['Initial', 1327728],
  ['Neutral', 8421504],
  ['Zero', 0],
  ['AllOnes', 16777215],
  ['BeyondRange', 16777216],
  ['MinusOne', -1],
  ['NaN', NaN],
];
const COLOURS = 1 << 16; // one block: one blue byte, every green and red
const BLOCK_BYTES = COLOURS * 4;
const MARGIN = 64;

const { instance } = await WebAssembly.instantiate(await readFile(modulePath));
const wasm = instance.exports;
const memory = () => new Uint8Array(wasm.memory.buffer);
const kernels = Array.from({ length: wasm.kernel_count() }, (_, index) => ({
  index,
  name: text(wasm.kernel_name(index)),
}));
const scalar = kernels.find((k) => k.name === 'scalar');

// Source and destination blocks, 64-byte aligned, with a margin after each.
const sourceAt = (wasm.__heap_base.value + 63) & ~63;
const destinationAt = sourceAt + BLOCK_BYTES + MARGIN;
const end = destinationAt + BLOCK_BYTES + MARGIN;
wasm.memory.grow(Math.ceil(Math.max(0, end - wasm.memory.buffer.byteLength) / 65536));

function text(address) {
  const bytes = memory();
  let stop = address;
  while (bytes[stop] !== 0) stop++;
  return new TextDecoder().decode(bytes.subarray(address, stop));
}

function fillBlock(blue) {
  const source = memory().subarray(sourceAt, sourceAt + BLOCK_BYTES);
  for (let c = 0; c < COLOURS; c++) {
    source[c * 4] = blue;
    source[c * 4 + 1] = c >> 8;
    source[c * 4 + 2] = c;
    source[c * 4 + 3] = c * 37 + blue;
  }
}

// Exact-size reads of the reference's output, in order.
async function* blocks(stream) {
  let pending = Buffer.alloc(0);
  for await (const chunk of stream) {
    pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
    while (pending.length >= BLOCK_BYTES) {
      yield pending.subarray(0, BLOCK_BYTES);
      pending = pending.subarray(BLOCK_BYTES);
    }
  }
  assert.equal(pending.length, 0, 'the reference wrote a partial block');
}

// Per kernel and value: how many pixels differ, and the first of them.
const found = new Map();

before(async () => {
  const child = spawn(reference, VALUES.map(([, value]) => String(value)), {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const stream = blocks(child.stdout);
  for (const [name, value] of VALUES) {
    for (const kernel of kernels) found.set(`${kernel.name} ${name}`, { count: 0, first: null });
    for (let blue = 0; blue < 256; blue++) {
      const { value: expected, done } = await stream.next();
      assert.ok(!done, 'the reference ended early');
      fillBlock(blue);
      for (const kernel of kernels) {
        memory().fill(0xa5, destinationAt, destinationAt + BLOCK_BYTES);
        wasm.kernel_run(kernel.index, destinationAt, sourceAt, COLOURS, value);
        const actual = memory().subarray(destinationAt, destinationAt + BLOCK_BYTES);
        if (Buffer.compare(actual, expected) === 0) continue;
        const result = found.get(`${kernel.name} ${name}`);
        for (let c = 0; c < COLOURS; c++) {
          const at = c * 4;
          if (Buffer.compare(actual.subarray(at, at + 4), expected.subarray(at, at + 4)) === 0)
            continue;
          result.count++;
          result.first ??= `red ${c & 0xff}, green ${c >> 8}, blue ${blue}: ` +
            `${[...actual.subarray(at, at + 4)]} instead of ${[...expected.subarray(at, at + 4)]}`;
        }
      }
    }
  }
  assert.equal((await stream.next()).done, true, 'the reference wrote more than asked');
  assert.equal(await exited, 0, 'the reference failed');
});

describe(`${basename(modulePath)}: every colour against the native scalar kernel`, () => {
  for (const kernel of kernels) {
    for (const [name] of VALUES) {
      test(`${kernel.name} ${name}`, () => {
        const { count, first } = found.get(`${kernel.name} ${name}`);
        assert.equal(count, 0, `${count} pixels differ, first ${first}`);
      });
    }
  }
});

// ---- Lengths and placements ----

// Tints of each kind a kernel may treat apart: lowering every channel, raising every channel,
// both, neither.
const TINT_KINDS = [1327728, 16777215, 16777216, 8421504];
const PLACEMENTS = [
  { misalignment: 0, inPlace: false },
  { misalignment: 0, inPlace: true },
  { misalignment: 1, inPlace: false },
  { misalignment: 1, inPlace: true },
  { misalignment: 4, inPlace: true },
];
const MAX_PIXELS = 70; // every tail, and more than two steps of sixteen

// The same pseudo-random bytes for the same seed.
function fillRandom(bytes, seed) {
  let x = seed * 2654435761 + 1;
  for (let i = 0; i < bytes.length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    bytes[i] = x;
  }
}

// Both blocks' windows after running `kernel`: everything it wrote, inside the image or not.
function placedRun(kernel, pixels, { misalignment, inPlace }, value) {
  const window = misalignment + pixels * 4 + MARGIN;
  fillRandom(memory().subarray(sourceAt, sourceAt + window), pixels);
  fillRandom(memory().subarray(destinationAt, destinationAt + window), pixels + 1000);
  const source = sourceAt + misalignment;
  wasm.kernel_run(kernel.index, inPlace ? source : destinationAt + misalignment, source, pixels,
    value);
  return [memory().slice(sourceAt, sourceAt + window),
    memory().slice(destinationAt, destinationAt + window)];
}

describe(`${basename(modulePath)}: every length and placement against its scalar kernel`, () => {
  for (const kernel of kernels.filter((k) => k !== scalar)) {
    test(kernel.name, () => {
      for (const value of TINT_KINDS) {
        for (const placement of PLACEMENTS) {
          for (let pixels = 0; pixels <= MAX_PIXELS; pixels++) {
            const expected = placedRun(scalar, pixels, placement, value);
            const actual = placedRun(kernel, pixels, placement, value);
            assert.deepEqual(actual, expected,
              `value ${value}, ${pixels} pixels, ${JSON.stringify(placement)}`);
          }
        }
      }
    });
  }
});
