// Where the picture goes in the terminal: the largest area of whole cells
// with the frame's 4:3 aspect, centred above the last row, which is kept for
// the texts drawn into the picture. Pure, so it can be checked alone.
//
// The terminal's own report of its size is trusted only within what a real
// terminal can be: a size beyond the limits below counts as not reported,
// and the picture itself has a bound, so that no answer can make a frame
// cost more than a few megabytes.
#pragma once

namespace plat {

// What the terminal reports of itself; zeros where it reports nothing.
struct TerminalSize {
  int cols = 0, rows = 0;
  int width_px = 0, height_px = 0;
  friend bool operator==(const TerminalSize &, const TerminalSize &) = default;
};

namespace terminal_limits {
constexpr int max_cols = 1000, max_rows = 1000;
// A cell of a real font: from 2 x 2 pixels to 128 x 256.
constexpr int min_cell = 2, max_cell_width = 128, max_cell_height = 256;
// What a terminal that says nothing (or nonsense) is taken to be.
constexpr int default_cols = 80, default_rows = 24;
constexpr int default_cell_width = 10, default_cell_height = 20;
// Symbols: finer than two cells a frame pixel shows nothing more.
constexpr int max_symbol_cols = 400, max_symbol_rows = 300;
// Sixels: at most four times the frame each way.
constexpr int max_sixel_width = 3200, max_sixel_height = 2400;
}  // namespace terminal_limits

enum class PictureForm {
  symbols,        // coloured characters, one cell at a time
  sixels,         // pixels the terminal shows one for one
  scaled_images,  // the whole frame, scaled by the terminal into the cells given (kitty, iTerm2)
};

struct Fit {
  int col = 0, row = 0;    // top-left cell, from 0
  int cols = 0, rows = 0;  // cells the picture covers
  int cell_width = 0, cell_height = 0;  // a cell's pixels, as reported or assumed
  // Sixels: the image's size in pixels, 4:3 inside the cells.
  int image_width = 0, image_height = 0;
  int caption_row = 0;    // the row for the texts, from 0: the last one
  int screen_cols = 0;    // the terminal's width as taken
  // The 8 x 8 font shows at least at its own size, so the texts can be read
  // in the picture itself.
  bool font_legible = false;
  friend bool operator==(const Fit &, const Fit &) = default;
};

Fit fit_picture(const TerminalSize &size, PictureForm form);

}  // namespace plat
