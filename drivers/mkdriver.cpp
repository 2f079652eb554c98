// Builds a driver file from its readable source (see drivers/Svga256.txt for
// the statements it takes).
//
//   mkdriver SOURCE OUTPUT
//
// Every fault in the source is reported with its line number and stops the
// build: a driver file with a wrong palette would be silently wrong pictures.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/driver_file.h"

namespace {

// Turns the text source of a driver into its binary file, writing nothing unless the whole source
// parses without a fault. Source carries the path, the current line and a sticky failure flag;
// parse reads line by line, fills a DriverImage and reports faults through error without stopping,
// so one run can list several. main then encodes the image, decodes the bytes again as a check,
// and moves a finished temporary file over the output.
struct Source {
  std::string path;
  int line = 0;
  bool failed = false;

  void error(const std::string &what) {
    std::cerr << path << ":" << line << ": " << what << "\n";
    failed = true;
  }
};

// 6-bit DAC level to 8 bits, so that 0 and 63 map to 0 and 255.
uint8_t widen(int v) {
  // The top two bits fill the low two: 63 gives 252 | 3 = 255, and 32 gives 128 | 2 = 130.
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// Takes one whole word as a decimal within lo to hi, so "12x" is refused rather than read as 12.
// On failure out keeps its old value.
bool number(std::istringstream &in, long lo, long hi, long &out) {
  std::string word;
  if (!(in >> word)) return false;
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || end == word.c_str() || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool parse(std::istream &in, Source &src, plat::DriverImage &image) {
  std::string text;
  while (std::getline(in, text)) {
    ++src.line;
    // The cut falls at the first '#' anywhere, so a mode's text cannot contain one.
    if (size_t hash = text.find('#'); hash != std::string::npos) text.erase(hash);
    std::istringstream words(text);
    std::string head;
    if (!(words >> head)) continue;
    if (head == "driver") {
      // A refused name is not stored, so the check after the loop also complains unless a later
      // line names the driver properly.
      std::string name, extra;
      words >> name;
      if (!image.name.empty())
        src.error("the driver is named twice");
      else if (!plat::valid_driver_name(name) || (words >> extra))
        src.error("bad driver name");
      else
        image.name = name;
    } else if (head == "mode") {
      // These ranges also make the casts to uint16_t below lossless.
      long n, w, h, c;
      if (!number(words, 0, 65535, n) || !number(words, 1, 32767, w) ||
          !number(words, 1, 32767, h) || !number(words, 2, 256, c)) {
        src.error("mode wants NUMBER WIDTH HEIGHT COLOURS TEXT");
        continue;
      }
      std::string desc;
      std::getline(words >> std::ws, desc);
      // The '\r' goes too, so a source with CRLF line ends gives the same text.
      while (!desc.empty() && (desc.back() == ' ' || desc.back() == '\t' || desc.back() == '\r'))
        desc.pop_back();
      if (desc.size() > plat::driver_description_max) src.error("mode text is too long");
      for (const plat::DriverMode &m : image.modes)
        if (m.number == n) src.error("mode " + std::to_string(n) + " is given twice");
      // The mode is stored even after this error, so its palette lines still find their mode, and
      // the equality reports an excess only once.
      if (image.modes.size() == plat::driver_modes_max) src.error("too many modes");
      plat::DriverMode m;
      m.number = static_cast<uint16_t>(n);
      m.width = static_cast<uint16_t>(w);
      m.height = static_cast<uint16_t>(h);
      m.colours = static_cast<uint16_t>(c);
      m.description = desc;
      image.modes.push_back(m);
    } else {
      // The line is read afresh because its first word, already taken from words as head, is the
      // index.
      std::istringstream entry(text);
      long i, r, g, b;
      std::string extra;
      if (!number(entry, 0, 255, i) || !number(entry, 0, 63, r) || !number(entry, 0, 63, g) ||
          !number(entry, 0, 63, b) || (entry >> extra)) {
        src.error("expected a statement or INDEX R G B with levels 0 to 63");
        continue;
      }
      if (image.modes.empty()) {
        src.error("palette entry before any mode");
        continue;
      }
      plat::DriverMode &m = image.modes.back();
      // Indices must run 0, 1, 2 and so on: after three entries only 3 is accepted, and with 16
      // colours 16 is refused.
      if (static_cast<size_t>(i) != m.palette.size() || i >= m.colours) {
        src.error("palette entry " + std::to_string(i) + " out of order; expected " +
                  std::to_string(m.palette.size()));
        continue;
      }
      m.palette.push_back(plat::Rgb{widen(static_cast<int>(r)), widen(static_cast<int>(g)),
                                    widen(static_cast<int>(b))});
    }
  }
  // Faults found from here on carry the number of the last line read.
  if (image.name.empty()) src.error("no driver name");
  if (image.modes.empty()) src.error("no mode");
  for (const plat::DriverMode &m : image.modes)
    if (m.palette.size() != m.colours)
      src.error("mode " + std::to_string(m.number) + " has " + std::to_string(m.palette.size()) +
                " palette entries of " + std::to_string(m.colours));
  return !src.failed;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: mkdriver SOURCE OUTPUT\n";
    return 2;
  }
  Source src{argv[1]};
  std::ifstream in(src.path);
  if (!in) {
    std::cerr << src.path << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  plat::DriverImage image;
  if (!parse(in, src, image)) return 1;

  std::vector<uint8_t> bytes = plat::encode_driver(image);
  // What the kernel will refuse must not leave the build.
  plat::DriverImage check;
  std::string why;
  if (!plat::decode_driver(bytes, check, why)) {
    std::cerr << src.path << ": the driver built from it is refused: " << why << "\n";
    return 1;
  }
  if (bytes.size() > 32767) {
    std::cerr << src.path << ": the driver file would be larger than 32767 bytes\n";
    return 1;
  }
  const std::string out_path = argv[2];
  // Writing beside the output and renaming keeps a failed write from leaving a partial file under
  // the final name.
  const std::string tmp = out_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the test below also catches errors that appear only then.
    out.close();
    if (!out) {
      std::cerr << tmp << ": " << std::strerror(errno) << "\n";
      std::remove(tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), out_path.c_str()) != 0) {
    std::cerr << out_path << ": " << std::strerror(errno) << "\n";
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
