// The drawing calls: the state after initgraph, clipping and colour rules,
// lines, text, closegraph, and the error exit without open graphics.
#include "platform/graphics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/frame/font8x8.h"
#include "tests/platform/kernel/fixture.h"

namespace {

using kernel_test::changed;
using kernel_test::InTempDir;
using kernel_test::Pixel;
using plat::current_frame;

// Handed to installuserdriver in SetUp. By BGI convention such a callback returns the mode to
// start in when initgraph is asked to detect, as it is with gd = 0.
int16_t detect3() {
  return 3;
}

using Effect = std::map<Pixel, int>;  // pixel -> its new colour

// Graphics open in a directory holding the driver, for the length of a test.
class Drawing : public testing::Test {
 protected:
  // The driver file is copied and the driver registered before initgraph, which depends on both.
  // The ASSERT matters here: a fatal failure in SetUp makes gtest skip the test body, so no test
  // draws without open graphics.
  void SetUp() override {
    here_.dir().copy_driver();
    installuserdriver("Svga256", detect3);
    int16_t gd = 0, gm = 0;
    initgraph(&gd, &gm, "");
    ASSERT_TRUE(plat::graphics_open()) << graphmessage(graphstatus());
  }
  // Runs while here_ still exists, since members are destroyed after TearDown. Tests that have
  // already closed graphics reach this too and rely on a repeated closegraph being harmless.
  void TearDown() override { closegraph(); }

  // The pixels `draw` changes, from a frame whose pixels are all `ground`.
  static Effect effect(const std::function<void()> &draw, uint8_t ground = 0) {
    // The ground is painted with putpixel, which takes its colour as an argument, so a setcolor
    // made before effect() still holds when `draw` runs.
    for (int y = 0; y < plat::screen_height; ++y)
      for (int x = 0; x < plat::screen_width; ++x) putpixel(x, y, ground);
    // A copy is needed because current_frame() goes on to show what `draw` does. It lives on the
    // heap because the pixels alone take 800 x 600 bytes.
    auto before = std::make_unique<plat::Frame>(current_frame());
    draw();
    Effect out;
    // A Pixel is (x, y) while the frame is indexed [y][x], hence second before first. A pixel
    // drawn in the ground's own colour is no change and is missing from the result, so tests of
    // colour 0 pass another ground.
    for (const Pixel &p : changed(*before, current_frame()))
      out[p] = current_frame().pixels[p.second][p.first];
    return out;
  }

  // Drops the colours, for tests that compare shapes only.
  static std::set<Pixel> pixels_of(const Effect &e) {
    std::set<Pixel> s;
    for (const auto &kv : e) s.insert(kv.first);
    return s;
  }

