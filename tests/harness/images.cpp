// Decoding the terminal's image sequences, independently of how the screens
// make them.
#include "tests/harness/images.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "tests/harness/harness.h"

namespace harness {
namespace {

// Scans a recorded terminal stream for pictures in three protocols and rebuilds the pixels each
// one carries. The three scanners share one shape: find an introducer, find its terminator, decode
// what lies between and go on after it; a sequence with no terminator ends the scan. Kitty and
// iTerm2 headers go through parse_keys and their data through base64_decode; kitty data is then
// inflated in place, while an iTerm2 file reaches read_png by way of a temporary file. Sixels are
// drawn step by step onto a pixel grid. A picture whose data fails to decode is still returned,
// with ok false.
std::map<std::string, std::string> parse_keys(std::string_view s, char sep) {
  std::map<std::string, std::string> keys;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find(sep, at);
    if (end == std::string_view::npos) end = s.size();
    std::string_view kv = s.substr(at, end - at);
    size_t eq = kv.find('=');
    if (eq != std::string_view::npos) keys[std::string(kv.substr(0, eq))] = kv.substr(eq + 1);
    at = end + 1;
  }
  return keys;
}

// An absent key reads as 0, so a kitty sequence without m counts as the last chunk of its picture.
int key_int(const std::map<std::string, std::string> &keys, const std::string &k) {
  auto it = keys.find(k);
  return it == keys.end() ? 0 : std::atoi(it->second.c_str());
}

// Reads an indexed PNG from memory through a temporary file.
bool decode_png(const std::string &bytes, SentImage &img) {
  TempDir dir;
  std::string path = dir.file("image.png");
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Closing flushes the buffered bytes; read_png opens the path anew and must find the whole file
  // there.
  std::fclose(f);
  IndexedImage png = read_png(path);
  if (!png.ok) return false;
  img.width = png.width;
  img.height = png.height;
  img.pixels.assign(png.pixels.begin(), png.pixels.end());
  for (const auto &c : png.palette) img.palette.push_back({c[0], c[1], c[2]});
  return true;
}

}  // namespace

// Gathers six bits per character in acc and emits a byte once eight are waiting. For "TW", 19 and
// 22 make 1238; shifted right by the 4 spare bits that is 77, 'M'. Padding and line breaks are
// skipped, and fewer than eight bits left at the end are dropped.
std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// One picture may span several sequences: a=T opens it, and payloads collect in data until a chunk
// has m=0 or no m. Sequences that come while no picture is open are passed over.
std::vector<SentImage> kitty_images(const std::string &stream) {
  std::vector<SentImage> images;
  std::string data;
  bool open = false;
  size_t at = 0;
  while ((at = stream.find("\x1b_G", at)) != std::string::npos) {
    size_t end = stream.find("\x1b\\", at);
    if (end == std::string::npos) break;
    std::string_view seq(stream.data() + at + 3, end - at - 3);
    size_t semi = seq.find(';');
    auto keys = parse_keys(seq.substr(0, semi), ',');
    std::string_view payload = semi == std::string_view::npos ? "" : seq.substr(semi + 1);
    if (keys.count("a") && keys["a"] == "T") {
      images.emplace_back();
      images.back().keys = keys;
      data.clear();
      open = true;
    }
    if (open) {
      images.back().bytes += end + 2 - at;
      data.append(payload);
      // The chunk's own keys decide whether more follows, but size and format come from img.keys,
      // the keys of the opening chunk.
      if (key_int(keys, "m") == 0) {
        open = false;
        SentImage &img = images.back();
        img.width = key_int(img.keys, "s");
        img.height = key_int(img.keys, "v");
        std::string packed = base64_decode(data);
        // uncompress takes size as the room available and overwrites it with the length produced,
        // so the expected length is worked out again for the comparison. A 2 x 2 picture needs
        // exactly 12 bytes.
        uLongf size = static_cast<uLongf>(img.width) * img.height * 3;
        std::string rgb(size + 1, '\0');
        if (img.keys["f"] == "24" && img.keys["o"] == "z" &&
            uncompress(reinterpret_cast<Bytef *>(rgb.data()), &size,
                       reinterpret_cast<const Bytef *>(packed.data()), packed.size()) == Z_OK &&
            size == static_cast<uLongf>(img.width) * img.height * 3) {
          // The casts to uint8_t keep bytes from 0x80 up from being sign-extended over the other
          // channels: FF 80 00 becomes 0xFF8000.
          for (size_t i = 0; i < size; i += 3)
            img.pixels.push_back(static_cast<uint8_t>(rgb[i]) << 16 |
                                 static_cast<uint8_t>(rgb[i + 1]) << 8 |
                                 static_cast<uint8_t>(rgb[i + 2]));
          img.ok = true;
        }
      }
    }
    at = end + 2;
  }
  return images;
}

