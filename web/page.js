// The page as the machine the program runs on: a terminal emulator for the
// text screen, a canvas for the 800 x 600 graphics screen, and the keys
// typed into the terminal as the program's keyboard. The program's side is
// platform/console/page.cpp and platform/screens/page.cpp, which reach this
// script as `Module.page`.
//
// Two builds of each program. Where the page is cross-origin isolated (sent
// with the headers that allow shared memory, by the server or by our service
// worker, sw.js), the threaded one (threads/): main runs in a worker of its
// own and draws on every core; the page writes keys into a ring in the
// program's shared memory, on which the program blocks while it waits.
// Elsewhere (an old browser, a file opened from disk) the one-thread build:
// main runs here, and gives the page its turn at every wait and every few
// milliseconds (Asyncify). The page says which.
//
// Keys: every byte the terminal emulator sends is queued, and also kept in
// `typed`, so that a link can type them again (`#keys=...`, URI-encoded).
// The program takes them when it looks; a program that waits for one is
// parked (in pause(), or on the ring) and woken by the next key.
//
// The body's data-state says what the program does, for whoever watches the
// page (its test among them): "running", "waiting" for a key with nothing
// typed ahead, or "ended" (data-status then holds the exit status).
'use strict';

(function () {
  const program = document.body.dataset.program;
  const width = 800, height = 600;

  const term = new Terminal({ cols: 80, rows: 25, convertEol: true, fontSize: 16, scrollback: 0 });
  term.open(document.getElementById('terminal'));

  const machine = document.getElementById('machine');
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d');
  const image = context.createImageData(width, height);
  const rgba = new Uint32Array(image.data.buffer);
  const statusLine = document.getElementById('status');
  const again = document.getElementById('again');
  const snapshotButton = document.getElementById('snapshot');

  const encoder = new TextEncoder();
  let keys = [];   // typed, not yet taken by the program
  let typed = [];  // everything typed since the program started
  // A link's keys wait here and are typed at the pace the program and the
  // terminal emulator take them: a few at a time, each batch only once the
  // program has taken the last and the emulator has caught up with what the
  // program wrote. Typed at once, a long link's output would outrun the
  // emulator, which then throws output away for good.
  let backlog = [], backlogAt = 0;
  let unparsed = 0;  // bytes written to the emulator it has not yet shown
  const batch = 256, caughtUp = 1 << 17;
  let waking = null;
  let running = false;

  // The last frame shown, for snapshots.
  let pixels = null, palette = null;

  function wake() {
    if (waking) {
      const w = waking;
      waking = null;
      w();
    }
  }

  function type(bytes, record = true) {
    if (!running) return;
    for (const b of bytes) {
      keys.push(b);
      if (record) typed.push(b);
    }
    if (threaded) {
      if (keys.length > 0) document.body.dataset.state = 'running';
      toRing();
    }
    wake();
  }

  // The threaded program's ring (platform/console/page_threads.cpp): two
  // counters of bytes since the start, written by the page and by the
  // program, then the bytes. What does not fit waits in `keys`.
  let ring = null;
  let ringRetry = null;
  function toRing() {
    if (!ring || !instance || keys.length === 0) return;
    const h32 = instance.HEAP32, h8 = instance.HEAPU8, at = ring.at >> 2;
    const written = Atomics.load(h32, at) >>> 0, taken = Atomics.load(h32, at + 1) >>> 0;
    const n = Math.min(ring.size - ((written - taken) >>> 0), keys.length);
    for (let i = 0; i < n; ++i) h8[ring.at + 8 + ((written + i) % ring.size)] = keys[i];
    keys.splice(0, n);
    Atomics.store(h32, at, (written + n) | 0);
    Atomics.notify(h32, at);
    if (keys.length > 0 && !ringRetry) ringRetry = setTimeout(() => { ringRetry = null; toRing(); }, 5);
  }
  function ringHolds() {
    if (!ring || !instance) return false;
    const at = ring.at >> 2;
    return Atomics.load(instance.HEAP32, at) !== Atomics.load(instance.HEAP32, at + 1);
  }
  // Typed and not yet taken by the program.
  const untaken = () => keys.length > 0 || ringHolds();

  function feed() {
    if (backlogAt === backlog.length || untaken() || unparsed > caughtUp) return;
    const next = Math.min(backlog.length, backlogAt + batch);
    type(backlog.slice(backlogAt, next), false);
    backlogAt = next;
    if (backlogAt === backlog.length) backlog = [];
  }
  term.onData((data) => type(encoder.encode(data)));

  // A click on orbex's picture types the keys that centre the point and zoom
  // in by 2 (out with Shift or the right button); the program computes them
  // (page_click), so a view reached by clicks is one the keys reach. One
  // click a picture: the next picture is the one the next click is about.
  // The keyboard stays with the terminal whatever is clicked.
  let instance = null;  // the running program's module
  let clicked = false;
  function click(e, out) {
    if (program !== 'orbex' || !running || canvas.hidden || clicked || !instance) return;
    const r = canvas.getBoundingClientRect();
    const x = Math.floor((e.clientX - r.left) * width / r.width);
    const y = Math.floor((e.clientY - r.top) * height / r.height);
    instance._page_click(x, y, out ? 1 : 0);
  }
  // Pointer events: their positions are fractions of a pixel, which a
  // picture shown smaller than its 800 pixels needs.
  canvas.addEventListener('pointerdown', (e) => {
    if (e.button === 0 || e.button === 2) click(e, e.button === 2 || e.shiftKey);
    term.focus();
  });
  canvas.addEventListener('mousedown', (e) => e.preventDefault());
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  // A row of the menu's keys, for a touch screen (where it shows at once)
  // and for whoever prefers them (the Keys button).
  const keyRow = document.getElementById('keyrow');
  const rowKeys = [...'0123456789.-'].map((k) => [k, k]).concat(
    [['Enter', '\r'], ['Backspace', '\x7f'], ['Esc', '\x1b'], ['any key', ' ']]);
  for (const [label, bytes] of rowKeys) {
    const b = document.createElement('button');
    b.textContent = label;
    b.addEventListener('click', () => { type(encoder.encode(bytes)); term.focus(); });
    keyRow.appendChild(b);
  }
  keyRow.hidden = !window.matchMedia('(pointer: coarse)').matches;
  document.getElementById('keys').addEventListener('click', () => {
    keyRow.hidden = !keyRow.hidden;
    term.focus();
  });

  // A pressed button keeps the keyboard where it was: with the program.
  for (const b of document.querySelectorAll('button'))
    b.addEventListener('mousedown', (e) => e.preventDefault());

  // A turn for the page without the 4 ms that a chain of timers is held to.
  const channel = new MessageChannel();
  const turns = [];
  channel.port1.onmessage = () => turns.shift()();
  function nextTurn(resolve) {
    turns.push(resolve);
    channel.port2.postMessage(0);
  }

  // The canvas and the terminal fit the window: whole-number scales where
  // there is room for 800 pixels or more, a smooth one below, and the
  // terminal shrunk with it where it is wider than the window.
  const terminal = document.getElementById('terminal');
  function scale() {
    const across = window.innerWidth - 24;
    const room = Math.min(across / width, (window.innerHeight - 160) / height);
    const k = room >= 1 ? Math.floor(room) : Math.max(0.1, Math.min(room, across / width));
    canvas.classList.toggle('smooth', k < 1);
    canvas.style.width = width * k + 'px';
    canvas.style.height = height * k + 'px';
    terminal.style.transform = '';
    const natural = terminal.getBoundingClientRect();
    const t = Math.min(1, across / natural.width);
    if (t < 1) terminal.style.transform = `scale(${t})`;
    machine.style.width = Math.max(width * k, natural.width * t) + 'px';
    machine.style.height = Math.max(height * k, natural.height * t) + 'px';
  }
  window.addEventListener('resize', scale);
  scale();

  const page = {
    takeKeys(heap, at, max) {
      feed();
      const n = Math.min(max, keys.length);
      if (n > 0) heap.set(keys.splice(0, n), at);
      return n;
    },
    write(heap, at, n) {
      unparsed += n;
      term.write(heap.slice(at, at + n), () => {
        unparsed -= n;
        feed();
      });
    },
    // ms < 0: until a key; 0: one turn of the page; else at most ms.
    pause(ms) {
      return new Promise((resolve) => {
        feed();
        if (ms === 0 || keys.length > 0) return nextTurn(resolve);
        let done = false;
        const once = () => {
          if (!done) {
            done = true;
            resolve();
          }
        };
        const mine = () => {
          document.body.dataset.state = 'running';
          nextTurn(once);
        };
        waking = mine;
        // Keys of a link still to come are keys typed ahead.
        if (ms < 0 && backlogAt === backlog.length) document.body.dataset.state = 'waiting';
        if (ms > 0) setTimeout(() => { if (waking === mine) waking = null; once(); }, ms);
      });
    },
    // The threaded program: where its ring is, and that it waits for a key.
    ring(at, size) {
      ring = { at, size };
      toRing();
    },
    waiting() {
      feed();
      if (!untaken() && backlogAt === backlog.length) document.body.dataset.state = 'waiting';
    },
    typeClick(heap, at, n) {
      clicked = true;
      type(heap.slice(at, at + n));
    },
    graphics(open) {
      canvas.hidden = !open;
      clicked = false;
      term.focus();
    },
    show(heap, pixelsAt, paletteAt) {
      pixels = heap.slice(pixelsAt, pixelsAt + width * height);
      palette = heap.slice(paletteAt, paletteAt + 768);
      const lut = new Uint32Array(256);
      for (let i = 0; i < 256; ++i)
        lut[i] = 0xff000000 | (palette[3 * i + 2] << 16) | (palette[3 * i + 1] << 8) | palette[3 * i];
      for (let i = 0; i < pixels.length; ++i) rgba[i] = lut[pixels[i]];
      context.putImageData(image, 0, 0);
      snapshotButton.disabled = false;
    },
  };

  // ------------------------------------------------------------ snapshots

  const crcTable = new Uint32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  function crc32(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }
  function chunk(kind, data) {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    out.set(encoder.encode(kind), 4);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
    return out;
  }
  // The frame as an 800 x 600 8-bit indexed PNG with its 256-entry palette,
  // the form of the programs' own snapshots.
  async function png() {
    const header = new Uint8Array(13);
    const view = new DataView(header.buffer);
    view.setUint32(0, width);
    view.setUint32(4, height);
    header.set([8, 3, 0, 0, 0], 8);  // 8 bits, indexed, deflate, no filter choice, not interlaced
    const rows = new Uint8Array(height * (width + 1));
    for (let y = 0; y < height; ++y) rows.set(pixels.subarray(y * width, (y + 1) * width), y * (width + 1) + 1);
    const packed = new Uint8Array(
      await new Response(new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
    const signature = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]);
    return new Blob([signature, chunk('IHDR', header), chunk('PLTE', palette), chunk('IDAT', packed),
      chunk('IEND', new Uint8Array(0))], { type: 'image/png' });
  }
  let snapshots = 0;
  async function snapshot() {
    if (!pixels) return;
    const blob = await png();
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = `${program}-${String(++snapshots).padStart(4, '0')}.png`;
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }
  snapshotButton.addEventListener('click', () => { snapshot(); term.focus(); });
  // Most systems keep PrintScreen's press to themselves and let only its
  // release through: either will do, once.
  let printDown = false;
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'PrintScreen') return;
    e.preventDefault();
    printDown = true;
    snapshot();
  }, true);
  window.addEventListener('keyup', (e) => {
    if (e.key !== 'PrintScreen') return;
    e.preventDefault();
    if (!printDown) snapshot();
    printDown = false;
  }, true);

  // ------------------------------------------------------------ links

  function keysOfLink() {
    const m = /(?:^#|&)keys=([^&]*)/.exec(location.hash);
    if (!m) return [];
    try {
      return Array.from(encoder.encode(decodeURIComponent(m[1])));
    } catch (e) {
      return [];  // not a valid encoding: typed nothing
    }
  }
  document.getElementById('link').addEventListener('click', async () => {
    const text = new TextDecoder().decode(new Uint8Array(typed));
    const link = location.origin + location.pathname + '#keys=' + encodeURIComponent(text);
    const field = document.getElementById('linktext');
    field.value = link;
    field.hidden = false;
    try {
      await navigator.clipboard.writeText(link);
    } catch (e) {
      // No clipboard here: the link stands in the field, for the taking.
    }
    term.focus();
  });

  // ------------------------------------------------------------ the run

  // ------------------------------------------------------------ threads

  // #threads=N caps the threads a picture is drawn with, as FRACTALS_THREADS
  // does on Linux.
  function threadsOfLink() {
    const m = /(?:^#|&)threads=([0-9]+)(?:&|$)/.exec(location.hash);
    const n = m ? Number(m[1]) : 0;
    return n > 0 ? n : 0;
  }
  const cores = Math.max(1, navigator.hardwareConcurrency || 1);
  let threaded = false;

  // Cross-origin isolation, for shared memory: at once where the server sent
  // the headers; else through our service worker, which adds them, once it
  // controls the page (a reload, once per tab); else none.
  async function isolate() {
    if (window.crossOriginIsolated) return true;
    if (!('serviceWorker' in navigator) || !window.isSecureContext) return false;
    const tried = sessionStorage.getItem('isolating') === '1';
    if (navigator.serviceWorker.controller || tried) return false;  // it had its chance
    try {
      await navigator.serviceWorker.register('sw.js');
      await navigator.serviceWorker.ready;
    } catch (e) {
      return false;
    }
    sessionStorage.setItem('isolating', '1');
    location.reload();
    return new Promise(() => {});  // the page goes
  }

  function loadScript(src) {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = src;
      script.onload = resolve;
      script.onerror = () => reject(new Error(`${src} could not be loaded`));
      document.head.appendChild(script);
    });
  }

  let folder = '';      // where the program's build is
  let compiled = null;  // compiled once, instantiated anew for every run
  let prepared = null;
  function prepare() {
    prepared ??= (async () => {
      threaded = await isolate();
      folder = threaded ? 'threads/' : '';
      await loadScript(`${folder}${program}.js`);
    })();
    return prepared;
  }
  let unthreaded = 'this page is not cross-origin isolated, so it cannot share memory between threads';
  function threadsLine() {
    if (!threaded) return `one thread: ${unthreaded}`;
    const n = Math.min(cores, threadsOfLink() || cores);
    return n === 1 ? 'one thread' : `${n} threads`;
  }

  function ended(text, status) {
    running = false;
    instance = null;
    ring = null;
    document.body.dataset.state = 'ended';
    document.body.dataset.status = status === undefined ? '' : String(status);
    waking = null;
    keys = [];
    backlog = [];
    backlogAt = 0;
    canvas.hidden = true;
    statusLine.textContent = `${program} ${text}`;
    again.hidden = false;
    again.focus();
  }

  async function start() {
    again.hidden = true;
    term.reset();
    keys = [];
    typed = [];
    running = true;
    document.body.dataset.state = 'running';
    statusLine.textContent = `${program} starting`;
    backlog = keysOfLink();
    backlogAt = 0;
    typed = backlog.slice();
    feed();
    term.focus();
    try {
      await prepare();
    } catch (e) {
      ended(`stopped: ${e.message}`);
      return;
    }
    statusLine.textContent = `${program} running on ${threadsLine()}`;
    // The driver file, read by the program at start-up from its folder.
    let driver = null;
    try {
      const r = await fetch('Svga256.BGI', { cache: 'no-cache' });
      if (r.ok) driver = new Uint8Array(await r.arrayBuffer());
    } catch (e) {
      driver = null;
    }
    const text = (line) => term.write(line + '\n');
    try {
      await createProgram({
        page,
        thisProgram: program,
        print: text,
        printErr: text,
        preRun: [(m) => {
          instance = m;
          if (driver) m.FS.writeFile(m.FS.cwd() + '/Svga256.BGI', driver);
          const cap = threadsOfLink();
          if (threaded && cap > 0) m.ENV.FRACTALS_THREADS = String(cap);
        }],
        onExit: (status) => ended(`ended with status ${status}`, status),
        onAbort: (what) => ended(`stopped: ${what}`),
        instantiateWasm(imports, done) {
          (async () => {
            if (!compiled) compiled = await WebAssembly.compileStreaming(fetch(`${folder}${program}.wasm`));
            // The module goes to the threads' workers with the memory.
            done(await WebAssembly.instantiate(compiled, imports), compiled);
          })().catch((e) => { if (running) ended(`stopped: ${e}`); });
          return {};
        },
      });
    } catch (e) {
      // A threaded program that cannot even start (its shared memory
      // refused, say) leaves the one-thread build to run.
      if (running && threaded && !instance) {
        threaded = false;
        unthreaded = `the threaded program could not start (${e})`;
        folder = '';
        compiled = null;
        prepared = loadScript(`${program}.js`);
        running = false;
        return start();
      }
      if (running) ended(`stopped: ${e}`);
    }
  }
  again.addEventListener('click', start);
  window.addEventListener('hashchange', () => { if (!running) start(); });
  start();
})();
