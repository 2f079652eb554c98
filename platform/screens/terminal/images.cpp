// Image sequences for the terminal screen.
//
//   ESC _ G keys ; payload ESC \     kitty: one chunk of at most 4096 base64
//                                    bytes; m=1 while more chunks follow
//   ESC ] 1337 ; File= keys : payload BEL   iTerm2: an inline file
//   ESC P 0 ; 1 ; 0 q " 1 ; 1 ; W ; H  ...  ESC \   sixels: raster of W x H,
//       "#n;2;r;g;b" defines register n in percent, "#n" selects it, "!k c"
//       repeats c k times, "$" returns to the band's start, "-" starts the
//       next band of six rows
#include "platform/screens/terminal/images.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <vector>

#include "platform/frame/png_write.h"

namespace plat::images {
namespace {

constexpr size_t kitty_chunk = 4096;

std::string number(long v) { return std::to_string(v); }

// Nearest-pixel sampling: the frame pixel under the centre of each target
// pixel.
int source_of(int at, int size, int full) {
  return static_cast<int>((2L * at + 1) * full / (2L * size));
}

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16 |
                 uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8 | static_cast<uint8_t>(bytes[i + 2]);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  if (size_t left = bytes.size() - i; left > 0) {
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (left == 2) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += left == 2 ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string kitty(const Frame &frame, int cols, int rows) {
  std::vector<uint8_t> rgb(size_t{screen_width} * screen_height * 3);
  uint8_t *p = rgb.data();
  for (int y = 0; y < screen_height; ++y)
    for (int x = 0; x < screen_width; ++x) {
      const Rgb &c = frame.palette[frame.pixels[y][x]];
      *p++ = c.r;
      *p++ = c.g;
      *p++ = c.b;
    }
  // zlib's default level: the default view in a third of the bytes of the
  // fastest level's, for about 13 ms of a core per picture.
  uLongf size = compressBound(static_cast<uLong>(rgb.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef *>(packed.data()), &size, rgb.data(),
                static_cast<uLong>(rgb.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return {};
  packed.resize(size);
  const std::string data = base64(packed);

  std::string out;
  out.reserve(data.size() + data.size() / kitty_chunk * 16 + 96);
  for (size_t at = 0; at < data.size(); at += kitty_chunk) {
    const bool more = at + kitty_chunk < data.size();
    out += "\x1b_G";
    if (at == 0)
      out += "a=T,f=24,o=z,s=" + number(screen_width) + ",v=" + number(screen_height) +
             ",c=" + number(cols) + ",r=" + number(rows) + ",C=1,q=2,";
    out += more ? "m=1;" : "m=0;";
    out.append(data, at, kitty_chunk);
    out += "\x1b\\";
  }
  return out;
}

std::string iterm2(const Frame &frame, int cols, int rows) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *mem = open_memstream(&buf, &len);
  if (mem == nullptr) return {};
  std::string error;
  bool ok = write_indexed_png(mem, frame, error);
  std::fclose(mem);
  std::string png = ok ? std::string(buf, len) : std::string();
  std::free(buf);
  if (png.empty()) return {};
  return "\x1b]1337;File=inline=1;size=" + number(static_cast<long>(png.size())) +
         ";width=" + number(cols) + ";height=" + number(rows) + ";preserveAspectRatio=0:" +
         base64(png) + "\a";
}

std::string sixel(const Frame &frame, int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  std::vector<int> columns(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) columns[static_cast<size_t>(x)] = source_of(x, width, screen_width);

  // One line of sixels per colour in each band of six rows, all built in a
  // single pass over the band: a colour's line gets blanks up to the column
  // where it next appears, and runs of one value are counted, not repeated.
  struct Line {
    std::string text;
    int next_x = 0;  // 0 until the colour appears in the band
    char run = 0;
    int count = 0;
  };
  std::array<Line, 256> lines;
  std::vector<int> present;  // colours of this band
  std::bitset<256> used;
  auto flush = [](Line &l) {
    if (l.count > 3) {
      l.text += '!';
      l.text += number(l.count);
      l.text += l.run;
    } else {
      l.text.append(static_cast<size_t>(l.count), l.run);
    }
    l.count = 0;
  };
  auto add = [&](Line &l, char ch, int count) {
    if (l.count > 0 && l.run != ch) flush(l);
    l.run = ch;
    l.count += count;
  };

  std::string body;
  const uint8_t *rows[6];
  for (int top = 0; top < height; top += 6) {
    const int band = std::min(6, height - top);
    for (int r = 0; r < band; ++r) rows[r] = frame.pixels[source_of(top + r, height, screen_height)];
    for (int x = 0; x < width; ++x) {
      const int sx = columns[static_cast<size_t>(x)];
      // The column's colours and the rows each one covers.
      int colour[6], bits[6], n = 0;
      for (int r = 0; r < band; ++r) {
        const int c = rows[r][sx];
        int k = 0;
        while (k < n && colour[k] != c) ++k;
        if (k == n) colour[n] = c, bits[n++] = 0;
        bits[k] |= 1 << r;
      }
      for (int k = 0; k < n; ++k) {
        Line &l = lines[static_cast<size_t>(colour[k])];
        if (l.next_x == 0) present.push_back(colour[k]);  // its first column in the band
        if (l.next_x < x) add(l, '?', x - l.next_x);
        add(l, static_cast<char>('?' + bits[k]), 1);
        l.next_x = x + 1;
      }
    }
    std::sort(present.begin(), present.end());
    for (size_t k = 0; k < present.size(); ++k) {
      Line &l = lines[static_cast<size_t>(present[k])];
      flush(l);
      if (k > 0) body += '$';
      body += '#';
      body += number(present[k]);
      body += l.text;
      used[static_cast<size_t>(present[k])] = true;
      l = Line{};
    }
    present.clear();
    if (top + 6 < height) body += '-';
  }

  std::string out = "\x1bP0;1;0q\"1;1;" + number(width) + ";" + number(height);
  for (int c = 0; c < 256; ++c) {
    if (!used[static_cast<size_t>(c)]) continue;
    const Rgb &rgb = frame.palette[static_cast<size_t>(c)];
    auto percent = [](uint8_t v) { return number((v * 100 + 127) / 255); };
    out += "#" + number(c) + ";2;" + percent(rgb.r) + ";" + percent(rgb.g) + ";" + percent(rgb.b);
  }
  out += body;
  out += "\x1b\\";
  return out;
}

}  // namespace plat::images