  InTempDir here_;
};

TEST_F(Drawing, InitgraphGivesABlankScreenTheDriversPaletteAndTheHighestColour) {
  const plat::Frame &f = current_frame();
  for (int y = 0; y < plat::screen_height; ++y)
    for (int x = 0; x < plat::screen_width; ++x) ASSERT_EQ(f.pixels[y][x], 0) << x << "," << y;
  // The palette expected is that of the driver's first mode, modes[0], although detect3 returns 3.
  const plat::DriverImage d = kernel_test::built_driver();
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(f.palette[i], d.modes[0].palette[i]) << i;
  // Drawing colour 255 until setcolor.
  EXPECT_EQ(effect([] { line(3, 4, 3, 4); }), (Effect{{{3, 4}, 255}}));
}

// Starts graphics a second time without closegraph in between. Colour 4 must not survive: the line
// has to come out in 255 again. The leftover pixel is looked for before effect() is called,
// because effect() repaints the whole frame and would hide it.
TEST_F(Drawing, InitgraphAfterDrawingStartsBlankAgain) {
  putpixel(5, 5, 9);
  setcolor(4);
  int16_t gd = 0, gm = 0;
  initgraph(&gd, &gm, "");
  ASSERT_TRUE(plat::graphics_open());
  EXPECT_EQ(current_frame().pixels[5][5], 0);
  EXPECT_EQ(effect([] { line(1, 1, 1, 1); }), (Effect{{{1, 1}, 255}}));
}

// The numbers are plain ints so that a case can hold values outside 16 bits. Where `at` is empty,
// `shows` is not looked at.
struct PixelCase {
  int x, y, colour;         // as a caller passes them, before the 16-bit interface
  std::optional<Pixel> at;  // where it lands, if anywhere
  int shows;
};

TEST_F(Drawing, PutpixelClipsAtTheEdgesAndKeepsTheLowEightBitsOfTheColour) {
  // Colours wrap at 256: 300 is 256 + 44 and shows as 44, 256 shows as 0, and -1 has all low bits
  // set and shows as 255. The last column and row are 799 and 599, so 800 and 600 are the first
  // values that draw nothing.
  const std::vector<PixelCase> cases = {
      {10, 20, 7, Pixel{10, 20}, 7},
      {0, 0, 15, Pixel{0, 0}, 15},
      {799, 599, 15, Pixel{799, 599}, 15},
      {601, 600, 15, std::nullopt, 0},  // the drawing square's last row
      {800, 0, 15, std::nullopt, 0},
      {0, 600, 15, std::nullopt, 0},
      {-1, 0, 15, std::nullopt, 0},
      {0, -1, 15, std::nullopt, 0},
      {-32768, -32768, 15, std::nullopt, 0},
      {32767, 32767, 15, std::nullopt, 0},
      {12, 3, 256, Pixel{12, 3}, 0},
      {12, 3, 300, Pixel{12, 3}, 44},
      {12, 3, -1, Pixel{12, 3}, 255},
      {12, 3, 511, Pixel{12, 3}, 255},
      // A position arrives as a 16-bit number: 65546 is 10, 65535 is -1.
      {65546, 5, 9, Pixel{10, 5}, 9},
      {65535, 5, 9, std::nullopt, 0},
  };
  for (const PixelCase &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "putpixel(" << c.x << ", " << c.y << ", " << c.colour << ")");
    // A ground of 1 shows a colour 0 that was written.
    Effect e = effect([&] { putpixel(c.x, c.y, c.colour); }, 1);
    // Comparing whole maps also proves that no other pixel changed, for instance that a clipped
    // position was not moved to the nearest edge.
    EXPECT_EQ(e, (c.at ? Effect{{*c.at, c.shows}} : Effect{}));
  }
}

TEST_F(Drawing, SetcolorKeepsTheLowEightBits) {
  // 271 is 256 + 15 and so shows as 15. The ground of 1 makes the line in colour 0, from 256,
  // visible as a change.
  for (auto [given, shown] :
       std::vector<std::pair<int, int>>{{15, 15}, {271, 15}, {-1, 255}, {256, 0}}) {
    setcolor(given);
    EXPECT_EQ(effect([] { line(2, 2, 2, 2); }, 1), (Effect{{{2, 2}, shown}})) << given;
  }
}

TEST_F(Drawing, CleardeviceGivesEveryPixelTheBackground) {
  // Marks a corner, a diagonal across the full frame and some text, so that a clear which stops
  // short leaves something to find.
  putpixel(0, 0, 3);
  line(0, 599, 799, 0);
  outtextxy(100, 100, "x");
  cleardevice();
  const plat::Frame &f = current_frame();
  for (int y = 0; y < plat::screen_height; ++y)
    for (int x = 0; x < plat::screen_width; ++x) ASSERT_EQ(f.pixels[y][x], 0) << x << "," << y;
}

// An unclipped line has max(|dx|, |dy|) + 1 pixels: (3, 7) to (20, 12) has 17 steps and 18 pixels.
// Clipping takes away those outside: of the 16 from (-10, -10) to (5, 5), the 6 from (0, 0) on
// remain.
struct LineCase {
  int x1, y1, x2, y2;
  size_t pixels;  // how many stay on the screen
};

