// Driving the built page in headless chromium: a static server of our own on
// 127.0.0.1 for the page's folder, the browser started as the tests and the
// benchmark need it, and typing and waiting as a user would.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const source = path.resolve(here, '../..');
export const webDir = path.resolve(process.env.WEB_DIR ?? path.join(source, 'build/web'));
const require = createRequire(path.join(process.env.NODE_MODULES ?? path.join(source, 'build/wasm/npm/node_modules'), 'x.js'));
const puppeteer = require('puppeteer-core');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

// Everything below / from the page's folder, with the headers that make the
// page cross-origin isolated, as scripts/serve-web sends them. Below a
// prefix, the same page served otherwise:
//   /nodriver/  without its driver file, as a page built without it would be;
//   /static/    without the headers, as a static host serves it (the page's
//               service worker adds them);
//   /plain/     without the headers and without the service worker (the
//               one-thread page).
const prefixes = ['/nodriver/', '/static/', '/plain/'];
function serve(req, res) {
  let url = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const prefix = prefixes.find((p) => url.startsWith(p));
  if (prefix) url = url.slice(prefix.length - 1);
  const file = path.join(webDir, path.normalize(url));
  const withheld = { '/nodriver/': 'Svga256.BGI', '/plain/': 'sw.js' }[prefix];
  if (!file.startsWith(webDir + path.sep) || path.basename(file) === withheld || !fs.existsSync(file) ||
      !fs.statSync(file).isFile()) {
    res.writeHead(404).end();
    return;
  }
  const headers = { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' };
  if (prefix !== '/static/' && prefix !== '/plain/') {
    headers['Cross-Origin-Opener-Policy'] = 'same-origin';
    headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
  }
  res.writeHead(200, headers);
  fs.createReadStream(file).pipe(res);
}

// The server and the browser; close() ends both. A wait in the page longer
// than `protocolTimeout` ms fails.
export async function start({ protocolTimeout = 60000 } = {}) {
  const server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'page-profile-'));
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'page-downloads-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
                '--window-size=1200,900'];
  // Chromium refuses to run as root with its sandbox.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  let browser;
  try {
    browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true,
                                       args, ignoreDefaultArgs: ['--enable-automation'], timeout: 30000,
                                       protocolTimeout });
  } catch (e) {
    server.close();
    throw e;
  }
  // A program's page is ready once its terminal is; the landing page has none.
  // `before(page)` runs before the page is opened.
  async function newPage(address, { terminal = true, before = null } = {}) {
    const page = await browser.newPage();
    page.on('pageerror', (e) => console.log('page error:', e.message));
    const client = await page.createCDPSession();
    await client.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    if (before) await before(page);
    await page.goto(origin + address);
    if (terminal) await page.waitForSelector('.xterm-helper-textarea', { timeout: 20000 });
    return page;
  }
  async function close() {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  return { origin, downloads, newPage, close };
}

export const screenText = (page) => page.$eval('.xterm-rows', (e) => e.innerText);

export async function waitForText(page, text, timeout = 20000) {
  await page.waitForFunction((t) => document.querySelector('.xterm-rows').innerText.includes(t),
                             { timeout, polling: 20 }, text);
}

export async function waitForState(page, state, timeout = 20000) {
  await page.waitForFunction((s) => document.body.dataset.state === s, { timeout, polling: 5 }, state);
}

// Until the picture is shown and the program waits for a key.
export async function waitForPicture(page, timeout = 20000) {
  await page.waitForFunction(() => !document.getElementById('screen').hidden && document.body.dataset.state === 'waiting',
                             { timeout, polling: 2 });
}

export async function type(page, keys) {
  await page.focus('.xterm-helper-textarea');
  for (const k of keys) {
    if (k === '\n') await page.keyboard.press('Enter');
    else await page.keyboard.type(k);
  }
}

// The canvas as RGBA bytes.
export async function canvasPixels(page) {
  const data = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const rgba = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < rgba.length; i += 0x8000) s += String.fromCharCode.apply(null, rgba.subarray(i, i + 0x8000));
    return btoa(s);
  });
  return Buffer.from(data, 'base64');
}
