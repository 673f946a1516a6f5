// SPDX-License-Identifier: MIT
// The preview page: opening a picture, the colour, the split view with its zoom and pan, the
// download and the command line. The work is done in the worker (worker.js); this thread only
// draws what comes back. State shows in <html data-state>, for people's tools and for tests.
(() => {
  'use strict';

  const INITIAL_COLOR = '#704214';
  const MIN_SCALE = 1 / 64;
  const MAX_SCALE = 64;

  const $ = (id) => document.getElementById(id);
  const root = document.documentElement;
  const viewport = $('viewport');
  const canvases = { before: $('before'), after: $('after') };
  const afterLayer = $('after-layer');
  const divider = $('divider');

  const state = {
    id: 0, // the picture's number: answers about an older one are dropped
    name: '',
    width: 0,
    height: 0,
    color: INITIAL_COLOR,
    shown: null, // the colour of the after view
    scale: 1,
    x: 0,
    y: 0,
    split: 0.5, // where the divider stands, as a fraction of the viewport's width
  };

  function setState(name) {
    root.dataset.state = name;
  }

  function status(text) {
    $('status').textContent = text;
  }

  // '#RRGGBB', red first, packed to 0x00BBGGRR as plughost --color does.
  function packedColor(hex) {
    const rgb = parseInt(hex.slice(1), 16);
    return ((rgb >> 16) & 0xff) | (rgb & 0xff00) | ((rgb & 0xff) << 16);
  }

  // ---- The worker, from the source text of its function and the library's ----

  const worker = new Worker(URL.createObjectURL(new Blob([
    `${varnelleLibrary}\n${varnelleWorker}\nvarnelleWorker(varnelleLibrary());\n`,
  ], { type: 'text/javascript' })));

  worker.onmessage = ({ data }) => {
    if (data.type === 'ready') {
      root.dataset.build = data.build;
      return;
    }
    if (data.id !== state.id) {
      data.before?.close();
      data.after?.close();
      return;
    }
    if (data.type === 'opened') opened(data);
    else if (data.type === 'filtered') filtered(data);
    else if (data.type === 'png') save(data.blob);
    else if (data.type === 'error') failed(data);
  };
  worker.onerror = (event) => {
    setState('error');
    status(`The filter could not start: ${event.message}`);
  };

  // ---- Opening: file input, drop, paste ----

  function open(file) {
    if (!file) return;
    state.id++;
    state.name = file.name || 'pasted.png';
    state.shown = null;
    setState('opening');
    status(`Opening ${state.name}…`);
    $('download').disabled = true;
    $('copy').disabled = true;
    updateCommand();
    worker.postMessage({ type: 'open', id: state.id, file });
  }

  $('file').addEventListener('change', (event) => {
    open(event.target.files[0]);
    // Choosing the same file again must open it again.
    event.target.value = '';
  });
  viewport.addEventListener('dragover', (event) => {
    event.preventDefault();
    viewport.classList.add('dragover');
  });
  viewport.addEventListener('dragleave', () => viewport.classList.remove('dragover'));
  viewport.addEventListener('drop', (event) => {
    event.preventDefault();
    viewport.classList.remove('dragover');
    open(event.dataTransfer.files[0]);
  });
  document.addEventListener('paste', (event) => {
    const item = [...event.clipboardData.items].find((i) => i.kind === 'file');
    if (item) {
      event.preventDefault();
      open(item.getAsFile());
    }
  });

  function opened({ width, height, before, decodeMs }) {
    state.width = width;
    state.height = height;
    for (const canvas of Object.values(canvases)) {
      canvas.width = width;
      canvas.height = height;
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
    }
    canvases.before.getContext('bitmaprenderer').transferFromImageBitmap(before);
    canvases.after.getContext('bitmaprenderer').transferFromImageBitmap(null);
    document.body.classList.remove('empty');
    root.dataset.size = `${width}x${height}`;
    root.dataset.decodeMs = decodeMs.toFixed(0);
    fit();
    requestFilter();
  }

  function failed({ request, message }) {
    setState('error');
    if (request === 'open') {
      // The picture shown before is gone from the worker: show none.
      state.width = 0;
      document.body.classList.add('empty');
      delete root.dataset.size;
      status(`Could not open ${state.name}: ${message}`);
    } else {
      status(message);
    }
  }

  // ---- The colour ----

  function requestFilter() {
    if (!state.width || state.shown === state.color) return;
    setState('filtering');
    // The download is the colour shown, once it is shown.
    $('download').disabled = true;
    worker.postMessage({ type: 'filter', id: state.id, value: packedColor(state.color) });
  }

  function setColor(hex, from) {
    state.color = hex.toLowerCase();
    if (from !== 'picker') $('color').value = state.color;
    if (from !== 'text') $('hex').value = state.color;
    $('hex').removeAttribute('aria-invalid');
    updateCommand();
    requestFilter();
  }

  $('color').addEventListener('input', (event) => setColor(event.target.value, 'picker'));
  $('hex').addEventListener('input', (event) => {
    const match = /^#?([0-9a-fA-F]{6})$/.exec(event.target.value.trim());
    if (match) setColor(`#${match[1]}`, 'text');
    else event.target.setAttribute('aria-invalid', 'true');
  });

  function filtered({ value, after, filterMs }) {
    if (value !== packedColor(state.color)) {
      after.close();
      return;
    }
    canvases.after.getContext('bitmaprenderer').transferFromImageBitmap(after);
    state.shown = state.color;
    root.dataset.shownColor = state.color;
    root.dataset.filterMs = filterMs.toFixed(1);
    setState('ready');
    status(`${state.name}: ${state.width} x ${state.height}, filtered with ${state.color} in ` +
      `${filterMs.toFixed(0)} ms (${root.dataset.build})`);
    $('download').disabled = false;
    $('copy').disabled = false;
  }

  // ---- Download and command line ----

  function outputName() {
    return `${state.name.replace(/\.[^.]*$/, '') || 'picture'}-tinted.png`;
  }

  $('download').addEventListener('click', () => {
    status(`Writing ${outputName()}…`);
    worker.postMessage({ type: 'download', id: state.id, value: packedColor(state.color) });
  });

  function save(blob) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = outputName();
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    status(`Saved ${link.download} (${blob.size.toLocaleString('en')} bytes)`);
  }

  // A file name as one shell word.
  function shellWord(text) {
    return /^[\w@%+=:,./-]+$/.test(text) ? text : `'${text.replace(/'/g, `'\\''`)}'`;
  }

  function updateCommand() {
    $('command').textContent = state.name ?
      `plughost apply --color ${state.color.toUpperCase()} ${shellWord(state.name)} ` +
      shellWord(outputName()) : '';
  }

  $('copy').addEventListener('click', async () => {
    updateCommand();
    try {
      await navigator.clipboard.writeText($('command').textContent);
      status('Command copied.');
    } catch {
      getSelection().selectAllChildren($('command'));
      status('Press Ctrl+C to copy the selected command.');
    }
  });

  // ---- The view: split, zoom and pan, the same for both pictures ----

  function render() {
    const transform = `translate(${state.x}px, ${state.y}px) scale(${state.scale})`;
    for (const canvas of Object.values(canvases)) canvas.style.transform = transform;
    // Beyond 100% each pixel of the picture shows as a square, not blurred.
    viewport.classList.toggle('pixelated', state.scale * devicePixelRatio > 1);
    const splitX = Math.round(state.split * viewport.clientWidth);
    afterLayer.style.clipPath = `inset(0 0 0 ${splitX}px)`;
    divider.style.left = `${splitX}px`;
    const percent = Math.round(state.split * 100);
    divider.setAttribute('aria-valuenow', String(percent));
    divider.setAttribute('aria-valuetext', `${percent}% before`);
    root.dataset.scale = state.scale.toFixed(4);
    root.dataset.split = String(percent);
  }

  function zoomTo(scale, cx = viewport.clientWidth / 2, cy = viewport.clientHeight / 2) {
    const next = Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
    state.x = cx - ((cx - state.x) * next) / state.scale;
    state.y = cy - ((cy - state.y) * next) / state.scale;
    state.scale = next;
    render();
  }

  function fit() {
    if (!state.width) return;
    const scale = Math.min(viewport.clientWidth / state.width, viewport.clientHeight / state.height);
    state.scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
    state.x = (viewport.clientWidth - state.width * state.scale) / 2;
    state.y = (viewport.clientHeight - state.height * state.scale) / 2;
    render();
  }

  // 100%: one pixel of the picture to one pixel of the screen, keeping the centre.
  function actualSize() {
    zoomTo(1 / devicePixelRatio);
  }

  $('fit').addEventListener('click', fit);
  $('actual').addEventListener('click', actualSize);
  addEventListener('resize', render);

  viewport.addEventListener('wheel', (event) => {
    event.preventDefault();
    const box = viewport.getBoundingClientRect();
    zoomTo(state.scale * Math.exp(-event.deltaY / 500), event.clientX - box.left,
      event.clientY - box.top);
  }, { passive: false });

  viewport.addEventListener('keydown', (event) => {
    if (event.target !== viewport) return;
    const step = 0.1 * Math.min(viewport.clientWidth, viewport.clientHeight);
    const actions = {
      '+': () => zoomTo(state.scale * 1.25),
      '=': () => zoomTo(state.scale * 1.25),
      '-': () => zoomTo(state.scale / 1.25),
      '0': actualSize,
      'f': fit,
      'ArrowLeft': () => { state.x += step; render(); },
      'ArrowRight': () => { state.x -= step; render(); },
      'ArrowUp': () => { state.y += step; render(); },
      'ArrowDown': () => { state.y -= step; render(); },
    };
    const action = actions[event.key.length === 1 ? event.key.toLowerCase() : event.key];
    if (action) {
      event.preventDefault();
      action();
    }
  });

  let drag = null;
  viewport.addEventListener('pointerdown', (event) => {
    if (event.target === divider || event.button !== 0) return;
    drag = { x: event.clientX - state.x, y: event.clientY - state.y };
    viewport.setPointerCapture(event.pointerId);
    viewport.classList.add('panning');
  });
  viewport.addEventListener('pointermove', (event) => {
    if (!drag) return;
    state.x = event.clientX - drag.x;
    state.y = event.clientY - drag.y;
    render();
  });
  const endPan = () => {
    drag = null;
    viewport.classList.remove('panning');
  };
  viewport.addEventListener('pointerup', endPan);
  viewport.addEventListener('pointercancel', endPan);

  function setSplit(split) {
    state.split = Math.min(1, Math.max(0, split));
    render();
  }

  divider.addEventListener('pointerdown', (event) => {
    divider.setPointerCapture(event.pointerId);
    event.stopPropagation();
  });
  divider.addEventListener('pointermove', (event) => {
    if (!divider.hasPointerCapture(event.pointerId)) return;
    const box = viewport.getBoundingClientRect();
    setSplit((event.clientX - box.left) / box.width);
  });
  divider.addEventListener('keydown', (event) => {
    const step = event.shiftKey ? 0.1 : 0.01;
    const actions = {
      ArrowLeft: () => setSplit(state.split - step),
      ArrowDown: () => setSplit(state.split - step),
      ArrowRight: () => setSplit(state.split + step),
      ArrowUp: () => setSplit(state.split + step),
      Home: () => setSplit(0),
      End: () => setSplit(1),
    };
    if (actions[event.key]) {
      event.preventDefault();
      actions[event.key]();
    }
  });

  for (const radio of document.querySelectorAll('input[name=view]')) {
    radio.addEventListener('change', () => {
      document.body.classList.remove('view-split', 'view-before', 'view-after');
      document.body.classList.add(`view-${radio.value}`);
      root.dataset.view = radio.value;
    });
  }
  // T toggles between the picture before and after, wherever the focus is but in a text field.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 't' || event.target.matches('input[type=text]')) return;
    const next = root.dataset.view === 'after' ? 'before' : 'after';
    document.querySelector(`input[name=view][value=${next}]`).click();
  });

  document.body.classList.add('empty', 'view-split');
  root.dataset.view = 'split';
  setState('empty');
  render();
})();