TEST_F(Drawing, LinesRunFromEndToEndOnePixelPerStep) {
  setcolor(15);
  // The last two cases span 65535 steps, more than a 16-bit difference can hold, so a line routine
  // has to work out its distances in a wider type.
  const std::vector<LineCase> cases = {
      {5, 5, 5, 5, 1},
      {10, 20, 15, 20, 6},
      {15, 20, 10, 20, 6},
      {7, 3, 7, 9, 7},
      {0, 0, 9, 9, 10},
      {9, 0, 0, 9, 10},
      {3, 7, 20, 12, 18},
      {20, 12, 3, 7, 18},
      {10, 10, 12, 20, 11},
      {12, 20, 10, 10, 11},
      {100, 50, 40, 80, 61},
      {0, 599, 799, 0, 800},
      {600, 0, 600, 600, 600},  // the divider: its last row is below the screen
      {-10, -10, 5, 5, 6},
      {790, 300, 810, 301, 10},
      {-32768, 300, 32767, 300, 800},
      {-32768, -32768, 32767, 32767, 600},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "line(" << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2 << ")");
    Effect e = effect([&] { line(c.x1, c.y1, c.x2, c.y2); });
    EXPECT_EQ(e.size(), c.pixels);
    // The longer axis decides which coordinate is stepped. A single point has dx and dy both 0 and
    // takes neither branch below, which also keeps the divisions away from zero.
    const int dx = std::abs(c.x2 - c.x1), dy = std::abs(c.y2 - c.y1);
    for (const auto &[p, colour] : e) {
      EXPECT_EQ(colour, 15);
      // Each pixel is the nearest to the true line on its step of the longer axis.
      if (dx >= dy && dx > 0) {
        // For (3, 7) to (20, 12) at x = 10 this gives 7 + 7 * 5 / 17, about 9.06, so y must be 9.
        // On an exact tie both neighbours pass: (100, 50) to (40, 80) is at 50.5 where x = 99, and
        // 50 or 51 will do.
        double ideal = c.y1 + static_cast<double>(p.first - c.x1) * (c.y2 - c.y1) / (c.x2 - c.x1);
        EXPECT_LE(std::abs(p.second - ideal), 0.5) << p.first << "," << p.second;
      } else if (dy > 0) {
        // The same with the axes swapped: (10, 10) to (12, 20) at y = 13 gives 10.6, so x must be
        // 11.
        double ideal = c.x1 + static_cast<double>(p.second - c.y1) * (c.x2 - c.x1) / (c.y2 - c.y1);
        EXPECT_LE(std::abs(p.first - ideal), 0.5) << p.first << "," << p.second;
      }
    }
    // Both end points, where they are on the screen.
    for (Pixel end : {Pixel{c.x1, c.y1}, Pixel{c.x2, c.y2}}) {
      bool on_screen = end.first >= 0 && end.first < 800 && end.second >= 0 && end.second < 600;
      // An end point off the screen must be absent. Clipping may not change the slope or pull the
      // end to the edge.
      EXPECT_EQ(e.count(end), on_screen ? 1u : 0u) << end.first << "," << end.second;
    }
  }
}

TEST_F(Drawing, ALineAndItsReverseCoverTheSamePixels) {
  // The count is 0 because it is not used here; only the two sets are compared. A routine whose
  // rounding depends on the direction of travel could pass the nearest-pixel test above and still
  // fail this one.
  for (const LineCase &c : std::vector<LineCase>{
           {0, 0, 7, 2, 0}, {3, 1, 4, 30, 0}, {50, 9, 10, 1, 0}, {2, 2, 9, 5, 0}}) {
    auto forward = pixels_of(effect([&] { line(c.x1, c.y1, c.x2, c.y2); }));
    auto back = pixels_of(effect([&] { line(c.x2, c.y2, c.x1, c.y1); }));
    EXPECT_EQ(forward, back) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

// The cell of `code` with its top-left corner at (x, y), as pixels.
std::set<Pixel> cell(unsigned char code, int x, int y) {
  std::set<Pixel> s;
  const plat::Glyph &g = plat::glyph(code);
  // A glyph is eight bytes, one per row from the top, with the high bit leftmost: a row of 0x81
  // lights columns 0 and 7.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      if (g[r] & (0x80 >> c)) {
        int px = x + c, py = y + r;
        // Clips as the screen does, so text partly off the screen can be compared without special
        // cases.
        if (px >= 0 && px < 800 && py >= 0 && py < 600) s.insert({px, py});
      }
  return s;
}

std::set<Pixel> cells(const std::string &text, int x, int y) {
  std::set<Pixel> s;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast keeps codes above 127 positive, so '\xff' asks for glyph 255 and not -1. Cells
    // advance by 8: the third character starts at x + 16.
    auto c = cell(static_cast<unsigned char>(text[i]), x + 8 * static_cast<int>(i), y);
    s.insert(c.begin(), c.end());
  }
  return s;
}

