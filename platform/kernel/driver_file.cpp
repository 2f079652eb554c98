// Encoding and checking of the driver file; the layout is described in
// driver_file.h.
#include "platform/kernel/driver_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace plat {
namespace {

// Turns a DriverImage into the bytes of a driver file and back. encode_driver appends the fields
// in file order without checking them, leaves room for the CRC and has seal_driver fill it in.
// decode_driver checks length, signature, version and CRC first, then walks the mode records with
// one running offset. It collects the result in a local image, so the caller's image changes only
// on success.
constexpr uint8_t signature[8] = {'G', 'K', 'D', 'R', 'V', 0x1A, 0x0D, 0x0A};
constexpr size_t header_size = 20;
constexpr size_t description_field = 24;
constexpr size_t mode_fixed_size = 8 + description_field;
constexpr size_t crc_size = 4;

void put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

uint16_t get16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by 24
// would reach the sign bit.
uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t crc_of(const uint8_t *data, size_t n) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt; a driver file is far below that, but stay exact.
  while (n > 0) {
    uInt chunk = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    crc = crc32(crc, data, chunk);
    data += chunk;
    n -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

// A fixed text field: its text, then NUL bytes to its end (at least one when
// `terminated`).
bool text_field(const uint8_t *p, size_t size, bool terminated, bool (*allowed)(uint8_t),
                std::string &text) {
  // With "abc" in an 8-byte field, len stops at 3 and bytes 3 to 7 must be zero, so nothing can
  // hide behind the text. A field that need not be terminated may be full: len is then 8 and the
  // second loop has nothing to check.
  size_t len = 0;
  while (len < size && p[len] != 0) {
    if (!allowed(p[len])) return false;
    ++len;
  }
  if (terminated && len == size) return false;
  for (size_t i = len; i < size; ++i)
    if (p[i] != 0) return false;
  text.assign(reinterpret_cast<const char *>(p), len);
  return true;
}

// No dot or slash passes, so a name that the kernel turns into a file name cannot carry a path.
bool name_char(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool printable(uint8_t c) {
  return c >= 0x20 && c < 0x7F;
}

}  // namespace

bool valid_driver_name(std::string_view name) {
  // An empty name has to be refused here, since all_of is true for an empty range.
  if (name.empty() || name.size() > driver_name_max) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return name_char(static_cast<uint8_t>(c)); });
}

std::vector<uint8_t> encode_driver(const DriverImage &image) {
  std::vector<uint8_t> out(signature, signature + sizeof signature);
  put16(out, driver_format_version);
  put16(out, static_cast<uint16_t>(image.modes.size()));
  for (size_t i = 0; i < driver_name_max; ++i)
    out.push_back(i < image.name.size() ? static_cast<uint8_t>(image.name[i]) : 0);
  for (const DriverMode &m : image.modes) {
    put16(out, m.number);
    put16(out, m.width);
    put16(out, m.height);
    put16(out, m.colours);
    // The last byte is zero whatever the text: a description of 30 characters is cut to its first
    // 23.
    for (size_t i = 0; i < description_field; ++i)
      out.push_back(i < m.description.size() && i < description_field - 1
                        ? static_cast<uint8_t>(m.description[i])
                        : 0);
    // Writes the entries the palette holds, not m.colours of them; the decoder goes by the colour
    // count, so the two must agree.
    for (const Rgb &c : m.palette) {
      out.push_back(c.r);
      out.push_back(c.g);
      out.push_back(c.b);
    }
  }
  out.resize(out.size() + crc_size);
  seal_driver(out);
  return out;
}

// Call it again after any change to the bytes, or decode_driver refuses them. A buffer shorter
// than a CRC is left as it is.
void seal_driver(std::vector<uint8_t> &bytes) {
  if (bytes.size() < crc_size) return;
  size_t body = bytes.size() - crc_size;
  uint32_t crc = crc_of(bytes.data(), body);
  for (size_t i = 0; i < crc_size; ++i) bytes[body + i] = static_cast<uint8_t>(crc >> (8 * i));
}

bool decode_driver(std::span<const uint8_t> bytes, DriverImage &image, std::string &why) {
  const uint8_t *p = bytes.data();
  const size_t size = bytes.size();
  // At least 24 bytes means that the header can be read at fixed offsets and that body, below, is
  // at least header_size.
  if (size < header_size + crc_size) {
    why = "too short for a driver";
    return false;
  }
  if (std::memcmp(p, signature, sizeof signature) != 0) {
    why = "no driver signature";
    return false;
  }
  if (get16(p + 8) != driver_format_version) {
    why = "unknown format version " + std::to_string(get16(p + 8));
    return false;
  }
  const size_t body = size - crc_size;
  if (get32(p + body) != crc_of(p, body)) {
    why = "integrity check failed";
    return false;
  }
  const size_t count = get16(p + 10);
  if (count < 1 || count > driver_modes_max) {
    why = "mode count " + std::to_string(count) + " out of range";
    return false;
  }
  DriverImage out;
  // A field of NUL bytes alone passes text_field as an empty text, hence the second test.
  if (!text_field(p + 12, driver_name_max, false, name_char, out.name) || out.name.empty()) {
    why = "bad driver name";
    return false;
  }
  size_t at = header_size;
  for (size_t k = 0; k < count; ++k) {
    // Cannot wrap below zero: at starts no higher than body and advances only over bytes already
    // found to be there.
    if (body - at < mode_fixed_size) {
      why = "mode table runs past the end";
      return false;
    }
    DriverMode m;
    m.number = get16(p + at);
    m.width = get16(p + at + 2);
    m.height = get16(p + at + 4);
    m.colours = get16(p + at + 6);
    if (m.width < 1 || m.width > 32767 || m.height < 1 || m.height > 32767) {
      why = "mode " + std::to_string(m.number) + " has a bad size";
      return false;
    }
    if (m.colours < 2 || m.colours > 256) {
      why = "mode " + std::to_string(m.number) + " has a bad colour count";
      return false;
    }
    if (!text_field(p + at + 8, description_field, true, printable, m.description)) {
      why = "mode " + std::to_string(m.number) + " has a bad description";
      return false;
    }
    for (const DriverMode &seen : out.modes)
      if (seen.number == m.number) {
        why = "mode " + std::to_string(m.number) + " is given twice";
        return false;
      }
    at += mode_fixed_size;
    // With 256 colours this is 768 bytes, so a file with one such mode has 20 + 32 + 768 + 4 = 824
    // bytes.
    const size_t palette_bytes = 3u * m.colours;
    if (body - at < palette_bytes) {
      why = "palette of mode " + std::to_string(m.number) + " runs past the end";
      return false;
    }
    m.palette.resize(m.colours);
    for (Rgb &c : m.palette) {
      c = Rgb{p[at], p[at + 1], p[at + 2]};
      at += 3;
    }
    out.modes.push_back(std::move(m));
  }
  if (at != body) {
    why = "bytes after the last mode";
    return false;
  }
  image = std::move(out);
  return true;
}

}  // namespace plat
