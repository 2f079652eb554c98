// Fitting the frame into the terminal's cells.
#include "platform/screens/terminal/fit.h"

#include <algorithm>

#include "platform/frame/frame.h"

namespace plat {

Fit fit_picture(const TerminalSize &size, PictureForm form) {
  // A terminal that does not say its size is taken as the classic one; one
  // that does not say its pixels, as cells twice as high as wide.
  const int cols = size.cols > 0 ? size.cols : 80;
  const int rows = size.rows > 0 ? size.rows : 24;
  int cw = 10, ch = 20;
  if (size.width_px > 0 && size.height_px > 0) {
    cw = std::max(1, size.width_px / cols);
    ch = std::max(1, size.height_px / rows);
  }
  // An image reaching the last row makes some terminals scroll after it.
  const int avail_rows = form == PictureForm::symbols ? rows : std::max(1, rows - 1);

  Fit f;
  // Width-limited when the whole width in pixels, at 4:3, is no taller than
  // the rows available.
  if (long{cols} * cw * screen_height <= long{avail_rows} * ch * screen_width) {
    f.cols = cols;
    f.rows = static_cast<int>((long{cols} * cw * screen_height + long{ch} * screen_width / 2) /
                              (long{ch} * screen_width));
  } else {
    f.rows = avail_rows;
    f.cols = static_cast<int>((long{avail_rows} * ch * screen_width + long{cw} * screen_height / 2) /
                              (long{cw} * screen_height));
  }
  f.cols = std::clamp(f.cols, 1, cols);
  f.rows = std::clamp(f.rows, 1, avail_rows);
  f.col = (cols - f.cols) / 2;
  f.row = (avail_rows - f.rows) / 2;
  f.cell_width = cw;
  f.cell_height = ch;
  if (form == PictureForm::scaled_images) {
    // Shrink the cell, keeping its shape, until the image is no wider than
    // the frame.
    const int wide = f.cols * cw;
    if (wide > screen_width) {
      f.cell_width = std::max(1, cw * screen_width / wide);
      f.cell_height = std::max(1, (f.cell_width * ch + cw / 2) / cw);
    }
  }
  return f;
}

}  // namespace plat
