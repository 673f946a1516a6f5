// SPDX-License-Identifier: MIT
// The filter in Node and in browsers, on the module's WebAssembly build. A script body with no
// imports or exports: npm/bundle.mjs puts MODULES (the two builds in base64) in front of it and
// makes it the package's ES module and the preview page's classic script.

// The most pixels the module takes in one image, as every host of it keeps to.
const MAX_PIXELS = 2 ** 29;
// Pixels per call: each step's 256 KB are copied into the module's memory, filtered there and
// copied out while they are still in the cache, so the image itself is read and written once, as a
// copy would. Steps of 16,384 and 32,768 pixels were no faster.
const STEP_PIXELS = 65536;
const LAYOUTS = { bgra: 0, rgba: 1 };
// The IPlugin operations in table order, with what each answers.
const OPERATIONS = [
  ['GetName', 'text'],
  ['GetDescription', 'text'],
  ['GetVersion', 'integer'],
  ['GetParameterCount', 'integer'],
  ['GetIconColor', 'integer'],
  ['GetBackgroundColor', 'integer'],
  ['GetPreviewSize', 'integer'],
  ['SupportsPreview', 'integer'],
  ['GetParameter', 'record'],
  ['GetPresetCount', 'integer'],
  ['BeginSession', 'nothing'],
  ['NeedsWholeImage', 'integer'],
  ['EndSession', 'nothing'],
  ['Process', 'filter'],
  ['Abort', 'nothing'],
  ['GetBorderSize', 'integer'],
  ['GetFlags', 'integer'],
  ['IsThreadSafe', 'integer'],
  ['SupportsInPlace', 'integer'],
];
// Parameters shown at most: the count is the module's answer and could be anything.
const MAX_PARAMETERS_SHOWN = 16;
const RECORD_BYTES = 292;

function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Uint8Array and Uint8ClampedArray, also from another realm (a worker's, a frame's), as a
// Uint8Array over the same bytes.
function bytesOf(name, array) {
  const tag = ArrayBuffer.isView(array) ? array[Symbol.toStringTag] : undefined;
  if (tag !== 'Uint8Array' && tag !== 'Uint8ClampedArray') {
    throw new TypeError(`${name} must be a Uint8Array or Uint8ClampedArray`);
  }
  return new Uint8Array(array.buffer, array.byteOffset, array.length);
}

function checkSize(name, size) {
  if (!Number.isSafeInteger(size) || size < 0) {
    throw new RangeError(`${name} must be a whole number of pixels, 0 or more, not ${size}`);
  }
}

// '#RRGGBB' (or 'RRGGBB'), red first as plughost --color takes it, packed to 0x00BBGGRR.
function packColor(color) {
  const match = typeof color === 'string' ? /^#?([0-9a-fA-F]{6})$/.exec(color) : null;
  if (!match) {
    throw new TypeError(`color takes '#RRGGBB', six hexadecimal digits, not ${String(color)}`);
  }
  const rgb = parseInt(match[1], 16);
  return ((rgb >> 16) & 0xff) | (rgb & 0xff00) | ((rgb & 0xff) << 16);
}

function layoutOf(layout) {
  if (!Object.hasOwn(LAYOUTS, layout)) {
    throw new TypeError(`layout is 'rgba' or 'bgra', not ${String(layout)}`);
  }
  return LAYOUTS[layout];
}

// Two views that share bytes without starting at the same one.
function partlyOverlap(a, b, bytes) {
  return a.buffer === b.buffer && a.byteOffset !== b.byteOffset &&
    a.byteOffset < b.byteOffset + bytes && b.byteOffset < a.byteOffset + bytes;
}

class Varnelle {
  #wasm;
  #memory; // the module's memory from `#step` on: the step's pixels, then a parameter record
  #step;
  #record;
  #initialValue;

  constructor(exports, build) {
    this.#wasm = exports;
    this.build = build;
    this.#step = (exports.__heap_base.value + 63) & ~63;
    this.#record = this.#step + STEP_PIXELS * 4;
    const end = this.#record + RECORD_BYTES;
    const grow = Math.ceil(Math.max(0, end - exports.memory.buffer.byteLength) / 65536);
    exports.memory.grow(grow);
    // The memory never grows again, so this view stays valid.
    this.#memory = new Uint8Array(exports.memory.buffer);
    this.#initialValue = this.#parameter(0).initialValue;
    Object.freeze(this);
  }

