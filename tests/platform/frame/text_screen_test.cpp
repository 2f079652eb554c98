// The text screen model, fed byte strings recorded from the programs at a
// terminal and the sequences the console writes, cut where a write may cut
// them; and what it draws into the frame.
#include "platform/frame/text_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/frame/font8x8.h"

namespace {

using plat::TextScreen;

// orbex at a terminal: the menu, "1", then "2x", two Backspaces and "3" at
// the question, as the terminal received them (line ends as "\r\n").
constexpr char orbex_zoom[] =
    "\x1b[H\x1b[2JPlexiscope 1.0\r\nBy Tessarin\r\n\r\nCurrent settings:\r\n"
    "Upper left corner at (-2.000000,2.000000).\r\nSize of the window is 4.000000.\r\n"
    "Precision constant is 1.\r\n\r\n1. Zoom out by...\r\n2. Zoom in by...\r\n"
    "3. Shift horiz. by...\r\n4. Shift vert. by...\r\n5. Change presicion.\r\n"
    "6. Draw current...\r\n7. Quit Plexiscope.\r\nSelect a number: 1\r\n\r\n"
    "Enter zoom factor: 2x\b \b\b \b3\r\n";

// The same after "2" and "12", Ctrl-U and "4"; then "7" and the farewell.
constexpr char orbex_farewell[] =
    "\x1b[H\x1b[2JPlexiscope 1.0\r\nBy Tessarin\r\n\r\nCurrent settings:\r\n"
    "Upper left corner at (-2.000000,2.000000).\r\nSize of the window is 3.000000.\r\n"
    "Precision constant is 1.\r\n\r\n1. Zoom out by...\r\n2. Zoom in by...\r\n"
    "3. Shift horiz. by...\r\n4. Shift vert. by...\r\n5. Change presicion.\r\n"
    "6. Draw current...\r\n7. Quit Plexiscope.\r\nSelect a number: 7\x1b[H\x1b[2J\r\n"
    "Thanks for using Plexiscope.\r\nDid you mail your $8 donation yet?\r\n\r\n";

constexpr char filigran_questions[] =
    "\x1b[H\x1b[2Jc=m+ni\r\nm= -0.8\r\n\r\nn= 0.156\r\n\r\nrepeats: 256\r\n\r\n"
    "Skip the \"shell\"? (1=yes,0=no): 0\r\n";

// Blank rows at the bottom are dropped, so an expected list ends at the last row that holds text;
// blank rows above it stay, which keeps each later row at its own index. Trailing spaces within a
// row are not reported either, so the cursor has to be checked separately.
std::vector<std::string> rows(const TextScreen &t) {
  std::vector<std::string> r;
  for (int i = 0; i < TextScreen::rows; ++i) r.push_back(t.row_text(i));
  while (!r.empty() && r.back().empty()) r.pop_back();
  return r;
}

// The whole string in one write, and cut into writes at every byte: a
// sequence or a character split between two writes shows the same.
void expect_screen(const std::string &bytes, const std::vector<std::string> &want, int row,
                   int column) {
  for (bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "a byte a write" : "one write");
    // Each pass starts from a new screen, so the bytewise pass cannot succeed on text left by the
    // single write.
    auto t = std::make_unique<TextScreen>();
    if (bytewise)
      for (char c : bytes) t->write(std::string_view(&c, 1));
    else
      t->write(bytes);
    EXPECT_EQ(rows(*t), want);
    EXPECT_EQ(t->cursor_row(), row);
    EXPECT_EQ(t->cursor_column(), column);
  }
}

