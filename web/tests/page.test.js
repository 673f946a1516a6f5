// SPDX-License-Identifier: MIT
// The preview page in Chromium, driven by playwright-core, from file:// and from a server on
// 127.0.0.1: opening by file input, drop and paste, the colour, the download against plughost's
// output bit for bit, the split and the zoom by keys, EXIF orientation, refusals, and that no
// request leaves. A screenshot of each state goes to the artefacts folder. Last, the time to open
// and filter a 24-megapixel picture and to follow a dragged colour, reported, never asserted.
// Environment: VARNELLE_WEB_DIR (the page's folder), VARNELLE_PLUGHOST, VARNELLE_SOURCE_DIR,
// VARNELLE_WEB_ARTEFACTS (where screenshots go); VARNELLE_CHROMIUM, else chromium on PATH.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, extname, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { chromium } from 'playwright-core';

import { decodePng } from './png.js';

const pageDir = resolve(required('VARNELLE_WEB_DIR'));
const plughost = resolve(required('VARNELLE_PLUGHOST'));
const sourceDir = resolve(required('VARNELLE_SOURCE_DIR'));
const artefacts = resolve(process.env.VARNELLE_WEB_ARTEFACTS ?? 'web-artefacts');
mkdirSync(artefacts, { recursive: true });
const work = mkdtempSync(join(tmpdir(), 'varnelle-web-'));

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

// Debian's chromium, or the one a setting names: users' browsers may live elsewhere.
function findChromium() {
  if (process.env.VARNELLE_CHROMIUM) return process.env.VARNELLE_CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      try {
        accessSync(join(folder, name), constants.X_OK);
        return join(folder, name);
      } catch {}
    }
  }
  throw new Error('no Chromium found: install Debian\'s chromium or set VARNELLE_CHROMIUM');
}

try {
  accessSync(plughost, constants.X_OK);
} catch {
  throw new Error(`no plughost at ${plughost}: build the linux preset first, or set ` +
    'VARNELLE_PLUGHOST');
}

// ---- Pictures and what plughost makes of them ----

const photograph = join(sourceDir, 'samples/dandelions.jpg');
const testCard = join(work, 'test-card.png');
execFileSync('python3', [join(sourceDir, 'scripts/make-test-card.py'), testCard, '480']);

function plughostOutput(input, color) {
  const output = join(work, `expected-${color.slice(1)}-${Date.now()}.png`);
  execFileSync(plughost, ['apply', '--color', color, input, output]);
  return decodePng(readFileSync(output));
}

// The JPEG with an EXIF segment saying "turn 90 degrees clockwise to show" (orientation 6).
function withOrientation(jpeg, orientation) {
  const tiff = Buffer.from([0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0,
    orientation, 0, 0, 0, 0, 0, 0]);
  const exif = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const segment = Buffer.concat([Buffer.from([0xff, 0xe1, (exif.length + 2) >> 8,
    (exif.length + 2) & 0xff]), exif]);
  return Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]);
}

// RGBA turned 90 degrees clockwise.
function turnedClockwise({ width, height, rgba }) {
  const turned = new Uint8Array(rgba.length);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const to = (x * height + (height - 1 - y)) * 4;
      turned.set(rgba.subarray((y * width + x) * 4, (y * width + x) * 4 + 4), to);
    }
  }
  return { width: height, height: width, rgba: turned };
}

function assertSamePixels(actual, expected, what) {
  assert.equal(`${actual.width} x ${actual.height}`, `${expected.width} x ${expected.height}`, what);
  if (Buffer.compare(Buffer.from(actual.rgba), Buffer.from(expected.rgba)) === 0) return;
  let differ = 0;
  let first = -1;
  for (let i = 0; i < actual.rgba.length; i++) {
    if (actual.rgba[i] !== expected.rgba[i]) {
      differ++;
      if (first < 0) first = i;
    }
  }
  const p = Math.floor(first / 4);
  assert.fail(`${what}: ${differ} bytes differ, first at x ${p % actual.width}, y ` +
    `${Math.floor(p / actual.width)}: ${actual.rgba.subarray(p * 4, p * 4 + 4)} instead of ` +
    `${expected.rgba.subarray(p * 4, p * 4 + 4)}`);
}

// ---- The browser, the server and the pages ----

let browser;
let server;
let origin;
const leaks = [];

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