TEST_F(Drawing, TextStandsInEightByEightCellsSideBySide) {
  struct TextCase {
    const char *text;
    int x, y;
  };
  setcolor(15);
  // At x = 760 there is room for five cells, as 760 + 5 * 8 = 800. At y = 596 rows 0 to 3 of the
  // glyphs show, at y = -5 rows 5 to 7. The literal with \xff is split in two because a hex escape
  // would otherwise take in the 'b' that follows.
  for (const TextCase &c : std::vector<TextCase>{{"Press any key to", 620, 0},
                                                 {"continue...", 602, 10},
                                                 {"Ag", -4, 40},  // first cell half off the left
                                                 {"Wide text", 760, 5},  // runs off the right
                                                 {"Low", 30, 596},       // only its top rows show
                                                 {"Up", 30, -5},
                                                 {"a\x01\xff"
                                                  "b",
                                                  10, 10},  // unknown codes are blank cells
                                                 {"", 10, 10}}) {
    SCOPED_TRACE(c.text);
    Effect e = effect([&] { outtextxy(c.x, c.y, c.text); });
    EXPECT_EQ(pixels_of(e), cells(c.text, c.x, c.y));
    for (const auto &kv : e) EXPECT_EQ(kv.second, 15);
  }
  // The cell's top-left corner is the position given: the 'T' bar touches it.
  Effect t = effect([] { outtextxy(200, 100, "T"); });
  // The map is ordered by x and then y, so its first entry is the topmost pixel of the leftmost
  // lit column.
  EXPECT_EQ(t.begin()->first, (Pixel{200, 100}));
  // Text draws only its lit pixels: what lies behind stays.
  EXPECT_EQ(pixels_of(effect([] { outtextxy(0, 0, "o"); }, 9)), cells("o", 0, 0));
}

// What outtextxy drew is kept beside the pixels, as the screens that cannot
// show the font read it: the part on the screen, from the first cell shown.
TEST_F(Drawing, TextsAreKeptForTheScreens) {
  struct Kept {
    int x, y;
    std::string text;
  };
  struct TextCase {
    const char *name;
    std::function<void()> draw;
    std::vector<Kept> want;
  };
  // Reads the kept texts in stored order, oldest first, taking each one's extent from its length
  // field and not from a terminator.
  auto texts = [] {
    std::vector<Kept> got;
    const plat::Frame &f = current_frame();
    for (int i = 0; i < f.text_count; ++i)
      got.push_back({f.texts[i].x, f.texts[i].y, std::string(f.texts[i].text, f.texts[i].length)});
    return got;
  };
  // Whole cells are dropped, never parts: "Wide text" at x = -20 loses the cells at -20 and -12,
  // and the one at -4 still shows, so "de text" is kept at -4. Drawing again at the same position
  // replaces the old text and moves it to the end of the order.
  const TextCase cases[] = {
      {"orbex's prompt", [] { outtextxy(620, 0, "Press any key to"); outtextxy(602, 10, "continue..."); },
       {{620, 0, "Press any key to"}, {602, 10, "continue..."}}},
      {"cut at the right edge", [] { outtextxy(760, 5, "Wide text"); }, {{760, 5, "Wide "}}},
      {"cut at the left edge", [] { outtextxy(-20, 5, "Wide text"); }, {{-4, 5, "de text"}}},
      {"half a row still shows", [] { outtextxy(30, 596, "Low"); }, {{30, 596, "Low"}}},
      {"off the screen is nothing", [] { outtextxy(30, 600, "Gone"); outtextxy(30, -8, "Gone"); outtextxy(800, 0, "x"); },
       {}},
      {"codes without a glyph are blanks", [] { outtextxy(10, 10, "a\x01\xff" "b"); }, {{10, 10, "a  b"}}},
      {"the empty text is nothing", [] { outtextxy(10, 10, ""); }, {}},
      {"drawn again in its place", [] { outtextxy(10, 10, "one"); outtextxy(50, 50, "two"); outtextxy(10, 10, "three"); },
       {{50, 50, "two"}, {10, 10, "three"}}},
      {"cleared with the screen", [] { outtextxy(10, 10, "one"); cleardevice(); outtextxy(20, 20, "two"); },
       {{20, 20, "two"}}},
      {"the newest sixteen", [] { for (int i = 0; i < 20; ++i) outtextxy(0, static_cast<int16_t>(i * 10), std::to_string(i).c_str()); },
       [] {
         // Of the twenty texts numbered 0 to 19, the first four have been pushed out; 4 to 19
         // remain in the order drawn.
         std::vector<Kept> v;
         for (int i = 4; i < 20; ++i) v.push_back({0, i * 10, std::to_string(i)});
         return v;
       }()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the kept texts as well as the pixels, so a case does not see those of the one
    // before.
    cleardevice();
    c.draw();
    auto got = texts();
    // Fatal, because the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].x, c.want[i].x) << i;
      EXPECT_EQ(got[i].y, c.want[i].y) << i;
      EXPECT_EQ(got[i].text, c.want[i].text) << i;
    }
  }
}

