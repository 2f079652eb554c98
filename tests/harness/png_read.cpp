// Reading snapshots back: an 8-bit indexed PNG through libpng. Anything else
// (another colour type, a broken file) comes back with ok == false.
#include <png.h>

#include <cstdio>

#include "tests/harness/harness.h"

namespace harness {
namespace {

// Reads a palette PNG into an IndexedImage in two passes over the file. read_png takes the size
// from the header bytes, allocates the buffers, then rewinds and hands row pointers to decode.
// decode checks the format and size as libpng sees them and fills the palette and pixels in place.
// An error inside libpng jumps from here back to the setjmp in decode, which returns false, and
// read_png then gives back an empty image.
[[noreturn]] void on_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// Plain data only between setjmp and the rows: libpng leaves by longjmp.
bool decode(FILE *in, IndexedImage &img, png_bytep *rows_out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, in);
  png_read_info(png, info);
  // The rows hold one byte per pixel at the size read earlier, so any other format or size is
  // refused before libpng writes into them.
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE ||
      png_get_bit_depth(png, info) != 8 ||
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE ||
      static_cast<int>(png_get_image_width(png, info)) != img.width ||
      static_cast<int>(png_get_image_height(png, info)) != img.height) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_colorp colours = nullptr;
  int count = 0;
  // colours points into libpng's own memory, so the entries are copied before the read struct is
  // destroyed.
  png_get_PLTE(png, info, &colours, &count);
  for (int i = 0; i < count; ++i)
    img.palette[static_cast<size_t>(i)] = {colours[i].red, colours[i].green, colours[i].blue};
  img.palette.resize(static_cast<size_t>(count));
  png_read_image(png, rows_out);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

IndexedImage read_png(const std::string &path) {
  IndexedImage img;
  FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return img;
  // Read the size first, so that every buffer exists before libpng runs.
  unsigned char head[24];
  // Eight signature bytes, then a chunk's length and type of four bytes each, put the width at
  // offset 16 and the height at 20.
  if (std::fread(head, 1, sizeof head, in) != sizeof head || png_sig_cmp(head, 0, 8) != 0) {
    std::fclose(in);
    return img;
  }
  // Most significant byte first: 00 00 02 58 is 600.
  auto be32 = [&](int at) {
    return static_cast<int>(static_cast<unsigned>(head[at]) << 24 | head[at + 1] << 16 |
                            head[at + 2] << 8 | head[at + 3]);
  };
  img.width = be32(16);
  img.height = be32(20);
  if (img.width <= 0 || img.height <= 0 || img.width > 10000 || img.height > 10000) {
    std::fclose(in);
    img = IndexedImage{};
    return img;
  }
  std::rewind(in);
  img.pixels.assign(static_cast<size_t>(img.width) * img.height, 0);
  img.palette.assign(256, {0, 0, 0});
  // These pointers lead into img.pixels, which must not be resized until decode returns.
  std::vector<png_bytep> rows(static_cast<size_t>(img.height));
  for (int y = 0; y < img.height; ++y)
    rows[static_cast<size_t>(y)] = &img.pixels[static_cast<size_t>(y) * img.width];
  img.ok = decode(in, img, rows.data());
  std::fclose(in);
  if (!img.ok) img = IndexedImage{};
  return img;
}

}  // namespace harness