before(async () => {
  browser = await chromium.launch({
    executablePath: findChromium(),
    // The sandbox can't start as root; anyone else keeps it.
    args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run'],
  });
  server = createServer((request, response) => {
    const path = join(pageDir, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    try {
      const body = readFileSync(path.endsWith('/') ? join(path, 'index.html') : path);
      response.writeHead(200, { 'Content-Type': TYPES[extname(path) || '.html'] ?? 'text/plain' });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  origin = `http://127.0.0.1:${server.address().port}`;
});

after(async () => {
  await browser?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
  assert.deepEqual(leaks, [], 'requests that would have left the machine');
});

const where = {
  file: () => pathToFileURL(join(pageDir, 'index.html')).href,
  http: () => `${origin}/index.html`,
};

// A page in a context of its own, where every request but the page's own files fails.
async function openPage(from, permissions = []) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 },
    acceptDownloads: true });
  if (permissions.length) await context.grantPermissions(permissions, { origin });
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith('file://') || url.startsWith(`${origin}/`)) return route.continue();
    leaks.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(where[from]());
  await page.waitForSelector('html[data-state=empty][data-build]', { timeout: 30000 });
  return { page, context, errors };
}

async function shot(page, name) {
  await page.screenshot({ path: join(artefacts, `${name}.png`) });
}

async function waitShown(page, color) {
  await page.waitForSelector(`html[data-state=ready][data-shown-color="${color}"]`,
    { timeout: 60000 });
}

async function downloaded(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  return { name: download.suggestedFilename(), ...decodePng(readFileSync(await download.path())) };
}

// Drops a file on the viewport as a person's drag from a file manager does.
async function drop(page, file, name, type) {
  const data = readFileSync(file).toString('base64');
  await page.evaluate(({ data, name, type }) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name, { type }));
    const viewport = document.getElementById('viewport');
    viewport.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true,
      cancelable: true }));
    viewport.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true,
      cancelable: true }));
  }, { data, name, type });
}

describe('the preview page', () => {
  test('from file://: the test card by file input, two colours, each download as plughost',
    async () => {
      const { page, context, errors } = await openPage('file');
      await shot(page, 'file-empty');
      await page.setInputFiles('#file', testCard);
      await waitShown(page, '#704214');
      await shot(page, 'file-test-card-initial');
      const initial = await downloaded(page);
      assert.equal(initial.name, 'test-card-tinted.png');
      assertSamePixels(initial, plughostOutput(testCard, '#704214'), 'initial colour');

      await page.fill('#hex', '#3A7F20');
      await waitShown(page, '#3a7f20');
      assert.equal(await page.inputValue('#color'), '#3a7f20');
      assert.equal(await page.textContent('#command'),
        'plughost apply --color #3A7F20 test-card.png test-card-tinted.png');
      await shot(page, 'file-test-card-3a7f20');
      assertSamePixels(await downloaded(page), plughostOutput(testCard, '#3A7F20'), '#3A7F20');

      // The same file chosen again opens again.
      await page.setInputFiles('#file', testCard);
      await waitShown(page, '#3a7f20');
      assert.deepEqual(errors, []);
      await context.close();
    });

  test('from http://127.0.0.1: the photograph by drop, the test card by paste, the command copied',
    async () => {
      const { page, context, errors } = await openPage('http',
        ['clipboard-read', 'clipboard-write']);
      await drop(page, photograph, 'dandelions.jpg', 'image/jpeg');
      await waitShown(page, '#704214');
      await shot(page, 'http-photograph-dropped');
      assertSamePixels(await downloaded(page), plughostOutput(photograph, '#704214'),
        'photograph');

      await page.evaluate(async (data) => {
        const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], 'card.png', { type: 'image/png' }));
        document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer }));
      }, readFileSync(testCard).toString('base64'));
      await page.waitForSelector('html[data-size="480x360"][data-state=ready]');
      await page.click('#copy');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
        'plughost apply --color #704214 card.png card-tinted.png');
      assert.deepEqual(errors, []);
      await context.close();
    });

  test('the split and the zoom by keys, the views, and a pixelated view zoomed in', async () => {
    const { page, context } = await openPage('file');
    await page.setInputFiles('#file', photograph);
    await waitShown(page, '#704214');
    const data = (name) => page.evaluate((n) => document.documentElement.dataset[n], name);

    await page.focus('#divider');
    const splits = [['ArrowLeft', '49'], ['Shift+ArrowLeft', '39'], ['ArrowRight', '40'],
      ['End', '100'], ['Home', '0'], ['Shift+ArrowRight', '10']];
    for (const [key, split] of splits) {
      await page.keyboard.press(key);
      assert.equal(await data('split'), split, key);
    }
    for (let i = 0; i < 2; i++) await page.keyboard.press('Shift+ArrowRight');
    await shot(page, 'split-30');

    await page.focus('#viewport');
    const fitted = Number(await data('scale'));
    await page.keyboard.press('+');
    assert.equal(Number(await data('scale')).toFixed(3), (fitted * 1.25).toFixed(3));
    await page.keyboard.press('0');
    assert.equal(Number(await data('scale')), 1);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('after'))
      .imageRendering), 'auto');
    for (let i = 0; i < 8; i++) await page.keyboard.press('+');
    assert.ok(Number(await data('scale')) > 5);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('after'))
      .imageRendering), 'pixelated');
    await page.keyboard.press('ArrowRight');
    await shot(page, 'zoomed-pixelated');
    await page.keyboard.press('f');
    assert.equal(Number(await data('scale')), fitted);

    await page.keyboard.press('t');
    assert.equal(await data('view'), 'after');
    await shot(page, 'view-after');
    await page.keyboard.press('t');
    assert.equal(await data('view'), 'before');
    await shot(page, 'view-before');
    await page.click('input[name=view][value=split]');
    assert.equal(await data('view'), 'split');
    await context.close();
  });

  test('EXIF orientation: the picture upright, and its download plughost\'s pixels turned',
    async () => {
      const turned = join(work, 'turned.jpg');
      writeFileSync(turned, withOrientation(readFileSync(photograph), 6));
      const { page, context } = await openPage('file');
      await page.setInputFiles('#file', turned);
      await waitShown(page, '#704214');
      await shot(page, 'orientation-6');
      assertSamePixels(await downloaded(page),
        turnedClockwise(plughostOutput(photograph, '#704214')), 'turned photograph');
      await context.close();
    });

  test('refusals: beyond the module\'s limit, and what is not a picture', async () => {
    const { page, context } = await openPage('file');
    const huge = join(work, 'huge.png');
    // A header for 32768 x 32768 pixels, and nothing after it.
    const header = Buffer.from('89504e470d0a1a0a0000000d49484452000080000000800008020000000000' +
      '0000', 'hex');
    writeFileSync(huge, header);
    await page.setInputFiles('#file', huge);
    await page.waitForSelector('html[data-state=error]');
    assert.match(await page.textContent('#status'), /32768 x 32768 is 1,073,741,824 pixels, more than the filter takes \(2\^29/);
    await shot(page, 'refused-huge');
    const text = join(work, 'notes.png');
    writeFileSync(text, 'not a picture');
    await page.setInputFiles('#file', text);
    await page.waitForSelector('html[data-state=error]');
    await page.waitForFunction(() => /not a picture/.test(document.getElementById('status')
      .textContent));
    assert.equal(await page.isDisabled('#download'), true);
    await context.close();
  });
});