std::vector<SentImage> iterm2_images(const std::string &stream) {
  std::vector<SentImage> images;
  const std::string start = "\x1b]1337;File=";
  size_t at = 0;
  while ((at = stream.find(start, at)) != std::string::npos) {
    size_t colon = stream.find(':', at), end = stream.find('\a', at);
    // A colon beyond the terminator belongs to later output, not to this header.
    if (colon == std::string::npos || end == std::string::npos || end < colon) break;
    SentImage img;
    img.keys = parse_keys(std::string_view(stream).substr(at + start.size(), colon - at - start.size()), ';');
    img.bytes = end + 1 - at;
    std::string file = base64_decode(std::string_view(stream).substr(colon + 1, end - colon - 1));
    // The announced size must match before the file is decoded; on a mismatch the image keeps no
    // pixels and zero dimensions.
    img.ok = key_int(img.keys, "size") == static_cast<int>(file.size()) && decode_png(file, img);
    images.push_back(std::move(img));
    at = end + 1;
  }
  return images;
}

std::vector<SentImage> sixel_images(const std::string &stream) {
  std::vector<SentImage> images;
  size_t at = 0;
  while ((at = stream.find("\x1bP", at)) != std::string::npos) {
    size_t end = stream.find("\x1b\\", at);
    if (end == std::string::npos) break;
    std::string_view s(stream.data() + at + 2, end - at - 2);
    SentImage img;
    img.bytes = end + 2 - at;
    size_t q = s.find('q');
    if (q == std::string_view::npos) break;
    size_t i = q + 1;
    auto read_number = [&]() {
      int v = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
      return v;
    };
    // The raster attributes give the size in their last two numbers: "1;1;640;480 means 640 x 480.
    // Without them the size stays 0 and the picture is not ok.
    if (i < s.size() && s[i] == '"') {
      ++i;
      int n[4] = {};
      for (int k = 0; k < 4; ++k) {
        n[k] = read_number();
        if (i < s.size() && s[i] == ';') ++i;
      }
      img.width = n[2];
      img.height = n[3];
    }
    img.pixels.assign(static_cast<size_t>(img.width) * img.height, -1);
    img.palette.assign(256, {0, 0, 0});
    int colour = 0, x = 0, band = 0;
    bool ok = img.width > 0 && img.height > 0;
    // A character less '?' is a column of six pixels, lowest bit on top. 'A' gives 2, so in band 2
    // it sets row 2 * 6 + 1 = 13. Blank columns may run past the edge, but a set pixel outside the
    // picture fails it.
    auto put = [&](char ch, int count) {
      int bits = ch - '?';
      for (int k = 0; k < count; ++k, ++x)
        for (int r = 0; r < 6; ++r)
          if (bits & (1 << r)) {
            int y = band * 6 + r;
            if (x >= img.width || y >= img.height) ok = false;
            else img.pixels[static_cast<size_t>(y) * img.width + x] = colour;
          }
    };
    while (i < s.size() && ok) {
      char c = s[i];
      if (c == '#') {
        ++i;
        // A number alone selects a colour; #3;2;100;0;0 also defines entry 3 as full red, in
        // percent. Definitions of another kind are read but not stored.
        colour = read_number();
        if (i < s.size() && s[i] == ';') {
          ++i;
          int kind = read_number();
          int v[3] = {};
          for (int &k : v) {
            if (i < s.size() && s[i] == ';') ++i;
            k = read_number();
          }
          if (kind == 2 && colour < 256) img.palette[static_cast<size_t>(colour)] = {v[0], v[1], v[2]};
        }
        if (colour >= 256) ok = false;
      } else if (c == '!') {
        ++i;
        // The count repeats the one character after it: !12~ draws twelve full columns.
        int count = read_number();
        if (i < s.size()) put(s[i++], count);
      } else if (c == '$') {
        // Back to the left edge in the same band, so that another colour can be laid over it; '-'
        // also moves down six rows.
        x = 0;
        ++i;
      } else if (c == '-') {
        x = 0;
        ++band;
        ++i;
      } else if (c >= '?' && c <= '~') {
        put(c, 1);
        ++i;
      } else {
        ok = false;
      }
    }
    img.ok = ok;
    images.push_back(std::move(img));
    at = end + 2;
  }
  return images;
}

}  // namespace harness