TEST(Font, EveryPrintableCharacterHasAGlyphOfItsOwn) {
  // Maps a shape to the first character found with it.
  std::map<plat::Glyph, char> seen;
  for (int c = 33; c < 127; ++c) {
    const plat::Glyph &g = plat::glyph(static_cast<unsigned char>(c));
    bool lit = false;
    for (uint8_t row : g) lit |= row != 0;
    EXPECT_TRUE(lit) << static_cast<char>(c);
    // emplace leaves an existing entry alone, so when `fresh` is false `it` points at the earlier
    // character, which the failure message names.
    auto [it, fresh] = seen.emplace(g, static_cast<char>(c));
    EXPECT_TRUE(fresh) << static_cast<char>(c) << " looks like " << it->second;
  }
  for (int c : {0, 1, 31, 32, 127, 128, 255})
    for (uint8_t row : plat::glyph(static_cast<unsigned char>(c))) EXPECT_EQ(row, 0) << c;
}

TEST_F(Drawing, ClosegraphEndsGraphicsAndASecondDoesNothing) {
  putpixel(1, 1, 5);
  closegraph();
  EXPECT_FALSE(plat::graphics_open());
  // The frame keeps what was shown last.
  EXPECT_EQ(current_frame().pixels[1][1], 5);
  closegraph();
  EXPECT_FALSE(plat::graphics_open());
  EXPECT_EQ(current_frame().pixels[1][1], 5);
}

// Compared byte for byte with what the child writes, blank lines included.
const char message[] = "\nBGI Error: Graphics not initialized (use 'initgraph')\n\n";

// Runs `call` in a child whose standard output goes to `out`.
void call_with_stdout(const std::string &out, const std::function<void()> &call) {
  // Meant for the child of a death test, as it replaces that process's standard output for good.
  // Failing to set up ends with 3 and not 255, so it cannot be mistaken for the expected exit.
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) std::_Exit(3);
  close(fd);
  call();
}

TEST(WithoutGraphics, EveryDrawingCallPrintsTheMessageAndEndsWithStatus255) {
  // The fast style forks and runs the statement at once. The threadsafe style would run the test
  // again from its start in the child, with a TempDir of its own, and the parent could then look
  // for the output in a different folder.
  testing::FLAGS_gtest_death_test_style = "fast";
  harness::TempDir dir;
  // The putpixel off the screen shows that the check for open graphics comes before clipping: it
  // must end the program like the others, not return quietly.
  const std::vector<std::pair<const char *, std::function<void()>>> calls = {
      {"cleardevice", [] { cleardevice(); }},
      {"setcolor", [] { setcolor(15); }},
      {"line", [] { line(0, 0, 10, 10); }},
      {"putpixel", [] { putpixel(1, 1, 15); }},
      {"putpixel off the screen", [] { putpixel(-5, 900, 15); }},
      {"outtextxy", [] { outtextxy(0, 0, "x"); }},
  };
  for (const auto &[name, call] : calls) {
    SCOPED_TRACE(name);
    const std::string out = dir.file(std::string(name) + ".out");
    EXPECT_EXIT(call_with_stdout(out, call), testing::ExitedWithCode(255), "");
    // The - 1 leaves out the terminating null, which is not part of the output.
    EXPECT_EQ(kernel_test::read_bytes(out),
              std::vector<uint8_t>(message, message + sizeof message - 1));
  }
}

TEST(WithoutGraphics, OutputStillPendingIsWrittenFirst) {
  testing::FLAGS_gtest_death_test_style = "fast";
  harness::TempDir dir;
  const std::string out = dir.file("out");
  EXPECT_EXIT(call_with_stdout(out,
                               [] {
                                 std::fputs("menu text", stdout);  // no line end: still buffered
                                 putpixel(1, 1, 1);
                               }),
              testing::ExitedWithCode(255), "");
  // Standard output is a file here and so fully buffered. A message sent past the buffer, or an
  // exit without a flush, would put "menu text" last or lose it.
  const std::vector<uint8_t> got = kernel_test::read_bytes(out);
  EXPECT_EQ(std::string(got.begin(), got.end()), std::string("menu text") + message);
}

TEST(WithoutGraphics, ClosegraphDoesNothing) {
  closegraph();
  closegraph();
  EXPECT_FALSE(plat::graphics_open());
}

}  // namespace
