// Makes the window's icon at build time: orbex's default view (corner
// -2 + 2i, size 4, limit 256), its points sampled at the centre of each
// icon pixel and coloured through mode 3's palette of the driver's readable
// source, written out as a C++ array of RGBA bytes. Needs no display.
//
//   mkicon SVGA256_TXT OUTPUT_CPP
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/escape.h"
#include "platform/screens/window/icon.h"

namespace {

struct Rgb {
  unsigned char r = 0, g = 0, b = 0;
};

// Mode 3's palette from the driver's source: the "INDEX R G B" lines after
// "mode 3", in 6-bit DAC levels, widened to 8 bits as the driver file is.
bool read_palette(const char *path, std::vector<Rgb> &palette) {
  std::ifstream in(path);
  if (!in) return false;
  palette.assign(256, Rgb{});
  std::string line;
  bool in_mode3 = false;
  int entries = 0;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    if (first == "mode") {
      int number = -1;
      words >> number;
      in_mode3 = number == 3;
      continue;
    }
    if (!in_mode3 || first.find_first_not_of("0123456789") != std::string::npos) continue;
    int index = std::atoi(first.c_str()), r = -1, g = -1, b = -1;
    if (!(words >> r >> g >> b) || index > 255 || r < 0 || r > 63 || g < 0 || g > 63 || b < 0 ||
        b > 63)
      return false;
    auto widen = [](int v) { return static_cast<unsigned char>(v * 4 + v / 16); };
    palette[static_cast<size_t>(index)] = {widen(r), widen(g), widen(b)};
    ++entries;
  }
  return entries == 256;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkicon SVGA256_TXT OUTPUT_CPP\n");
    return 2;
  }
  std::vector<Rgb> palette;
  if (!read_palette(argv[1], palette)) {
    std::fprintf(stderr, "mkicon: %s: no whole palette of mode 3\n", argv[1]);
    return 1;
  }
  constexpr int n = plat::window_icon::size;
  const engine::Job view = engine::Job::mandelbrot(-2.0, 2.0, 4.0, 256);
  std::ostringstream out;
  out << "// Made by mkicon from the driver's palette: orbex's default view.\n"
         "#include \"platform/screens/window/icon.h\"\n\n"
         "namespace plat::window_icon {\n\n"
         "const unsigned char rgba[size * size * 4] = {\n";
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const int k = plat::window_icon::sample(y) * engine::side + plat::window_icon::sample(x);
      // With a limit of 256 the colour is the escape step; 0 stays black.
      const Rgb &c = palette[static_cast<size_t>(engine::iterate(view, k)) & 255];
      out << int{c.r} << ',' << int{c.g} << ',' << int{c.b} << ",255,";
    }
    out << '\n';
  }
  out << "};\n\n}  // namespace plat::window_icon\n";
  std::ofstream file(argv[2], std::ios::trunc);
  file << out.str();
  if (!file.flush()) {
    std::fprintf(stderr, "mkicon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
