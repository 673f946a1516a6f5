// SPDX-License-Identifier: MIT
// The preview page's worker: decodes the picture, filters it and encodes the download, so that the
// page itself never waits. page.js starts it from a Blob of this function's source text and the
// library's (a page opened from file:// may not start a worker from a file), so it must not refer
// to anything outside itself.
function varnelleWorker(library) {
  'use strict';

  const MAX_PIXELS = library.MAX_PIXELS;
  // Pixels filtered between looks at the message queue: a newer colour cancels the job within
  // a few milliseconds.
  const SLICE_PIXELS = 1 << 20;

  let varnelle = null; // the loaded library
  let image = null; // { id, width, height, source: RGBA bytes, result: RGBA bytes, value }
  let wanted = null; // the newest filter request: { id, value }
  let running = false;

  const post = (message, transfer = []) => self.postMessage(message, transfer);
  // A message to itself lets queued messages run first, without the delay a timer has after a
  // few in a row.
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => waiting.shift()();
  const nextTask = () => new Promise((resolve) => {
    waiting.push(resolve);
    channel.port2.postMessage(null);
  });

  // ---- Sizes from the file's header, before anything is decoded ----

  function uint16(bytes, at, little) {
    return little ? bytes[at] | (bytes[at + 1] << 8) : (bytes[at] << 8) | bytes[at + 1];
  }
  function uint32(bytes, at, little) {
    return little ?
      (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0 :
      ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
  }
  const ascii = (bytes, at, length) => String.fromCharCode(...bytes.subarray(at, at + length));

  // { width, height } of a PNG, JPEG, GIF, WebP or BMP header, or null when it says nothing.
  function headerSize(bytes) {
    if (bytes.length >= 24 && ascii(bytes, 1, 3) === 'PNG' && ascii(bytes, 12, 4) === 'IHDR') {
      return { width: uint32(bytes, 16), height: uint32(bytes, 20) };
    }
    if (bytes.length >= 10 && ascii(bytes, 0, 3) === 'GIF') {
      return { width: uint16(bytes, 6, true), height: uint16(bytes, 8, true) };
    }
    if (bytes.length >= 26 && ascii(bytes, 0, 2) === 'BM') {
      return { width: Math.abs(uint32(bytes, 18, true) | 0), height: Math.abs(uint32(bytes, 22, true) | 0) };
    }
    if (bytes.length >= 30 && ascii(bytes, 0, 4) === 'RIFF' && ascii(bytes, 8, 4) === 'WEBP') {
      const chunk = ascii(bytes, 12, 4);
      if (chunk === 'VP8X') {
        return { width: 1 + (bytes[24] | (bytes[25] << 8) | (bytes[26] << 16)),
          height: 1 + (bytes[27] | (bytes[28] << 8) | (bytes[29] << 16)) };
      }
      if (chunk === 'VP8L') {
        const bits = uint32(bytes, 21, true);
        return { width: 1 + (bits & 0x3fff), height: 1 + ((bits >>> 14) & 0x3fff) };
      }
      if (chunk === 'VP8 ') {
        return { width: uint16(bytes, 26, true) & 0x3fff, height: uint16(bytes, 28, true) & 0x3fff };
      }
    }
    if (bytes.length >= 4 && bytes[0] === 0xff && bytes[1] === 0xd8) {
      // The first start-of-frame marker, past the segments before it.
      for (let at = 2; at + 9 < bytes.length;) {
        if (bytes[at] !== 0xff) return null;
        const marker = bytes[at + 1];
        if (marker === 0xff) {
          at++;
          continue;
        }
        const isFrame = marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker);
        if (isFrame) return { width: uint16(bytes, at + 7), height: uint16(bytes, at + 5) };
        at += 2 + uint16(bytes, at + 2);
      }
    }
    return null;
  }

  function sizeText(width, height) {
    return `${width} x ${height}`;
  }

  // ---- Opening ----

  async function open({ id, file }) {
    image = null;
    const header = headerSize(new Uint8Array(await file.slice(0, 1 << 16).arrayBuffer()));
    if (header && header.width * header.height > MAX_PIXELS) {
      throw new Error(`${sizeText(header.width, header.height)} is ` +
        `${(header.width * header.height).toLocaleString('en')} pixels, more than the ` +
        `filter takes (2^29, ${MAX_PIXELS.toLocaleString('en')})`);
    }
    const started = performance.now();
    let bitmap;
    try {
      // The stored values, upright as the file's orientation says: no colour conversion, no
      // premultiplied alpha.
      bitmap = await createImageBitmap(file, {
        imageOrientation: 'from-image',
        colorSpaceConversion: 'none',
        premultiplyAlpha: 'none',
      });
    } catch (error) {
      throw new Error(header ? `this browser could not decode the picture (${error.message})` :
        'not a picture this browser can decode');
    }
    const { width, height } = bitmap;
    if (width * height > MAX_PIXELS) {
      bitmap.close();
      throw new Error(`${sizeText(width, height)} is more pixels than the filter takes (2^29)`);
    }
    let source;
    let result;
    try {
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext('2d', { willReadFrequently: true });
      if (!context) throw new Error('no canvas');
      context.drawImage(bitmap, 0, 0);
      source = context.getImageData(0, 0, width, height).data;
      result = new Uint8ClampedArray(source.length);
    } catch (error) {
      bitmap.close();
      throw new Error(`this browser has not enough memory for ${sizeText(width, height)} pixels ` +
        `(${error.message})`);
    }
    image = { id, width, height, source, result, value: null };
    post({ type: 'opened', id, width, height, before: bitmap,
      decodeMs: performance.now() - started }, [bitmap]);
  }

  // ---- Filtering: the newest request only ----

  async function filterWanted() {
    running = true;
    try {
      while (wanted && image && wanted.id === image.id && !Object.is(wanted.value, image.value)) {
        const { id, value } = wanted;
        const started = performance.now();
        const { width, height, source, result } = image;
        let done = true;
        const rowsPerSlice = Math.max(1, Math.floor(SLICE_PIXELS / width));
        for (let row = 0; row < height; row += rowsPerSlice) {
          const rows = Math.min(rowsPerSlice, height - row);
          const from = row * width * 4;
          const to = from + rows * width * 4;
          varnelle.filter(source.subarray(from, to), width, rows, {
            value, out: result.subarray(from, to) });
          if (row + rows < height) {
            await nextTask();
            if (!wanted || !Object.is(wanted.value, value) || !image || image.id !== id) {
              done = false;
              post({ type: 'cancelled', id, value });
              break;
            }
          }
        }
        if (!done) continue;
        const filterMs = performance.now() - started;
        image.value = value;
        const after = await createImageBitmap(new ImageData(result, width, height));
        post({ type: 'filtered', id, value, after, filterMs }, [after]);
      }
    } finally {
      running = false;
    }
  }

  // ---- The download: PNG, RGB when every pixel is opaque ----

  const CRC_TABLE = new Uint32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });

  function chunk(type, data) {
    const bytes = new Uint8Array(12 + data.length);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) bytes[4 + i] = type.charCodeAt(i);
    bytes.set(data, 8);
    let crc = 0xffffffff;
    for (let i = 4; i < 8 + data.length; i++) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    view.setUint32(8 + data.length, (crc ^ 0xffffffff) >>> 0);
    return bytes;
  }

  async function png({ width, height, result }) {
    let opaque = true;
    for (let i = 3; i < result.length; i += 4) {
      if (result[i] !== 255) {
        opaque = false;
        break;
      }
    }
    const channels = opaque ? 3 : 4;
    const header = new Uint8Array(13);
    const view = new DataView(header.buffer);
    view.setUint32(0, width);
    view.setUint32(4, height);
    header.set([8, opaque ? 2 : 6, 0, 0, 0], 8);
    // Rows with no filter, in bands, through the browser's own zlib.
    const compressor = new CompressionStream('deflate');
    const writer = compressor.writable.getWriter();
    const compressed = new Response(compressor.readable).arrayBuffer();
    const rowBytes = 1 + width * channels;
    const bandRows = Math.max(1, Math.floor((4 << 20) / rowBytes));
    for (let row = 0; row < height; row += bandRows) {
      const rows = Math.min(bandRows, height - row);
      const band = new Uint8Array(rows * rowBytes);
      for (let r = 0; r < rows; r++) {
        const line = band.subarray(r * rowBytes + 1, (r + 1) * rowBytes);
        const pixels = result.subarray((row + r) * width * 4, (row + r + 1) * width * 4);
        if (opaque) {
          for (let x = 0, i = 0; i < pixels.length; i += 4, x += 3) {
            line[x] = pixels[i];
            line[x + 1] = pixels[i + 1];
            line[x + 2] = pixels[i + 2];
          }
        } else {
          line.set(pixels);
        }
      }
      await writer.write(band);
    }
    await writer.close();
    const data = new Uint8Array(await compressed);
    const parts = [Uint8Array.of(137, 80, 78, 71, 13, 10, 26, 10), chunk('IHDR', header)];
    for (let at = 0; at < data.length; at += 1 << 20) {
      parts.push(chunk('IDAT', data.subarray(at, at + (1 << 20))));
    }
    parts.push(chunk('IEND', new Uint8Array(0)));
    return new Blob(parts, { type: 'image/png' });
  }

  // ---- Messages ----

  const loaded = library.load().then((loadedLibrary) => {
    varnelle = loadedLibrary;
    post({ type: 'ready', build: varnelle.build });
  }, (error) => post({ type: 'error', id: 0, request: 'load', message: error.message }));

  self.onmessage = async ({ data }) => {
    try {
      await loaded;
      if (data.type === 'open') {
        wanted = null;
        await open(data);
      } else if (data.type === 'filter') {
        wanted = { id: data.id, value: data.value };
        if (!running) await filterWanted();
      } else if (data.type === 'download') {
        if (!image || image.id !== data.id || !Object.is(image.value, data.value)) {
          throw new Error('the filtered picture is not ready yet');
        }
        post({ type: 'png', id: data.id, blob: await png(image) });
      }
    } catch (error) {
      post({ type: 'error', id: data.id, request: data.type, message: error.message });
    }
  };
}
