// Where the terminal screen puts the picture, from the sizes the terminal
// reports: whatever it says, the picture lies inside the cells of the
// terminal it reported (and above the row kept for the texts), keeps the
// frame's shape, and needs no more than a bounded image.
#include <algorithm>
#include <cstdlib>

#include "fuzz/checks.h"
#include "platform/frame/frame.h"
#include "platform/screens/terminal/fit.h"

namespace fuzz {
namespace {

// What no answer may make a picture cost: pixels of a sixel image, cells of
// a picture of symbols.
constexpr long most_pixels = 16L << 20;
constexpr long most_cells = 1L << 20;

int number(Bytes in, size_t at) {
  auto byte = [&](size_t i) { return i < in.size() ? in[i] : 0; };
  return byte(at) | byte(at + 1) << 8;
}

std::string cells(long w, long h) {
  return std::to_string(w) + " x " + std::to_string(h);
}

}  // namespace

std::string check_terminal_size(Bytes input) {
  plat::TerminalSize size;
  size.cols = number(input, 0);
  size.rows = number(input, 2);
  size.width_px = number(input, 4);
  size.height_px = number(input, 6);
  const auto form = static_cast<plat::PictureForm>((input.size() > 8 ? input[8] : 0) % 3);
  const plat::Fit f = plat::fit_picture(size, form);

  // The terminal as taken: never larger than it says it is.
  const long cols = f.screen_cols, rows = long{f.caption_row} + 1;
  if (cols < 1 || f.caption_row < 0 || (size.cols > 0 && cols > size.cols) ||
      (size.rows > 0 && rows > size.rows))
    return "a terminal of " + cells(cols, rows) + " cells taken for " + cells(size.cols, size.rows);
  const long picture_rows = std::max(1L, rows - 1);
  if (f.cols < 1 || f.rows < 1 || f.col < 0 || f.row < 0 || f.col + f.cols > cols ||
      f.row + f.rows > picture_rows)
    return "the picture leaves the terminal's cells";
  if (f.cell_width < 1 || f.cell_height < 1) return "a cell of no pixels";
  if (long{f.cols} * f.rows > most_cells) return "a picture of " + cells(f.cols, f.rows) + " cells";
  if (form == plat::PictureForm::scaled_images && f.cols != cols && f.rows != picture_rows)
    return "the picture could be larger";
  if (form == plat::PictureForm::sixels) {
    const long w = f.image_width, h = f.image_height;
    if (w < 1 || h < 1 || w * h > most_pixels) return "an image of " + cells(w, h) + " pixels";
    if (w > long{f.cols} * f.cell_width || h > long{f.rows} * f.cell_height)
      return "an image larger than its cells";
    if (std::labs(3 * w - 4 * h) > 4) return "an image of " + cells(w, h) + " pixels is not 4:3";
  }
  // The shape the cells show: 4:3 within about half a cell each way, unless
  // a side is one cell.
  const long wide = long{f.cols} * f.cell_width, high = long{f.rows} * f.cell_height;
  if (f.cols > 1 && f.rows > 1 &&
      std::labs(4 * high - 3 * wide) > 2 * (f.cell_width + f.cell_height))
    return "the picture shows as " + cells(wide, high) + " pixels, not 4:3";
  return "";
}

}  // namespace fuzz
