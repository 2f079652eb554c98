// Where the terminal screen puts the picture, from the sizes the terminal
// reports: whatever it says, the picture lies inside the terminal's cells,
// keeps the frame's shape, and needs no more than a bounded image.
#include <algorithm>
#include <cstdlib>

#include "fuzz/checks.h"
#include "platform/frame/frame.h"
#include "platform/screens/terminal/fit.h"

namespace fuzz {
namespace {

// The largest image a picture may need, a side: more than any display has.
constexpr long largest_side = 8192;

int number(Bytes in, size_t at) {
  auto byte = [&](size_t i) { return i < in.size() ? in[i] : 0; };
  return byte(at) | byte(at + 1) << 8;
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

  const long cols = size.cols > 0 ? size.cols : 80;
  const long rows = size.rows > 0 ? size.rows : 24;
  // An image stops a row short of the bottom, where a terminal would scroll.
  const long usable_rows = form == plat::PictureForm::symbols ? rows : std::max(1L, rows - 1);
  if (f.cols < 1 || f.rows < 1 || f.col < 0 || f.row < 0 || f.col + f.cols > cols ||
      f.row + f.rows > usable_rows)
    return "the picture leaves the terminal's cells";
  if (f.cell_width < 1 || f.cell_height < 1) return "a cell of no pixels";
  if (f.cols != cols && f.rows != usable_rows) return "the picture could be larger";
  const long wide = long{f.cols} * f.cell_width, high = long{f.rows} * f.cell_height;
  if (wide > largest_side || high > largest_side)
    return "an image of " + std::to_string(wide) + " x " + std::to_string(high) + " pixels";
  // A scaled image covers the cells a picture of real pixels would; only the
  // image sent is smaller, the terminal scales it up.
  plat::Fit cells = f;
  if (form == plat::PictureForm::scaled_images) {
    if (wide > std::max<long>(plat::screen_width, f.cols))
      return "a scaled image wider than the frame";
    cells = plat::fit_picture(size, plat::PictureForm::sixels);
    if (cells.col != f.col || cells.row != f.row || cells.cols != f.cols || cells.rows != f.rows)
      return "a scaled image covers other cells than its pixels would";
  }
  // The shape: 4:3 within about half a cell each way, unless a side is one cell.
  const long shown_wide = long{cells.cols} * cells.cell_width;
  const long shown_high = long{cells.rows} * cells.cell_height;
  if (cells.cols > 1 && cells.rows > 1 &&
      std::labs(4 * shown_high - 3 * shown_wide) > 2 * (cells.cell_width + cells.cell_height))
    return "the picture shows as " + std::to_string(shown_wide) + " x " +
           std::to_string(shown_high) + ", not 4:3";
  return "";
}

}  // namespace fuzz
