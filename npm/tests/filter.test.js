// SPDX-License-Identifier: MIT
// The package as a user installs it: both builds, both layouts, known pixels, every colour, sizes,
// buffers and options.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { load, MAX_PIXELS } from 'varnelle';

const builds = { simd128: await load({ simd: true }), scalar: await load({ simd: false }) };

const INITIAL = 1327728; // 0x144270, #704214
const NEUTRAL = 8421504; // 0x808080

// Source pixel (red, green, blue), value, expected pixel: the module's own edge cases.
const KNOWN_PIXELS = [
  [[255, 255, 255], INITIAL, [239, 193, 147]],
  [[0, 0, 0], INITIAL, [0, 0, 0]],
  [[255, 0, 0], INITIAL, [101, 55, 9]],
  [[0, 255, 0], INITIAL, [199, 153, 107]],
  [[0, 0, 255], INITIAL, [52, 6, 0]],
  [[128, 128, 128], INITIAL, [164, 118, 72]],
  [[0, 0, 1], NEUTRAL, [4, 4, 4]],
  // Where the mix of precisions decides: all-double gives 173 and 101.
  [[45, 128, 244], NEUTRAL, [174, 174, 174]],
  [[77, 28, 61], NEUTRAL, [102, 102, 102]],
  // A pixel of grey level 128 takes exactly the chosen colour.
  [[0, 86, 40], 0x123456, [0x56, 0x34, 0x12]],
  [[255, 255, 255], 0, [127, 127, 127]],
  [[0, 0, 0], 0xffffff, [127, 127, 127]],
  [[0, 0, 0], 0x0000ff, [127, 0, 0]],
  [[255, 255, 255], 16777216, [127, 127, 255]],
  [[0, 0, 0], -1, [127, 127, 255]],
  [[0, 0, 0], NaN, [0, 0, 255]],
  [[255, 255, 255], INITIAL + 0.99, [239, 193, 147]],
];

function pixel([red, green, blue], alpha, layout) {
  return Uint8Array.of(...(layout === 'rgba' ? [red, green, blue] : [blue, green, red]), alpha);
}

// Every colour once, red first, with alpha varying.
function everyColour() {
  const pixels = new Uint8Array(4 << 24);
  for (let c = 0; c < 1 << 24; c++) {
    pixels[c * 4] = c;
    pixels[c * 4 + 1] = c >> 8;
    pixels[c * 4 + 2] = c >> 16;
    pixels[c * 4 + 3] = c * 37;
  }
  return pixels;
}

function exchangeRedBlue(pixels) {
  const exchanged = pixels.slice();
  for (let i = 0; i < pixels.length; i += 4) {
    exchanged[i] = pixels[i + 2];
    exchanged[i + 2] = pixels[i];
  }
  return exchanged;
}

