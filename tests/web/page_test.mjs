// The page in a real browser: headless chromium, driven over its DevTools
// protocol, opens the built page from a static server of our own on
// 127.0.0.1, types into the terminal emulator as a user would, and reads the
// canvas back, pixel for pixel against the x86-64 build's golden pictures.
//
// Run by ctest in the web build (node --test); WEB_DIR is the built page,
// NODE_MODULES the build's npm packages, CHROMIUM the browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { readIndexedPng } from './png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, '../..');
const webDir = process.env.WEB_DIR ?? path.join(source, 'build/web');
const require = createRequire(path.join(process.env.NODE_MODULES ?? path.join(source, 'build/wasm/npm/node_modules'), 'x.js'));
const puppeteer = require('puppeteer-core');

const golden = {
  orbex: readIndexedPng(path.join(source, 'tests/orbex/golden/default.png')),
  dendrite: readIndexedPng(path.join(source, 'tests/filigran/golden/dendrite_r256_shell0.png')),
};

// ------------------------------------------------------------ the server

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
let server, origin;

// Everything below / from the page's folder; below /nodriver/ the same page
// without its driver file, as a page built without it would be.
function serve(req, res) {
  let url = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const bare = url.startsWith('/nodriver/');
  if (bare) url = url.slice('/nodriver'.length);
  const file = path.join(webDir, path.normalize(url));
  if (!file.startsWith(webDir) || (bare && path.basename(file) === 'Svga256.BGI') || !fs.existsSync(file) ||
      !fs.statSync(file).isFile()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
}

// ------------------------------------------------------------ the browser

let browser, downloads;

before(async () => {
  server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'page-test-profile-'));
  downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'page-test-downloads-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
                '--window-size=1200,900'];
  // Chromium refuses to run as root with its sandbox.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true,
                                     args, ignoreDefaultArgs: ['--enable-automation'], timeout: 30000,
                                     protocolTimeout: 60000 });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
});

async function open(page, address) {
  const client = await page.createCDPSession();
  await client.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(origin + address);
  await page.waitForSelector('.xterm-helper-textarea', { timeout: 20000 });
}

async function newPage(address) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.log('page error:', e.message));
  await open(page, address);
  return page;
}

const screenText = (page) => page.$eval('.xterm-rows', (e) => e.innerText);

async function waitForText(page, text, timeout = 20000) {
  await page.waitForFunction((t) => document.querySelector('.xterm-rows').innerText.includes(t),
                             { timeout, polling: 20 }, text);
}

async function waitForState(page, state, timeout = 20000) {
  await page.waitForFunction((s) => document.body.dataset.state === s, { timeout, polling: 5 }, state);
}

async function type(page, keys) {
  await page.focus('.xterm-helper-textarea');
  for (const k of keys) {
    if (k === '\n') await page.keyboard.press('Enter');
    else await page.keyboard.type(k);
  }
}

// The canvas as RGBA bytes.
async function canvasPixels(page) {
  const data = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const rgba = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < rgba.length; i += 0x8000) s += String.fromCharCode.apply(null, rgba.subarray(i, i + 0x8000));
    return btoa(s);
  });
  return Buffer.from(data, 'base64');
}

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
  await page.waitForFunction(() => !document.getElementById('screen').hidden && document.body.dataset.state === 'waiting',
                             { timeout: 20000, polling: 5 });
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
  const key = Date.now();
  await type(page, 'x');
  await waitForState(page, 'waiting', 5000);
  console.log(`orbex: a picture stopped ${Date.now() - key} ms after the key`);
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
  await page.waitForFunction(() => !document.getElementById('screen').hidden && document.body.dataset.state === 'waiting',
                             { timeout: 20000, polling: 5 });
  assert.equal(differences(await canvasPixels(page), golden.orbex), 0);
  // The keys typed so far, as a link.
  await page.click('#link');
  const link = await page.$eval('#linktext', (e) => e.value);
  assert.equal(link, `${origin}/orbex.html#keys=6`);
  await page.close();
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
  await page.waitForFunction(() => !document.getElementById('screen').hidden && document.body.dataset.state === 'waiting',
                             { timeout: 20000, polling: 5 });
  console.log(`filigran: the picture whole ${Date.now() - start} ms after the last key`);
  assert.equal(differences(await canvasPixels(page), golden.dendrite), 0);
  await type(page, 'x');
  await waitForState(page, 'ended');
  assert.equal(await page.$eval('body', (b) => b.dataset.status), '0');
  await page.close();
});

test('a page without its driver file fails as the programs fail', async () => {
  const page = await newPage('/nodriver/orbex.html#keys=6');
  await waitForState(page, 'ended');
  assert.equal(await page.$eval('body', (b) => b.dataset.status), '255');
  assert.match(await screenText(page), /BGI Error/);
  await page.close();
});
