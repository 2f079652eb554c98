// The page in a real browser: headless chromium, driven over its DevTools
// protocol, opens the built page from a static server of our own on
// 127.0.0.1, types into the terminal emulator as a user would, and reads the
// canvas back, pixel for pixel against the x86-64 build's golden pictures.
//
// Run by ctest in the web build (node --test); WEB_DIR is the built page,
// NODE_MODULES the build's npm packages, CHROMIUM the browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

import { start, source, webDir, screenText, waitForText, waitForState, waitForPicture, type, canvasPixels } from './browser.mjs';
import { readIndexedPng } from './png.mjs';

const golden = {
  orbex: readIndexedPng(path.join(source, 'tests/orbex/golden/default.png')),
  dendrite: readIndexedPng(path.join(source, 'tests/filigran/golden/dendrite_r256_shell0.png')),
  // The keys of a click at (180, 300) on the default view, typed into the
  // x86-64 build (tests/platform/frame/click_test.cpp).
  clicked: readIndexedPng(path.join(source, 'tests/orbex/golden/clicked.png')),
};

// ------------------------------------------------------------ the browser

let session, origin, downloads;
const newPage = (address, options) => session.newPage(address, options);

before(async () => {
  session = await start();
  ({ origin, downloads } = session);
});

after(async () => {
  if (session) await session.close();
});

// Pixels of the canvas whose colour is not the golden picture's.
function differences(rgba, want) {
  let wrong = 0;
  for (let i = 0; i < want.width * want.height; ++i) {
    const c = want.palette.subarray(3 * want.pixels[i], 3 * want.pixels[i] + 3);
    if (rgba[4 * i] !== c[0] || rgba[4 * i + 1] !== c[1] || rgba[4 * i + 2] !== c[2] || rgba[4 * i + 3] !== 255)
      ++wrong;
  }
  return wrong;
}

// ------------------------------------------------------------ the tests

test('orbex draws the default view as the x86-64 build does, and ends showing its status', async () => {
  const page = await newPage('/orbex.html');
  await waitForText(page, 'Select');
  await waitForState(page, 'waiting');
  const start = Date.now();
  await type(page, '6');
  await waitForPicture(page);
  console.log(`orbex: the default picture whole ${Date.now() - start} ms after the key`);
  assert.equal(differences(await canvasPixels(page), golden.orbex), 0);

  // The snapshot button saves the same indexed picture.
  const before = new Set(fs.readdirSync(downloads));
  await page.click('#snapshot');
  let saved;
  for (let i = 0; i < 200 && !saved; ++i) {
    await new Promise((r) => setTimeout(r, 50));
    saved = fs.readdirSync(downloads).find((f) => !before.has(f) && f.endsWith('.png'));
  }
  assert.ok(saved, 'a snapshot was downloaded');
  assert.match(saved, /^orbex-\d{4}\.png$/);
  const shot = readIndexedPng(path.join(downloads, saved));
  assert.equal(shot.width, 800);
  assert.equal(shot.height, 600);
  assert.deepEqual(shot.palette.subarray(0, 768), golden.orbex.palette.subarray(0, 768));
  assert.ok(Buffer.from(shot.pixels).equals(Buffer.from(golden.orbex.pixels)), 'the snapshot is the golden picture');

  await type(page, 'x');  // closes the picture
  await waitForState(page, 'waiting');
  assert.equal(await page.$eval('#screen', (c) => c.hidden), true, 'the canvas goes with graphics');
  await type(page, '7');
  await waitForState(page, 'ended');
  assert.equal(await page.$eval('body', (b) => b.dataset.status), '0');
  assert.match(await page.$eval('#status', (e) => e.textContent), /orbex ended with status 0/);
  assert.equal(await page.$eval('#again', (e) => e.hidden), false);

  // And it starts again.
  await page.click('#again');
  await waitForText(page, 'Select');
  await waitForState(page, 'waiting');
  await page.close();
});

