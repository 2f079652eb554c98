// Fitting the frame into the terminal's cells.
#include "platform/screens/terminal/fit.h"

#include <algorithm>

#include "platform/frame/frame.h"

namespace plat {

namespace L = terminal_limits;

Fit fit_picture(const TerminalSize &size, PictureForm form) {
  const int cols = size.cols >= 1 && size.cols <= L::max_cols ? size.cols : L::default_cols;
  const int rows = size.rows >= 1 && size.rows <= L::max_rows ? size.rows : L::default_rows;
  // Pixels are believed only with the cells they were reported for, and
  // only if they make a cell a font could have.
  int cw = L::default_cell_width, ch = L::default_cell_height;
  if (cols == size.cols && rows == size.rows && size.width_px > 0 && size.height_px > 0) {
    const int w = size.width_px / cols, h = size.height_px / rows;
    if (w >= L::min_cell && w <= L::max_cell_width && h >= L::min_cell && h <= L::max_cell_height)
      cw = w, ch = h;
  }

  // The last row is for the texts, and an image reaching it would make
  // some terminals scroll.
  const int free_rows = std::max(1, rows - 1);
  int area_cols = cols, area_rows = free_rows;
  if (form == PictureForm::symbols) {
    area_cols = std::min(area_cols, L::max_symbol_cols);
    area_rows = std::min(area_rows, L::max_symbol_rows);
  } else if (form == PictureForm::sixels) {
    area_cols = std::min(area_cols, std::max(1, L::max_sixel_width / cw));
    area_rows = std::min(area_rows, std::max(1, L::max_sixel_height / ch));
  }

  Fit f;
  // Width-limited when the whole width in pixels, at 4:3, is no taller than
  // the rows available.
  const long wide = long{area_cols} * cw, high = long{area_rows} * ch;
  if (wide * screen_height <= high * screen_width) {
    f.cols = area_cols;
    f.rows = static_cast<int>((wide * screen_height + long{ch} * screen_width / 2) /
                              (long{ch} * screen_width));
  } else {
    f.rows = area_rows;
    f.cols = static_cast<int>((high * screen_width + long{cw} * screen_height / 2) /
                              (long{cw} * screen_height));
  }
  f.cols = std::clamp(f.cols, 1, area_cols);
  f.rows = std::clamp(f.rows, 1, area_rows);
  f.col = (cols - f.cols) / 2;
  f.row = (free_rows - f.rows) / 2;
  f.cell_width = cw;
  f.cell_height = ch;
  f.caption_row = rows - 1;
  f.screen_cols = cols;

  // The largest 4:3 image inside the cells, in whole pixels.
  const long img_w = std::min(long{f.cols} * cw, long{f.rows} * ch * screen_width / screen_height);
  f.image_width = static_cast<int>(std::max(1L, img_w));
  f.image_height = static_cast<int>(std::max(1L, img_w * screen_height / screen_width));
  f.font_legible = form != PictureForm::symbols && f.image_width >= screen_width;
  return f;
}

}  // namespace plat
