// The text screen as data: 80 columns by 25 rows of characters and a cursor,
// as the console's writes leave them, and drawn into a frame for a screen
// that has no terminal to show text (the window when it is the whole
// display). It knows exactly what the console writes, and is fed the same
// bytes a terminal would get:
//   printable ASCII      shown at the cursor, which moves right; past the
//                        last column the next character wraps to the next
//                        row, as a terminal does
//   UTF-8 of other code points   one cell each, shown as '?' (the font has
//                        glyphs for ASCII only)
//   "\n"                 the start of the next row (a terminal's output
//                        processing does the same), "\r" of this row; below
//                        the last row the screen scrolls up
//   "\b"                 one cell left, never past the first column; the line
//                        editor rubs a character out with "\b \b"
//   "\t"                 to the next multiple of 8 columns
//   ESC [ row ; col H    the cursor there (1-based; ESC [ H: the top-left)
//   ESC [ n J            erase: 0 from the cursor, 1 up to it, 2 all
// Any other control code or escape sequence is taken whole and ignored, so
// that it never shows as text; bytes split between writes are kept until
// they are whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/frame/frame.h"

namespace plat {

class TextScreen {
 public:
  static constexpr int columns = 80;
  static constexpr int rows = 25;
  // A character cell drawn in the window: the 8 x 8 font doubled in height.
  static constexpr int cell_width = 8;
  static constexpr int cell_height = 16;
  static constexpr int width = columns * cell_width;   // 640
  static constexpr int height = rows * cell_height;    // 400
  // Where the text screen stands in the 800 x 600 frame: centred.
  static constexpr int left = (screen_width - width) / 2;
  static constexpr int top = (screen_height - height) / 2;
  // Palette entries of the drawn frame: text light grey on black, as a PC's
  // text mode starts.
  static constexpr uint8_t background = 0;
  static constexpr uint8_t foreground = 7;
  static constexpr Rgb foreground_rgb{170, 170, 170};
  // The cell a code point outside ASCII shows.
  static constexpr char unknown = '?';

  TextScreen() { clear(); }

  void write(std::string_view bytes);
  // Blank, the cursor top-left.
  void clear();

  // The character in a cell (' ' for a blank one).
  char at(int row, int column) const { return cells_[row][column]; }
  // A row as text, without the blanks at its end.
  std::string row_text(int row) const;
  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }

  // The whole frame: the palette, black around the text screen, every cell
  // and the cursor, an underline across the cell's last two pixel rows.
  void draw(Frame &frame) const;

 private:
  void put(char c);
  void new_line();
  void scroll();
  void control(char c);
  void sequence(std::string_view params, char final);
  // Takes a whole escape sequence or UTF-8 character from the front of
  // pending_; false when it needs more bytes.
  bool take_pending();

  char cells_[rows][columns];
  int row_ = 0, column_ = 0;
  // The last column was just written: the next character goes to the next
  // row first (a terminal's pending wrap), so that 80 characters fill a row
  // without scrolling.
  bool wrap_pending_ = false;
  std::string pending_;
};

}  // namespace plat