test('a key typed while orbex draws stops the picture', async () => {
  const page = await newPage('/orbex.html');
  await waitForState(page, 'waiting');
  // The highest precision: the picture would take minutes.
  await type(page, '5127\n');
  await waitForState(page, 'waiting');
  await type(page, '6');
  await page.waitForFunction(() => !document.getElementById('screen').hidden, { timeout: 20000, polling: 5 });
  await new Promise((r) => setTimeout(r, 300));
  // Timed in the page itself: from the key's event to the program's wait.
  await page.evaluate(() => {
    window.stopTimes = {};
    document.addEventListener('keydown', () => { window.stopTimes.key ??= performance.now(); }, true);
    new MutationObserver(() => {
      if (window.stopTimes.key !== undefined && document.body.dataset.state === 'waiting')
        window.stopTimes.waiting ??= performance.now();
    }).observe(document.body, { attributes: true });
  });
  await type(page, 'x');
  await waitForState(page, 'waiting', 5000);
  const times = await page.evaluate(() => window.stopTimes);
  console.log(`orbex: a picture stopped ${(times.waiting - times.key).toFixed(1)} ms after the key`);
  const rgba = await canvasPixels(page);
  // The last hundred rows hold nothing but black and the prompt's white ink:
  // the picture was not finished.
  let coloured = 0;
  for (let i = 500 * 800; i < 600 * 800; ++i) {
    const [r, g, b] = rgba.subarray(4 * i, 4 * i + 3);
    if ((r | g | b) !== 0 && (r & g & b) !== 255 && !(r === g && g === b && r > 0xa0)) ++coloured;
  }
  assert.equal(coloured, 0);
  await type(page, 'y');
  await waitForText(page, 'Select');
  await page.close();
});

test('a link types its keys: the default view at once', async () => {
  const page = await newPage('/orbex.html#keys=6');
  await waitForPicture(page);
  assert.equal(differences(await canvasPixels(page), golden.orbex), 0);
  // The keys typed so far, as a link.
  await page.click('#link');
  const link = await page.$eval('#linktext', (e) => e.value);
  assert.equal(link, `${origin}/orbex.html#keys=6`);
  await page.close();
});

// Clicks at frame pixel (x, y) of the canvas, however it is scaled.
async function clickPicture(page, x, y, options = {}) {
  const r = await page.$eval('#screen', (c) => {
    const b = c.getBoundingClientRect();
    return { left: b.left, top: b.top, scale: b.width / c.width };
  });
  await page.mouse.click(r.left + (x + 0.5) * r.scale, r.top + (y + 0.5) * r.scale, options);
}
const linkOf = async (page) => {
  await page.click('#link');
  return decodeURIComponent((await page.$eval('#linktext', (e) => e.value)).split('#keys=')[1]);
};
const focusIsTheTerminal = (page) =>
  page.evaluate(() => document.activeElement === document.querySelector('.xterm-helper-textarea'));

test('a click on the picture zooms through the menu keys, as the same keys do on Linux', async () => {
  const page = await newPage('/orbex.html#keys=6');
  await waitForPicture(page);
  await clickPicture(page, 180, 300);
  await waitForText(page, 'Size of the window is 2.000000');
  await waitForPicture(page);
  assert.equal(differences(await canvasPixels(page), golden.clicked), 0);
  assert.equal(await focusIsTheTerminal(page), true, 'the keyboard stays with the program');
  assert.equal(await linkOf(page), '6  3329\n43-149\n22\n6');
  assert.equal(await focusIsTheTerminal(page), true, 'and after a button');

  // With Shift, and with the right button, it zooms out about the point.
  await page.keyboard.down('Shift');
  await clickPicture(page, 301, 151);
  await page.keyboard.up('Shift');
  await waitForText(page, 'Size of the window is 4.000000');
  await waitForPicture(page);
  await clickPicture(page, 301, 151, { button: 'right' });
  await waitForText(page, 'Size of the window is 8.000000');
  await waitForPicture(page);
  assert.match(await linkOf(page), /12\n6  33-300\n43450\n12\n6$/);
  await page.close();
});

test('a click while the picture draws stops it and zooms, as at its closing prompt', async () => {
  const page = await newPage('/orbex.html');
  await waitForState(page, 'waiting');
  await type(page, '5127\n');  // the picture would take minutes
  await waitForState(page, 'waiting');
  await type(page, '6');
  await page.waitForFunction(() => !document.getElementById('screen').hidden, { timeout: 20000, polling: 5 });
  await clickPicture(page, 180, 300);
  await waitForText(page, 'Size of the window is 2.000000');
  assert.match(await screenText(page), /Upper left corner at \(-1\.806667,1\.006667\)/);
  assert.match(await linkOf(page), /^5127\r6  3329\n43-149\n22\n6$/);
  await page.waitForFunction(() => !document.getElementById('screen').hidden, { timeout: 20000, polling: 5 });
  await type(page, 'x');
  await waitForText(page, 'Select a number');
  await page.close();
});