function randomPixels(count, seed) {
  const bytes = new Uint8Array(count * 4);
  let x = seed;
  for (let i = 0; i < bytes.length; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

for (const [build, v] of Object.entries(builds)) {
  describe(`${build} build`, () => {
    test('reports its build', () => assert.equal(v.build, build));

    test('known pixels in both layouts, alpha copied', () => {
      for (const [source, value, expected] of KNOWN_PIXELS) {
        for (const layout of ['rgba', 'bgra']) {
          const out = v.filter(pixel(source, 77, layout), 1, 1, { value, layout });
          assert.deepEqual(out, pixel(expected, 77, layout), `${source} with ${value}, ${layout}`);
        }
      }
    });

    test('every colour: red first equals blue first with red and blue exchanged', () => {
      const rgba = everyColour();
      for (const value of [INITIAL, 16777216]) {
        const red = v.filter(rgba, 4096, 4096, { value });
        const blue = v.filter(exchangeRedBlue(rgba), 4096, 4096, { value, layout: 'bgra' });
        assert.ok(Buffer.from(exchangeRedBlue(blue)).equals(Buffer.from(red)), `value ${value}`);
      }
    });

    test('each pixel of an image across steps as alone', () => {
      const count = 2 * 65536 + 7;
      const source = randomPixels(count, 7);
      const image = v.filter(source, count, 1, { value: 0x3a7f20 });
      for (let i = 0; i < count; i++) {
        const alone = v.filter(source.subarray(i * 4, i * 4 + 4), 1, 1, { value: 0x3a7f20 });
        if (!Buffer.from(alone).equals(Buffer.from(image.subarray(i * 4, i * 4 + 4)))) {
          assert.fail(`pixel ${i}: ${image.subarray(i * 4, i * 4 + 4)} instead of ${alone}`);
        }
      }
    });
  });
}

describe('filter', () => {
  const v = builds.simd128;
  const source = randomPixels(37 * 3, 1);

  test('colours: #RRGGBB and RRGGBB are the value packed 0x00BBGGRR; the default is the initial',
    () => {
      const cases = [
        [{ value: INITIAL }, [{ color: '#704214' }, {}]],
        [{ value: 0x207f3a }, [{ color: '#3A7F20' }, { color: '3a7f20' }]],
      ];
      for (const [reference, same] of cases) {
        const expected = v.filter(source, 37, 3, reference);
        for (const options of same) {
          assert.deepEqual(v.filter(source, 37, 3, options), expected, JSON.stringify(options));
        }
      }
    });

  test('into out, in place and from clamped arrays, the same bytes', () => {
    const expected = v.filter(source, 37, 3);
    const out = new Uint8ClampedArray(source.length + 8).fill(9);
    assert.equal(v.filter(source, 37, 3, { out }), out);
    assert.deepEqual(new Uint8Array(out.buffer, 0, source.length), expected);
    assert.deepEqual(out.subarray(source.length), new Uint8ClampedArray(8).fill(9), 'past the end');
    const inPlace = new Uint8ClampedArray(source);
    assert.equal(v.filter(inPlace, 37, 3, { out: inPlace }), inPlace);
    assert.deepEqual(new Uint8Array(inPlace.buffer), expected);
    const longer = new Uint8Array([...source, 1, 2, 3, 4]);
    assert.deepEqual(v.filter(longer, 37, 3), expected, 'bytes past the image are left out');
  });

  test('empty images', () => {
    assert.deepEqual(v.filter(new Uint8Array(0), 0, 0), new Uint8Array(0));
    const out = Uint8Array.of(1, 2, 3, 4);
    v.filter(source, 0, 5, { out });
    assert.deepEqual(out, Uint8Array.of(1, 2, 3, 4));
  });

  test('refusals', () => {
    const small = new Uint8Array(36 * 3 * 4);
    const shared = new Uint8Array(source.length + 4);
    const cases = [
      [() => v.filter(small, 37, 3), RangeError, /pixels holds 432 bytes; 37 x 3 pixels need 444/],
      [() => v.filter(source, 37, 3, { out: small }), RangeError, /out holds 432 bytes/],
      [() => v.filter(small, 32768, 16385), RangeError, /at most 2\^29/],
      [() => v.filter(small, -1, 3), RangeError, /width must be a whole number/],
      [() => v.filter(small, 1.5, 3), RangeError, /width must be/],
      [() => v.filter(small, 3, NaN), RangeError, /height must be/],
      [() => v.filter(shared, 37, 3, { out: shared.subarray(4) }), RangeError, /shares bytes/],
      [() => v.filter([1, 2, 3, 4], 1, 1), TypeError, /pixels must be a Uint8Array/],
      [() => v.filter(new Uint16Array(4), 1, 1), TypeError, /pixels must be/],
      [() => v.filter(source, 1, 1, { out: new Int8Array(4) }), TypeError, /out must be/],
      [() => v.filter(source, 1, 1, { color: '#70421' }), TypeError, /#RRGGBB/],
      [() => v.filter(source, 1, 1, { color: 0x704214 }), TypeError, /#RRGGBB/],
      [() => v.filter(source, 1, 1, { color: '#704214', value: 1 }), TypeError, /exclude/],
      [() => v.filter(source, 1, 1, { value: '1327728' }), TypeError, /value takes a number/],
      [() => v.filter(source, 1, 1, { layout: 'argb' }), TypeError, /layout is 'rgba' or 'bgra'/],
    ];
    for (const [call, kind, message] of cases) {
      assert.throws(call, (error) => error instanceof kind && message.test(error.message),
        String(call));
    }
    assert.equal(MAX_PIXELS, 2 ** 29);
  });
});

test('info gives what plughost info prints', () => {
  const info = builds.simd128.info();
  const description = "Any Color You like as long as it's one color.  Any Color Sepia";
  const answers = ['Varnelle', description, 1, 1, 0x483d38, 0x828282, 70, 1, 1, 0, null, 0, null,
    null, null, 0, 0, 1, 1];
  assert.deepEqual(info.operations.map((o) => [o.position, o.answer]),
    answers.map((answer, position) => [position, answer]));
  assert.deepEqual(info.operations.map((o) => o.name).slice(8, 14),
    ['GetParameter', 'GetPresetCount', 'BeginSession', 'NeedsWholeImage', 'EndSession', 'Process']);
  assert.deepEqual({ ...info, operations: undefined }, {
    module: 'varnelle-simd128.wasm',
    name: 'Varnelle',
    identifier: 'dev.tint-filters.varnelle',
    category: 0,
    description,
    operations: undefined,
    parameters: [{ index: 0, answer: 1, name: 'Color ', initialValue: 1327728, minimum: 0,
      maximum: 16777215, auxValue: 9868167, kind: 4 }],
  });
  assert.deepEqual(builds.scalar.info(), { ...info, module: 'varnelle-scalar.wasm' });
});