  filter(pixels, width, height, { color, value, layout = 'rgba', out } = {}) {
    const source = bytesOf('pixels', pixels);
    checkSize('width', width);
    checkSize('height', height);
    const count = width * height;
    if (count > MAX_PIXELS) {
      throw new RangeError(
        `${width} x ${height} is ${count} pixels; the module takes at most 2^29 (${MAX_PIXELS})`);
    }
    const bytes = count * 4;
    if (source.length < bytes) {
      throw new RangeError(
        `pixels holds ${source.length} bytes; ${width} x ${height} pixels need ${bytes}`);
    }
    if (color !== undefined && value !== undefined) {
      throw new TypeError('color and value exclude each other');
    }
    if (value !== undefined && typeof value !== 'number') {
      throw new TypeError(`value takes a number, not ${typeof value}`);
    }
    const parameter = color !== undefined ? packColor(color) : value ?? this.#initialValue;
    const order = layoutOf(layout);
    let target;
    if (out === undefined) {
      target = new Uint8Array(bytes);
    } else {
      target = bytesOf('out', out);
      if (target.length < bytes) {
        throw new RangeError(
          `out holds ${target.length} bytes; ${width} x ${height} pixels need ${bytes}`);
      }
      if (partlyOverlap(source, target, bytes)) {
        throw new RangeError('out shares bytes with pixels without being the same bytes');
      }
    }
    const at = this.#step;
    for (let start = 0; start < bytes; start += STEP_PIXELS * 4) {
      const stop = Math.min(bytes, start + STEP_PIXELS * 4);
      this.#memory.set(source.subarray(start, stop), at);
      this.#wasm.process(at, at, (stop - start) / 4, 1, parameter, order);
      target.set(this.#memory.subarray(at, at + stop - start), start);
    }
    return out === undefined ? target : out;
  }

  // What plughost info prints: the module's queries, every operation's answer in table order, and
  // each parameter's record.
  info() {
    const wasm = this.#wasm;
    const operations = OPERATIONS.map(([name, kind], position) => {
      let answer = null;
      if (kind === 'text') answer = this.#text(wasm[name]());
      else if (kind === 'integer') answer = wasm[name]();
      else if (kind === 'record') answer = this.#parameter(0).answer;
      else if (kind === 'nothing') wasm[name]();
      return { position, name, answer };
    });
    const count = Math.min(Math.max(wasm.GetParameterCount(), 0), MAX_PARAMETERS_SHOWN);
    const parameters = [];
    for (let index = 0; index < count; index++) {
      const { answer, ...record } = this.#parameter(index);
      parameters.push({ index, answer, ...record });
    }
    return {
      module: `varnelle-${this.build}.wasm`,
      name: this.#text(wasm.GetPluginName()),
      identifier: this.#text(wasm.GetPluginID()),
      category: wasm.GetCategory(),
      description: this.#text(wasm.GetDescription()),
      operations,
      parameters,
    };
  }

  // A NUL-terminated text in the module's memory.
  #text(address) {
    const end = this.#memory.indexOf(0, address);
    return new TextDecoder().decode(this.#memory.subarray(address, end));
  }

  // GetParameter into a zeroed record, so that a name left unterminated still ends.
  #parameter(index) {
    const at = this.#record;
    this.#memory.fill(0, at, at + RECORD_BYTES);
    const answer = this.#wasm.GetParameter(at, index);
    const fields = new DataView(this.#memory.buffer, at, RECORD_BYTES);
    const nameEnd = this.#memory.subarray(at, at + 255).indexOf(0);
    return {
      answer,
      name: new TextDecoder().decode(this.#memory.subarray(at, at + (nameEnd < 0 ? 255 : nameEnd))),
      initialValue: fields.getFloat64(256, true),
      minimum: fields.getFloat64(264, true),
      maximum: fields.getFloat64(272, true),
      auxValue: fields.getFloat64(280, true),
      kind: fields.getInt32(288, true),
    };
  }
}

// The SIMD128 build where the engine validates it, else the one without SIMD; `simd: false` asks
// for that one, `simd: true` refuses to do without.
async function load({ simd } = {}) {
  const simdBytes = decodeBase64(MODULES.simd128);
  const hasSimd = WebAssembly.validate(simdBytes);
  if (simd === true && !hasSimd) {
    throw new Error('this WebAssembly engine has no SIMD128');
  }
  const build = hasSimd && simd !== false ? 'simd128' : 'scalar';
  const bytes = build === 'simd128' ? simdBytes : decodeBase64(MODULES.scalar);
  const { instance } = await WebAssembly.instantiate(bytes);
  return new Varnelle(instance.exports, build);
}