test('a long link is typed at the pace the program takes it, and its last menu shows whole', async () => {
  // Every x redraws the menu: some 80 MB for the emulator, more than it
  // holds unparsed.
  const page = await newPage('/orbex.html#keys=' + 'x'.repeat(200000) + '22%0A');
  await waitForText(page, 'Size of the window is 2.000000', 120000);
  await waitForState(page, 'waiting');
  // The emulator shows the last of its output at its next frame.
  await page.waitForFunction(
      () => /7\. Quit Plexiscope\.\nSelect a number: *$/.test(document.querySelector('.xterm-rows').innerText),
      { timeout: 20000, polling: 20 });
  assert.match(await screenText(page), /^Plexiscope 1\.0\n/);
  await page.close();
});

// The page served with the isolation headers (the threaded programs), by a
// static host without them (the service worker adds them, after one
// reload), and without either (the one-thread programs, which say so).
const servings = [
  { name: 'with the isolation headers', prefix: '', isolated: true },
  { name: 'by a static host, through the service worker', prefix: '/static', isolated: true, worker: true },
  { name: 'without isolation', prefix: '/plain', isolated: false },
];
for (const serving of servings) {
  test(`served ${serving.name}: the x86-64 build's pictures, and the threads said`, async () => {
    // The service worker's page reloads once, maybe while it is being
    // looked at: wait for its second life before anything else.
    const page = await newPage(`${serving.prefix}/orbex.html#keys=6`, { terminal: !serving.worker });
    if (serving.worker)
      await page.waitForFunction(() => window.crossOriginIsolated && !!document.querySelector('.xterm-helper-textarea'),
                                 { timeout: 20000, polling: 20 });
    await waitForPicture(page);
    assert.equal(await page.evaluate(() => window.crossOriginIsolated), serving.isolated);
    if (serving.worker) assert.equal(await page.evaluate(() => navigator.serviceWorker.controller !== null), true);
    const status = await page.$eval('#status', (e) => e.textContent);
    if (serving.isolated) assert.match(status, /^orbex running on (\d+ threads|one thread)$/);
    else assert.match(status, /^orbex running on one thread: this page is not cross-origin isolated/);
    assert.equal(differences(await canvasPixels(page), golden.orbex), 0);
    await page.close();

    const filigran = await newPage(`${serving.prefix}/filigran.html#keys=${encodeURIComponent('-0.8\n0.156\n256\n0\n')}`);
    await waitForPicture(filigran);
    assert.equal(differences(await canvasPixels(filigran), golden.dendrite), 0);
    await filigran.close();
  });
}

test('a threaded program that cannot start leaves the one-thread build to run, and says why', async () => {
  const refuseSharedMemory = (page) => page.evaluateOnNewDocument(() => {
    const Memory = WebAssembly.Memory;
    WebAssembly.Memory = function (descriptor) {
      if (descriptor.shared) throw new RangeError('no shared memory today');
      return new Memory(descriptor);
    };
  });
  const page = await newPage('/orbex.html#keys=6', { before: refuseSharedMemory });
  await waitForPicture(page);
  assert.match(await page.$eval('#status', (e) => e.textContent),
               /^orbex running on one thread: the threaded program could not start \(RangeError: no shared memory today\)$/);
  assert.equal(differences(await canvasPixels(page), golden.orbex), 0);
  await page.close();
});

test('#threads= caps the threads, as FRACTALS_THREADS does', async () => {
  const page = await newPage('/orbex.html#threads=2&keys=6');
  await waitForPicture(page);
  const cores = await page.evaluate(() => navigator.hardwareConcurrency);
  assert.equal(await page.$eval('#status', (e) => e.textContent), `orbex running on ${cores >= 2 ? '2 threads' : 'one thread'}`);
  assert.equal(differences(await canvasPixels(page), golden.orbex), 0);
  await page.close();
});

