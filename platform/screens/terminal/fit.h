// Where the picture goes in the terminal: the largest area of whole cells
// with the frame's 4:3 aspect, centred. Pure, so it can be checked alone.
#pragma once

namespace plat {

// What the terminal reports of itself; zeros where it reports nothing.
struct TerminalSize {
  int cols = 0, rows = 0;
  int width_px = 0, height_px = 0;
  friend bool operator==(const TerminalSize &, const TerminalSize &) = default;
};

enum class PictureForm {
  symbols,        // coloured characters, one cell at a time
  sixels,         // pixels the terminal shows one for one
  scaled_images,  // an image the terminal scales into the cells given (kitty, iTerm2)
};

struct Fit {
  int col = 0, row = 0;    // top-left cell, from 0
  int cols = 0, rows = 0;  // cells the picture covers
  // The pixel size of a cell as the image is made: the real one for sixels;
  // for scaled images no larger than keeps the image at the frame's size, so
  // a large terminal does not make every refresh larger.
  int cell_width = 0, cell_height = 0;
  friend bool operator==(const Fit &, const Fit &) = default;
};

Fit fit_picture(const TerminalSize &size, PictureForm form);

}  // namespace plat
