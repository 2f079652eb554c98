// Reading the programs' 8-bit indexed PNG files (golden pictures, snapshots)
// in node, with node's own zlib: the pixels as palette indices, and the
// palette as RGB bytes.
import fs from 'node:fs';
import zlib from 'node:zlib';

export function readIndexedPng(file) {
  const bytes = fs.readFileSync(file);
  const signature = [137, 80, 78, 71, 13, 10, 26, 10];
  if (!signature.every((b, i) => bytes[i] === b)) throw new Error(`${file}: not a PNG file`);
  let width = 0, height = 0, palette = null;
  const packed = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[9] !== 3 || data[12] !== 0) throw new Error(`${file}: not 8-bit indexed, not interlaced`);
    } else if (kind === 'PLTE') {
      palette = new Uint8Array(data);
    } else if (kind === 'IDAT') {
      packed.push(data);
    }
    at += 12 + length;
  }
  const rows = zlib.inflateSync(Buffer.concat(packed));
  const pixels = new Uint8Array(width * height);
  // Each row after its filter byte; one byte a pixel, so the left neighbour
  // is the byte before.
  for (let y = 0; y < height; ++y) {
    const filter = rows[y * (width + 1)];
    for (let x = 0; x < width; ++x) {
      const raw = rows[y * (width + 1) + 1 + x];
      const a = x > 0 ? pixels[y * width + x - 1] : 0;
      const b = y > 0 ? pixels[(y - 1) * width + x] : 0;
      const c = x > 0 && y > 0 ? pixels[(y - 1) * width + x - 1] : 0;
      let v;
      switch (filter) {
        case 0: v = raw; break;
        case 1: v = raw + a; break;
        case 2: v = raw + b; break;
        case 3: v = raw + ((a + b) >> 1); break;
        case 4: {
          const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
          v = raw + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
          break;
        }
        default: throw new Error(`${file}: filter ${filter} in row ${y}`);
      }
      pixels[y * width + x] = v & 0xff;
    }
  }
  return { width, height, palette, pixels };
}