describe('benchmark', () => {
  test('24 MP: opening, filtering, and a dragged colour followed', async () => {
    const { page, context } = await openPage('file');
    // The photograph drawn at 6000 x 4000 and saved as JPEG by the browser itself.
    const jpeg = await page.evaluate(async (data) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes]));
      const canvas = new OffscreenCanvas(6000, 4000);
      canvas.getContext('2d').drawImage(bitmap, 0, 0, 6000, 4000);
      const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
      const buffer = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (let i = 0; i < buffer.length; i += 32768) {
        text += String.fromCharCode(...buffer.subarray(i, i + 32768));
      }
      return btoa(text);
    }, readFileSync(photograph).toString('base64'));
    const big = join(work, 'big.jpg');
    writeFileSync(big, Buffer.from(jpeg, 'base64'));

    const started = Date.now();
    await page.setInputFiles('#file', big);
    await waitShown(page, '#704214');
    const opened = Date.now() - started;
    const data = await page.evaluate(() => ({ ...document.documentElement.dataset }));
    assert.equal(data.size, '6000x4000');

    // Thirty colours a frame apart, as a dragged colour input gives them, while the page's
    // longest task is watched.
    await page.evaluate(() => {
      window.longestTask = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          window.longestTask = Math.max(window.longestTask, entry.duration);
        }
      }).observe({ type: 'longtask' });
    });
    const dragStarted = Date.now();
    let last = '';
    for (let i = 0; i < 30; i++) {
      last = `#${(0x704214 + i * 0x010203).toString(16).padStart(6, '0')}`;
      await page.evaluate((color) => {
        const input = document.getElementById('color');
        input.value = color;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }, last);
      await page.waitForTimeout(16);
    }
    await waitShown(page, last);
    const followed = Date.now() - dragStarted;
    const longest = await page.evaluate(() => window.longestTask);
    await shot(page, 'benchmark-24mp');
    console.log(`# 24 MP (6000 x 4000 JPEG, ${data.build}): chosen to filtered view ` +
      `${opened} ms (decode ${data.decodeMs} ms, filter ${data.filterMs} ms); 30 colours ` +
      `16 ms apart followed in ${followed} ms, the page's longest task ${longest.toFixed(0)} ms`);
    await context.close();
  });
});
