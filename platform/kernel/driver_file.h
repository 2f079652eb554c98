// The driver file: what the kernel loads at initgraph to learn a driver's name,
// its modes and their palettes. Shared by the kernel, the tool that builds the
// file from its readable source, and the tests.
//
// Layout. Every number is unsigned and little-endian.
//
//   offset  size  field
//   0       8     signature "GKDRV" 1A 0D 0A: a driver for this kernel. The
//                 1A ends a text dump early, and the CR LF pair shows at once
//                 when a transfer has rewritten line ends.
//   8       2     format version, 1
//   10      2     number of modes, 1 to 16
//   12      8     driver name: 1 to 8 of A-Z a-z 0-9 _ -, the rest NUL bytes
//   20      ...   the modes, one record after another:
//                   2   mode number (unique in the file)
//                   2   width in pixels, 1 to 32767
//                   2   height in pixels, 1 to 32767
//                   2   colours, 2 to 256
//                   24  description: printable ASCII, then at least one NUL
//                   3 x colours   the mode's default palette, R G B, 8 bits each
//   end-4   4     CRC-32 (the zlib polynomial) of every byte before it
//
// Nothing may follow the last mode record but the CRC. A file that breaks any
// of these rules is not a driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frame/frame.h"

namespace plat {

struct DriverMode {
  uint16_t number = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t colours = 0;
  std::string description;
  std::vector<Rgb> palette;  // `colours` entries
};

struct DriverImage {
  std::string name;
  std::vector<DriverMode> modes;
};

constexpr uint16_t driver_format_version = 1;
constexpr size_t driver_name_max = 8;
constexpr size_t driver_description_max = 23;
constexpr size_t driver_modes_max = 16;

// True for a name a driver may carry and a file may be named after.
bool valid_driver_name(std::string_view name);

// The file's bytes for `image`, which must satisfy the layout's rules (the
// result is not checked: tests build faulty files with it on purpose).
std::vector<uint8_t> encode_driver(const DriverImage &image);

// Rewrites the trailing CRC so that it matches the bytes before it.
void seal_driver(std::vector<uint8_t> &bytes);

// Reads a driver file's bytes. False, with the reason in `why`, when they
// are not a well-formed driver of this format.
bool decode_driver(std::span<const uint8_t> bytes, DriverImage &image, std::string &why);

}  // namespace plat
