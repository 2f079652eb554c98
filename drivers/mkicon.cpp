// Makes the programs' icon at build time: orbex's default view (corner
// -2 + 2i, size 4, limit 256), its points sampled at the centre of each
// icon pixel and coloured through mode 3's palette of the driver's readable
// source. Written out as a C++ array of RGBA bytes for the window, or as a
// PNG of any size for the desktop's icon theme. Needs no display.
//
//   mkicon SVGA256_TXT OUTPUT_CPP
//   mkicon --png SIZE SVGA256_TXT OUTPUT_PNG
#include <png.h>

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
static_assert(sizeof(Rgb) == 3, "a row of the icon is handed to libpng as it is");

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

// The icon `n` pixels across, row by row.
std::vector<Rgb> icon(const std::vector<Rgb> &palette, int n) {
  const engine::Job view = engine::Job::mandelbrot(-2.0, 2.0, 4.0, 256);
  std::vector<Rgb> pixels;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int k =
          plat::window_icon::sample(y, n) * engine::side + plat::window_icon::sample(x, n);
      // With a limit of 256 the colour is the escape step; 0 stays black.
      pixels.push_back(palette[static_cast<size_t>(engine::iterate(view, k)) & 255]);
    }
  return pixels;
}

bool write_png(const char *path, const std::vector<Rgb> &pixels, int n) {
  std::FILE *f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = info != nullptr && setjmp(png_jmpbuf(png)) == 0;
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(n), static_cast<png_uint_32>(n), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < n; ++y)
      png_write_row(png, reinterpret_cast<png_const_bytep>(&pixels[static_cast<size_t>(y) * n]));
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

int usage() {
  std::fprintf(stderr, "usage: mkicon SVGA256_TXT OUTPUT_CPP\n"
                       "       mkicon --png SIZE SVGA256_TXT OUTPUT_PNG\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  const bool png = argc == 5 && std::string(argv[1]) == "--png";
  if (argc != 3 && !png) return usage();
  const int n = png ? std::atoi(argv[2]) : plat::window_icon::size;
  if (n < 1 || n > 1024) return usage();
  const char *source = argv[png ? 3 : 1], *output = argv[png ? 4 : 2];
  std::vector<Rgb> palette;
  if (!read_palette(source, palette)) {
    std::fprintf(stderr, "mkicon: %s: no whole palette of mode 3\n", source);
    return 1;
  }
  const std::vector<Rgb> pixels = icon(palette, n);
  if (png) {
    if (write_png(output, pixels, n)) return 0;
    std::fprintf(stderr, "mkicon: cannot write %s\n", output);
    return 1;
  }
  std::ostringstream out;
  out << "// Made by mkicon from the driver's palette: orbex's default view.\n"
         "#include \"platform/screens/window/icon.h\"\n\n"
         "namespace plat::window_icon {\n\n"
         "const unsigned char rgba[size * size * 4] = {\n";
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const Rgb &c = pixels[static_cast<size_t>(y) * n + x];
      out << int{c.r} << ',' << int{c.g} << ',' << int{c.b} << ",255,";
    }
    out << '\n';
  }
  out << "};\n\n}  // namespace plat::window_icon\n";
  std::ofstream file(output, std::ios::trunc);
  file << out.str();
  if (!file.flush()) {
    std::fprintf(stderr, "mkicon: cannot write %s\n", output);
    return 1;
  }
  return 0;
}