TEST(TextScreen, RecordedSessionsLeaveTheirTextInTheRightCells) {
  const std::vector<std::string> menu{
      "Plexiscope 1.0", "By Tessarin", "", "Current settings:",
      "Upper left corner at (-2.000000,2.000000).", "Size of the window is 4.000000.",
      "Precision constant is 1.", "", "1. Zoom out by...", "2. Zoom in by...",
      "3. Shift horiz. by...", "4. Shift vert. by...", "5. Change presicion.",
      "6. Draw current...", "7. Quit Plexiscope."};
  std::vector<std::string> zoom = menu;
  // The two "\b \b" groups wipe "x" and then "2", so only the "3" is left after the question. The
  // menu fills rows 0 to 14, the choice is row 15, a blank row follows, the question is row 17,
  // and its line end puts the cursor at the start of row 18.
  zoom.insert(zoom.end(), {"Select a number: 1", "", "Enter zoom factor: 3"});
  expect_screen(orbex_zoom, zoom, 18, 0);

  // The second clear homes the cursor, so the line end after it leaves row 0 blank and the
  // farewell begins on row 1. The two closing line ends carry the cursor from row 2 to row 4.
  expect_screen(orbex_farewell,
                {"", "Thanks for using Plexiscope.", "Did you mail your $8 donation yet?"}, 4, 0);
  expect_screen(filigran_questions,
                {"c=m+ni", "m= -0.8", "", "n= 0.156", "", "repeats: 256", "",
                 "Skip the \"shell\"? (1=yes,0=no): 0"},
                8, 0);
  // The menu's prompt waits with the cursor right after it.
  std::string prompt(orbex_zoom);
  // The 17 characters include the space after the colon. The cursor therefore waits in column 17,
  // although the row's text reads back as only 16 characters.
  prompt.resize(prompt.find("Select a number: ") + 17);
  std::vector<std::string> waiting = menu;
  waiting.push_back("Select a number:");
  expect_screen(prompt, waiting, 15, 17);
}

struct Case {
  const char *what;
  std::string bytes;
  std::vector<std::string> rows;
  // Where the cursor must end up, counted from 0, whereas the escape sequences in the bytes count
  // from 1.
  int row, column;
};

