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
  // The picture as register numbers, one band of six rows at a time.
  std::vector<int> columns(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) columns[static_cast<size_t>(x)] = source_of(x, width, screen_width);
  std::bitset<256> used;
  std::vector<uint8_t> band(static_cast<size_t>(width) * 6);

  std::string body;
  for (int top = 0; top < height; top += 6) {
    const int rows = std::min(6, height - top);
    std::bitset<256> here;
    int first[256], last[256];
    for (int r = 0; r < rows; ++r) {
      const uint8_t *src = frame.pixels[source_of(top + r, height, screen_height)];
      uint8_t *dst = &band[static_cast<size_t>(r) * width];
      for (int x = 0; x < width; ++x) {
        uint8_t c = src[columns[static_cast<size_t>(x)]];
        dst[x] = c;
        if (!here[c]) {
          here[c] = true;
          first[c] = last[c] = x;
        } else {
          first[c] = std::min(first[c], x);
          last[c] = std::max(last[c], x);
        }
      }
    }
    used |= here;
    bool first_colour = true;
    for (int c = 0; c < 256; ++c) {
      if (!here[c]) continue;
      if (!first_colour) body += '$';
      first_colour = false;
      body += '#';
      body += number(c);
      // Runs of one sixel value; the columns before the colour's first
      // appear as one run of blanks.
      int x = 0;
      auto emit = [&](int count, char ch) {
        if (count > 3) {
          body += '!';
          body += number(count);
          body += ch;
        } else {
          body.append(static_cast<size_t>(count), ch);
        }
      };
      if (first[c] > 0) emit(first[c], '?');
      x = first[c];
      while (x <= last[c]) {
        auto value_at = [&](int at) {
          int bits = 0;
          for (int r = 0; r < rows; ++r)
            if (band[static_cast<size_t>(r) * width + at] == c) bits |= 1 << r;
          return bits;
        };
        const int v = value_at(x);
        int run = 1;
        while (x + run <= last[c] && value_at(x + run) == v) ++run;
        emit(run, static_cast<char>('?' + v));
        x += run;
      }
    }
    if (top + 6 < height) body += '-';
  }

  std::string out = "\x1bP0;1;0q\"1;1;" + number(width) + ";" + number(height);
  for (int c = 0; c < 256; ++c) {
    if (!used[c]) continue;
    const Rgb &rgb = frame.palette[static_cast<size_t>(c)];
    auto percent = [](uint8_t v) { return number((v * 100 + 127) / 255); };
    out += "#" + number(c) + ";2;" + percent(rgb.r) + ";" + percent(rgb.g) + ";" + percent(rgb.b);
  }
  out += body;
  out += "\x1b\\";
  return out;
}

}  // namespace plat::images