test('the landing page: a gallery of links, each thumbnail the picture its link draws', async () => {
  const landing = await newPage('/index.html', { terminal: false });
  const figures = await landing.$$eval('.gallery a', (links) => links.map((a) => ({
    href: a.getAttribute('href'), image: a.querySelector('img').getAttribute('src'),
    loaded: a.querySelector('img').complete && a.querySelector('img').naturalWidth === 200,
  })));
  assert.ok(figures.length >= 8, `${figures.length} pictures`);
  assert.equal(await landing.$eval('link[rel=icon]', (l) => l.getAttribute('href')), 'favicon.png');
  await landing.close();
  for (const figure of figures) {
    assert.ok(figure.loaded, `${figure.image} shows`);
    assert.match(figure.href, /^(orbex|filigran)\.html#keys=/);
    const page = await newPage(`/${figure.href}`);
    await waitForPicture(page);
    // The picture's square, averaged as the thumbnail was, against the thumbnail.
    const wrong = await page.evaluate(async (src) => {
      const image = new Image();
      image.src = src;
      await image.decode();
      const small = new OffscreenCanvas(200, 200).getContext('2d');
      small.drawImage(image, 0, 0);
      const want = small.getImageData(0, 0, 200, 200).data;
      const got = document.getElementById('screen').getContext('2d').getImageData(1, 0, 600, 600).data;
      let wrong = 0;
      for (let ty = 0; ty < 200; ++ty)
        for (let tx = 0; tx < 200; ++tx)
          for (let c = 0; c < 3; ++c) {
            let sum = 0;
            for (let dy = 0; dy < 3; ++dy)
              for (let dx = 0; dx < 3; ++dx) sum += got[4 * ((3 * ty + dy) * 600 + 3 * tx + dx) + c];
            if (Math.round(sum / 9) !== want[4 * (ty * 200 + tx) + c]) ++wrong;
          }
      return wrong;
    }, `/${figure.image}`);
    assert.equal(wrong, 0, `${figure.href} draws its thumbnail's picture`);
    await page.close();
  }
});

test('the program pages: the hint, the icon, and a row of keys that types as the keyboard does', async () => {
  const page = await newPage('/orbex.html');
  await waitForState(page, 'waiting');
  assert.equal(await page.$eval('.hint', (e) => e.textContent), 'click the picture to zoom');
  assert.equal(await page.$eval('link[rel=icon]', (l) => l.getAttribute('href')), 'favicon.png');
  const icon = await page.evaluate(async () => {
    const r = await fetch('favicon.png');
    return { ok: r.ok, bytes: [...new Uint8Array(await r.arrayBuffer()).subarray(0, 4)] };
  });
  assert.deepEqual(icon, { ok: true, bytes: [137, 80, 78, 71] });
  assert.equal(await page.$eval('#keyrow', (e) => e.hidden), true, 'hidden where there is a keyboard');
  await page.click('#keys');
  assert.equal(await page.$eval('#keyrow', (e) => e.hidden), false);
  const press = (label) => page.$$eval('#keyrow button', (bs, l) => {
    const b = bs.find((x) => x.textContent === l);
    b.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
    b.click();
  }, label);
  for (const label of ['2', '4', 'Backspace', '8', 'Enter']) await press(label);
  await waitForText(page, 'Size of the window is 0.500000');
  assert.equal(await focusIsTheTerminal(page), true);
  await press('6');
  await waitForPicture(page);
  await press('any key');
  await waitForText(page, 'Select a number');
  await page.close();

  const filigran = await newPage('/filigran.html');
  await waitForState(filigran, 'waiting');
  assert.equal(await filigran.$('.hint'), null);
  await filigran.close();
});

test('a narrow window: the picture and the terminal scale down to fit, and a click still finds its point', async () => {
  const page = await newPage('/orbex.html#keys=6');
  await page.setViewport({ width: 400, height: 800 });
  await waitForPicture(page);
  const fit = await page.evaluate(() => {
    const c = document.getElementById('screen').getBoundingClientRect();
    const t = document.getElementById('terminal').getBoundingClientRect();
    return { left: c.left, right: c.right, width: c.width, height: c.height, terminal: t.right, room: window.innerWidth };
  });
  assert.ok(fit.right <= fit.room && fit.left >= 0, `the picture (${fit.left}..${fit.right}) fits ${fit.room}`);
  assert.ok(fit.width > 300, 'and is not shrunk more than it must');
  assert.ok(Math.abs(fit.width / fit.height - 4 / 3) < 0.01, 'nor out of shape');
  assert.ok(fit.terminal <= fit.room, 'the terminal fits too');
  await clickPicture(page, 180, 300);
  await waitForText(page, 'Size of the window is 2.000000');
  await waitForPicture(page);
  assert.equal(differences(await canvasPixels(page), golden.clicked), 0);
  await page.close();
});

test('a phone: the row of keys shows at once, and a tap on the picture zooms', async () => {
  const phone = (page) => page.setViewport({ width: 390, height: 844, hasTouch: true, isMobile: true });
  const page = await newPage('/orbex.html#keys=6', { before: phone });
  await waitForPicture(page);
  assert.equal(await page.$eval('#keyrow', (e) => e.hidden), false);
  const r = await page.$eval('#screen', (c) => {
    const b = c.getBoundingClientRect();
    return { x: b.left + b.width / 3, y: b.top + b.height / 2 };
  });
  await page.touchscreen.tap(r.x, r.y);
  await waitForText(page, 'Size of the window is 2.000000');
  assert.match(await linkOf(page), /^6  33-?\d+\n43-?\d+\n22\n6$/);
  await waitForPicture(page);
  await page.close();
});

test('each page downloads at most 2 MB, compressed', async () => {
  const gzipped = (file) => zlib.gzipSync(fs.readFileSync(path.join(webDir, file)), { level: 9 }).length;
  const common = ['page.js', 'page.css', 'xterm.js', 'xterm.css', 'Svga256.BGI', 'favicon.png'];
  const pages = {
    'index.html': ['index.html', 'page.css', 'favicon.png', ...fs.readdirSync(path.join(webDir, 'gallery')).map((f) => `gallery/${f}`)],
    'orbex.html': ['orbex.html', ...common, 'threads/orbex.js', 'threads/orbex.wasm', 'threads/orbex.worker.js', 'sw.js'],
    'orbex.html, one thread': ['orbex.html', ...common, 'orbex.js', 'orbex.wasm', 'sw.js'],
  };
  for (const [name, files] of Object.entries(pages)) {
    const bytes = files.reduce((sum, f) => sum + gzipped(f), 0);
    console.log(`${name}: ${(bytes / 1024).toFixed(0)} KB compressed`);
    assert.ok(bytes <= 2 * 1024 * 1024, `${name}: ${bytes} bytes`);
  }
});

test('Ctrl-C ends orbex as at a terminal', async () => {
  const page = await newPage('/orbex.html');
  await waitForState(page, 'waiting');
  await page.focus('.xterm-helper-textarea');
  await page.keyboard.down('Control');
  await page.keyboard.press('c');
  await page.keyboard.up('Control');
  await waitForState(page, 'ended');
  assert.equal(await page.$eval('body', (b) => b.dataset.status), '130');
  await page.close();
});

test('filigran draws the dendrite as the x86-64 build does', async () => {
  const page = await newPage('/filigran.html');
  await waitForState(page, 'waiting');
  const start = Date.now();
  await type(page, '-0.8\n0.156\n256\n0\n');
  await waitForPicture(page);
  console.log(`filigran: the picture whole ${Date.now() - start} ms after the last key`);
  assert.equal(differences(await canvasPixels(page), golden.dendrite), 0);
  // A click is no key here: the picture stays.
  await clickPicture(page, 300, 300);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await page.$eval('body', (b) => b.dataset.state), 'waiting');
  assert.equal(await focusIsTheTerminal(page), true);
  await type(page, 'x');
  await waitForState(page, 'ended');
  assert.equal(await page.$eval('body', (b) => b.dataset.status), '0');
  await page.close();
});

test('a page without its driver file fails as the programs fail', async () => {
  const page = await newPage('/nodriver/orbex.html#keys=6');
  await waitForState(page, 'ended');
  assert.equal(await page.$eval('body', (b) => b.dataset.status), '255');
  // The emulator shows what it was given at its next frame, which may come
  // after the end: the message must come, not be there already.
  await waitForText(page, 'BGI Error');
  await page.close();
});