TEST(TextScreen, TheConsolesSequencesAndTheEdges) {
  const std::string eighty(80, 'x');
  std::vector<std::string> full;
  for (int i = 2; i <= 26; ++i) full.push_back("line " + std::to_string(i));
  std::vector<std::string> corner(24, "");
  corner.push_back(std::string(79, ' ') + "z");
  std::string lines;
  for (int i = 1; i <= 26; ++i) lines += "line " + std::to_string(i) + "\n";
  lines.pop_back();
  const Case cases[] = {
      {"a line end without a carriage return starts the next row", "ab\ncd", {"ab", "cd"}, 1, 2},
      {"a carriage return goes back on the row", "abc\rX", {"Xbc"}, 0, 1},
      {"80 characters fill the row without moving to the next", eighty, {eighty}, 0, 79},
      {"the 81st goes to the next row", eighty + "y", {eighty, "y"}, 1, 1},
      {"a line end after a full row moves one row only", eighty + "\ny", {eighty, "y"}, 1, 1},
      {"rubbing out the last column of a full row", eighty + "\b \b",
       {std::string(79, 'x')}, 0, 79},
      {"Backspace stops at the first column", "\b\b\bab", {"ab"}, 0, 2},
      {"Ctrl-U's rub-outs of a word", "Enter: 12\b \b\b \b", {"Enter:"}, 0, 7},
      {"a tab to the next multiple of 8", "a\tb", {"a       b"}, 0, 9},
      {"below the last row the screen scrolls", lines, full, 24, 7},
      {"the cursor placed, 1-based", "\x1b[3;5Hz", {"", "", "    z"}, 2, 5},
      {"a place off the screen is its edge", "\x1b[99;99Hz", corner, 24, 79},
      {"erase all keeps the cursor", "ab\x1b[2Jc", {"  c"}, 0, 3},
      {"erase below the cursor", "ab\ncd\x1b[1;2H\x1b[J", {"a"}, 0, 1},
      {"erase above the cursor, its cell too", "ab\ncd\x1b[2;1H\x1b[1J", {"", " d"}, 1, 0},
      {"a sequence we never write shows nothing", "a\x1b[?25l\x1b[1mb\x1b(Bc", {"abc"}, 0, 3},
      {"the terminal's question never shows", "a\x1b[cb", {"ab"}, 0, 2},
      {"a broken sequence gives back what broke it", "a\x1b[1\nb", {"a", "b"}, 1, 1},
      {"other code points take one cell", "a\xc3\xa9\xe2\x82\xac!", {"a?" "?!"}, 0, 4},
      {"a bad byte is one cell", "a\xff\x80z", {"a??z"}, 0, 4},
      {"a character cut short by ASCII", "a\xe2\x82z", {"a?z"}, 0, 3},
      {"delete and bell show nothing", "a\x7f\ab", {"ab"}, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expect_screen(c.bytes, c.rows, c.row, c.column);
  }
}

// Cell (row, column)'s pixel (x, y) in the frame.
uint8_t cell_pixel(const plat::Frame &f, int row, int column, int x, int y) {
  // Row 24, column 79, for example, starts at pixel row 100 + 24 * 16 = 484 and pixel column 80 +
  // 79 * 8 = 712.
  return f.pixels[TextScreen::top + row * TextScreen::cell_height + y]
                 [TextScreen::left + column * TextScreen::cell_width + x];
}

TEST(TextScreen, DrawsTheFontDoubledInHeightCentredWithTheCursorUnderlined) {
  EXPECT_EQ(TextScreen::left, 80);
  EXPECT_EQ(TextScreen::top, 100);
  // The two letters go to opposite corners, the last cell and then the first, so an error in the
  // cell offsets shows. The final sequence parks the cursor on a blank cell, row 1 and column 2
  // from 0, where no glyph can hide or add to the underline.
  TextScreen t;
  // 'F' is not symmetric: a flip either way shows.
  t.write("\x1b[25;80HF\x1b[1;1HF\x1b[2;3H");
  auto f = std::make_unique<plat::Frame>();
  // 0x55 is neither of the two colours drawn, so a pixel, palette entry or text count that draw
  // leaves alone fails a check below.
  std::memset(f.get(), 0x55, sizeof *f);
  t.draw(*f);
  EXPECT_EQ(f->palette[TextScreen::background], (plat::Rgb{0, 0, 0}));
  EXPECT_EQ(f->palette[TextScreen::foreground], (plat::Rgb{170, 170, 170}));
  EXPECT_EQ(f->text_count, 0);
  const plat::Glyph &g = plat::glyph('F');
  for (int row : {0, 24}) {
    const int column = row == 0 ? 0 : 79;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x) {
        // Each glyph row covers two pixel rows, and the top bit is the leftmost pixel: pixel (0,
        // 5) tests bit 0x80 of glyph row 2.
        const bool lit = (g[static_cast<size_t>(y / 2)] & (0x80u >> x)) != 0;
        ASSERT_EQ(cell_pixel(*f, row, column, x, y), lit ? 7 : 0)
            << "cell " << row << "," << column << " pixel " << x << "," << y;
      }
  }
  // The cursor: the cell's last two pixel rows, nothing above them.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(cell_pixel(*f, 1, 2, x, y), y >= 14 ? 7 : 0);
  // Black around the text screen, and nothing of the old frame left.
  size_t lit = 0;
  for (int y = 0; y < plat::screen_height; ++y)
    for (int x = 0; x < plat::screen_width; ++x) {
      const uint8_t p = f->pixels[y][x];
      ASSERT_TRUE(p == 0 || p == 7) << x << "," << y;
      // The text area is 80 * 8 = 640 pixels wide and 25 * 16 = 400 high, hence the exclusive ends
      // 80 + 640 = 720 and 100 + 400 = 500.
      const bool inside = x >= 80 && x < 720 && y >= 100 && y < 500;
      if (!inside) {
        ASSERT_EQ(p, 0) << x << "," << y;
      }
      lit += p == 7;
    }
  size_t glyph_bits = 0;
  for (uint8_t b : g) glyph_bits += static_cast<size_t>(__builtin_popcount(b));
  // Two letters, each bit drawn on two pixel rows, plus the cursor's 2 rows of 8 pixels. A glyph
  // of 20 set bits would give 2 * 40 + 16 = 96, so a stray lit pixel anywhere in the text area
  // breaks the sum.
  EXPECT_EQ(lit, 2 * (2 * glyph_bits) + 16);
}

}  // namespace
