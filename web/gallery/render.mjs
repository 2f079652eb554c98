// Renders the landing page's gallery at build time: each view's keys typed
// into the page's own one-thread build of the program, run under node with a
// stand-in for the page, and the picture it shows at its closing prompt
// made into a thumbnail; then index.html from its template, a figure a view,
// each a link that types the same keys; and the pages' icon.
//
//   node render.mjs VIEWS_JSON TEMPLATE_HTML BUILT_DIR OUT_DIR
// BUILT_DIR holds orbex.js/.wasm, filigran.js/.wasm and Svga256.BGI.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import zlib from 'node:zlib';

const [viewsFile, templateFile, built, out] = process.argv.slice(2);
const views = JSON.parse(fs.readFileSync(viewsFile, 'utf8'));
const driver = fs.readFileSync(path.join(built, 'Svga256.BGI'));
const width = 800, height = 600, side = 600, thumb = 200;

// The picture the program shows when it first waits for a key with graphics
// open and nothing left to type.
function picture(keys) {
  return new Promise((resolve, reject) => {
    const queue = Array.from(new TextEncoder().encode(keys));
    let open = false, frame = null;
    const never = new Promise(() => {});
    const page = {
      takeKeys(heap, at, max) {
        const n = Math.min(max, queue.length);
        heap.set(queue.splice(0, n), at);
        return n;
      },
      write() {},
      pause(ms) {
        if (ms < 0 && queue.length === 0) {
          if (open && frame) resolve(frame);
          else reject(new Error(`${JSON.stringify(keys)} leave the program waiting without a picture`));
          return never;  // this run is done with
        }
        return new Promise((r) => setImmediate(r));
      },
      graphics(o) { open = o; },
      show(heap, pixels, palette) {
        frame = { pixels: heap.slice(pixels, pixels + width * height), palette: heap.slice(palette, palette + 768) };
      },
    };
    globalThis.createProgram({
      page,
      print() {},
      printErr() {},
      onExit: (status) => reject(new Error(`${JSON.stringify(keys)} end the program (status ${status})`)),
      preRun: [(m) => m.FS.writeFile(m.FS.cwd() + '/Svga256.BGI', driver)],
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(globalThis.programModule, imports).then((i) => done(i), reject);
        return {};
      },
    });
  });
}

// The picture's square (frame columns 1..600, rows 0..599) as an n x n
// thumbnail, each of its pixels the mean colour of the frame's pixels under it.
function thumbnail({ pixels, palette }, n) {
  const rgb = Buffer.alloc(n * n * 3);
  const edge = (i) => Math.floor((i * side) / n);
  for (let ty = 0; ty < n; ++ty)
    for (let tx = 0; tx < n; ++tx)
      for (let c = 0; c < 3; ++c) {
        let sum = 0, count = 0;
        for (let y = edge(ty); y < edge(ty + 1); ++y)
          for (let x = edge(tx); x < edge(tx + 1); ++x, ++count) sum += palette[3 * pixels[y * width + 1 + x] + c];
        rgb[(ty * n + tx) * 3 + c] = Math.round(sum / count);
      }
  return png(n, n, rgb);
}

function chunk(kind, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(kind, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(zlib.crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function png(w, h, rgb) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 2, 0, 0, 0], 8);  // 8 bits, RGB
  const rows = Buffer.alloc(h * (w * 3 + 1));
  for (let y = 0; y < h; ++y) rgb.copy(rows, y * (w * 3 + 1) + 1, y * w * 3, (y + 1) * w * 3);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');
fs.mkdirSync(path.join(out, 'gallery'), { recursive: true });
const figures = [];
for (const program of ['orbex', 'filigran']) {
  vm.runInThisContext(fs.readFileSync(path.join(built, `${program}.js`), 'utf8'), { filename: `${program}.js` });
  globalThis.programModule = await WebAssembly.compile(fs.readFileSync(path.join(built, `${program}.wasm`)));
  for (const view of views.filter((v) => v.program === program)) {
    const shown = await picture(view.keys);
    fs.writeFileSync(path.join(out, 'gallery', `${view.name}.png`), thumbnail(shown, thumb));
    // The default view is the pages' icon, as it is the window's.
    if (view.name === 'default') fs.writeFileSync(path.join(out, 'favicon.png'), thumbnail(shown, 32));
    const link = `${program}.html#keys=${encodeURIComponent(view.keys)}`;
    figures.push(`<figure><a href="${escape(link)}"><img src="gallery/${view.name}.png" width="${thumb}" ` +
                 `height="${thumb}" alt="${escape(view.title)}"></a><figcaption>${escape(view.title)}` +
                 ` <span class="program">${program}</span></figcaption></figure>`);
  }
}
const template = fs.readFileSync(templateFile, 'utf8');
fs.writeFileSync(path.join(out, 'index.html'), template.replace('@GALLERY@', figures.join('\n')));
