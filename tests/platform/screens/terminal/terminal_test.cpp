// The terminal screen: graphics on the alternate screen in the best form the
// terminal announces, the text screen given back blank; and the fitting of
// the picture into the terminal's cells.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/harness/images.h"

#if __has_include(<chafa.h>)
#include "platform/screens/terminal/caption.h"
#include "platform/screens/terminal/colours.h"
#include "platform/screens/terminal/fit.h"
#define HAVE_TERMINAL_SCREEN 1
#endif

namespace {

#ifdef HAVE_TERMINAL_SCREEN

const std::string enter_alt = "\x1b[?1049h";
const std::string leave_alt = "\x1b[?1049l";

struct FormCase {
  const char *name;
  harness::Env env;
  std::string image_marker;  // a sequence only that form of picture writes
};

// Terminals as the environment describes them; the library reads nothing else.
const FormCase form_cases[] = {
    {"true-colour symbols", {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, "\x1b[38;2;"},
    {"sixels", {{"TERM", "mlterm"}}, "\x1bP0;1;0q"},
    {"kitty images", {{"TERM", "xterm-kitty"}}, "\x1b_Ga=T,"},
    {"iTerm2 images", {{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "iTerm.app"}}, "\x1b]1337;File="},
    {"16-colour symbols", {{"TERM", "linux"}}, "\x1b[9"},
};

harness::Env with_terminal(harness::Env env) {
  env.emplace_back("SVGA_DISPLAY", "terminal");
  return env;
}

// A true-colour terminal, the common case, and what its pictures begin with.
const harness::Env true_colour =
    with_terminal({{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}});
const std::string true_colour_marker = "\x1b[38;2;";

// Every test runs in a folder of its own with the driver file in it.
class TerminalScreen : public ::testing::Test {
 protected:
  TerminalScreen() { dir_.copy_driver(); }
  harness::TempDir dir_;
};
class ScreenChoice : public TerminalScreen {};

TEST_F(TerminalScreen, DrawsOnTheAlternateScreenAndGivesBackABlankTextScreen) {
  for (const auto &c : form_cases) {
    SCOPED_TRACE(c.name);
    harness::PtySession s({harness::program("screen_demo")}, dir_.path(), with_terminal(c.env));
    ASSERT_TRUE(s.wait_for("drawn")) << s.output();
    ASSERT_TRUE(s.wait_for(c.image_marker)) << "no picture in this form";
    s.type("\x1b[A");  // Up: both codes of an extended key
    ASSERT_TRUE(s.wait_for(leave_alt));
    ASSERT_TRUE(s.wait_for("key 0 72")) << s.output();
    auto st = s.wait_exit();
    EXPECT_TRUE(st.exited && st.code == 0);

    const std::string &out = s.output();
    size_t enter = out.find(enter_alt), image = out.find(c.image_marker), leave = out.rfind(leave_alt);
    ASSERT_NE(enter, std::string::npos);
    EXPECT_LT(enter, image);
    EXPECT_LT(image, leave);
    // After the alternate screen: the text screen cleared, cursor top-left,
    // the cursor shown again, and no picture left in the scrollback.
    std::string after = out.substr(leave);
    EXPECT_EQ(after.find(c.image_marker), std::string::npos);
    EXPECT_NE(after.find("\x1b[H\x1b[2J"), std::string::npos);
    EXPECT_NE(out.rfind("\x1b[?25h"), std::string::npos);
    EXPECT_LT(out.rfind("\x1b[?25l"), out.rfind("\x1b[?25h"));
  }
}

TEST_F(TerminalScreen, SuspendLeavesTheAlternateScreenAndResumeRedraws) {
  harness::PtySession s({harness::program("screen_demo")}, dir_.path(),
                        true_colour);
  ASSERT_TRUE(s.wait_for("drawn"));
  ASSERT_TRUE(s.wait_for(true_colour_marker));
  s.drain(200);
  s.type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(s.wait_for(leave_alt)) << "suspended without leaving the alternate screen";
  s.drain(200);
  s.send_signal(SIGCONT);
  ASSERT_TRUE(s.wait_for(enter_alt)) << "resumed without taking the alternate screen";
  ASSERT_TRUE(s.wait_for(true_colour_marker)) << "resumed without drawing the picture again";
  s.type("z");
  ASSERT_TRUE(s.wait_for("key 122"));
  EXPECT_EQ(s.wait_exit().code, 0);
}

TEST_F(TerminalScreen, AResizedTerminalGetsThePictureAgainToFit) {
  harness::PtySession s({harness::program("screen_demo")}, dir_.path(), true_colour);
  ASSERT_TRUE(s.wait_for("drawn"));
  ASSERT_TRUE(s.wait_for(true_colour_marker));
  s.drain(300);
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  ASSERT_EQ(ioctl(s.master_fd(), TIOCSWINSZ, &ws), 0);
  // 100 x 30 cells of 10 x 20 pixels, the last row kept: 29 rows, 77 cells wide, from column 12.
  ASSERT_TRUE(s.wait_for("\x1b[2J\x1b[1;12H", 3000)) << "no new picture after the resize";
  ASSERT_TRUE(s.wait_for(true_colour_marker));
  s.type("z");
  EXPECT_TRUE(s.wait_for("key 122"));
  EXPECT_EQ(s.wait_exit().code, 0);
}

TEST_F(TerminalScreen, CtrlCGivesBackTheTextScreen) {
  harness::PtySession s({harness::program("screen_demo"), "keys"}, dir_.path(),
                        true_colour);
  ASSERT_TRUE(s.wait_for("drawn"));
  ASSERT_TRUE(s.wait_for(true_colour_marker));
  s.type("\x03");
  auto st = s.wait_exit();
  EXPECT_EQ(st.signal, SIGINT);
  std::string after = s.output().substr(s.output().rfind(enter_alt));
  EXPECT_NE(after.find(leave_alt + "\x1b[H\x1b[2J"), std::string::npos);
  EXPECT_NE(after.find("\x1b[?25h"), std::string::npos);
}

// orbex over a connection without a display: the picture in the terminal,
// stopped by a key, the prompt answered, and the menu back on a clean screen.
TEST_F(TerminalScreen, OrbexPictureInTheTerminal) {
  harness::PtySession s({harness::program("orbex")}, dir_.path(),
                        true_colour);
  ASSERT_TRUE(s.wait_for("Select a number: "));
  s.type("6");
  ASSERT_TRUE(s.wait_for(enter_alt));
  ASSERT_TRUE(s.wait_for(true_colour_marker));
  s.type(" ");
  s.drain(300);
  s.type(" ");
  ASSERT_TRUE(s.wait_for(leave_alt + "\x1b[H\x1b[2J")) << "the text screen was not given back blank";
  ASSERT_TRUE(s.wait_for("Select a number: "));
  s.type("7");
  auto st = s.wait_exit();
  EXPECT_TRUE(st.exited && st.code == 0);
}

TEST_F(TerminalScreen, RefusesWhenOutputIsNoTerminal) {
  auto r = harness::run_piped({harness::program("screen_demo")}, dir_.path(), "x",
                              with_terminal({{"TERM", "xterm-256color"}}));
  EXPECT_NE(r.err.find("terminal screen: standard output is not a terminal"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find(enter_alt), std::string::npos);
  EXPECT_EQ(r.status.code, 255);
}

// ------------------------------------------------------------ the choice

struct ChoiceCase {
  const char *name;
  const char *svga_display;
  const char *display;   // DISPLAY; "" as good as unset
  const char *term;      // TERM
  bool pty;              // standard output a terminal, else a pipe
  const char *expect;    // "terminal", "headless" or "fails"
  const char *stderr_has;  // "" for a choice that must say nothing at all
};

// No display server answers in any of these: DISPLAY is empty or names a
// server that is not there. An automatic choice that falls through says
// nothing; only a screen that was named says why it cannot start.
const ChoiceCase choice_cases[] = {
    {"unset, no display, a terminal", "", "", "xterm-256color", true, "terminal", ""},
    {"unset, a display that does not answer, a terminal", "", ":987", "xterm-256color", true,
     "terminal", ""},
    {"unset, a display that does not answer, a pipe", "", ":987", "xterm-256color", false,
     "headless", ""},
    {"unset, no display, a pipe", "", "", "xterm-256color", false, "headless", ""},
    {"unset, a dumb terminal", "", "", "dumb", true, "headless", ""},
    {"unset, a stale display and a dumb terminal", "", ":987", "dumb", true, "headless", ""},
    {"none on a terminal", "none", "", "xterm-256color", true, "headless", ""},
    {"window named without a display", "window", "", "xterm-256color", true, "fails",
     "window screen: "},
    {"window named, a display that does not answer", "window", ":987", "xterm-256color", false,
     "fails", "window screen: "},
    {"terminal named on a pipe", "terminal", "", "xterm-256color", false, "fails",
     "terminal screen: standard output is not a terminal"},
    {"terminal named, a dumb terminal", "terminal", "", "dumb", true, "fails",
     "terminal screen: TERM=dumb"},
    {"a name of no screen", "svga", "", "xterm-256color", false, "fails",
     "SVGA_DISPLAY=svga names no screen"},
};

TEST_F(ScreenChoice, FollowsSvgaDisplayThenWhatIsThere) {
  for (const auto &c : choice_cases) {
    SCOPED_TRACE(c.name);
    harness::Env env{{"SVGA_DISPLAY", c.svga_display}, {"DISPLAY", c.display},
                     {"WAYLAND_DISPLAY", ""}, {"TERM", c.term}};
    // Trying the window loads X client libraries that keep a few
    // allocations to the end, unloaded before the leak checker could name
    // them; the rest stays checked.
    if (*c.display != '\0') env.emplace_back("LSAN_OPTIONS", "detect_leaks=0");
    std::string out, err;
    harness::ExitStatus st;
    if (c.pty) {
      harness::PtySession s({harness::program("screen_demo")}, dir_.path(), env);
      if (std::string(c.expect) != "fails") {
        EXPECT_TRUE(s.wait_for("drawn")) << s.output();
        s.drain(300);
        s.type("z");
        EXPECT_TRUE(s.wait_for("key 122")) << s.output();
      }
      st = s.wait_exit();
      out = err = s.output();
      // Only the demo's own lines on a terminal that was not told anything.
      if (*c.stderr_has == '\0') {
        std::string said = out;
        for (const char *own : {"drawn\r\n", "key 122 -1\r\n"})
          if (size_t at = said.find(own); at != std::string::npos) said.erase(at, std::strlen(own));
        EXPECT_EQ(said.find("screen: "), std::string::npos) << said;
      }
    } else {
      auto r = harness::run_piped({harness::program("screen_demo")}, dir_.path(), "z", env);
      out = r.out;
      err = r.err;
      st = r.status;
    }
    bool terminal = out.find(enter_alt) != std::string::npos;
    if (std::string(c.expect) == "fails") {
      EXPECT_EQ(st.code, 255);
      EXPECT_NE(out.find("BGI Error: Graphics not initialized (use 'initgraph')"), std::string::npos)
          << out;
      EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
      EXPECT_FALSE(terminal);
    } else {
      EXPECT_TRUE(st.exited && st.code == 0);
      EXPECT_EQ(terminal, std::string(c.expect) == "terminal") << out;
      if (!c.pty) {
        EXPECT_EQ(err, "drawn\n") << "an automatic choice said something";
      }
    }
  }
}

// ------------------------------------------------------------ fitting

struct FitCase {
  const char *name;
  plat::TerminalSize size;
  plat::PictureForm form;
  plat::Fit want;  // col, row, cols, rows, cell w, h, image w, h, caption row, columns, legible
};

using Form = plat::PictureForm;

const FitCase fit_cases[] = {
    // 80 x 25 cells of 10 x 20 pixels (unknown pixels count as that), the last
    // row kept for the texts: 800 pixels wide would be 600 high, 30 rows, so
    // the 24 rows decide.
    {"symbols, height decides", {80, 25, 0, 0}, Form::symbols,
     {8, 0, 64, 24, 10, 20, 640, 480, 24, 80, false}},
    {"sixels in the cells' own pixels", {80, 25, 800, 500}, Form::sixels,
     {8, 0, 64, 24, 10, 20, 640, 480, 24, 80, false}},
    {"sixels at the frame's size show the font", {100, 31, 800, 620}, Form::sixels,
     {0, 0, 100, 30, 8, 20, 800, 600, 30, 100, true}},
    {"a wide terminal centres across", {200, 50, 2000, 1000}, Form::symbols,
     {34, 0, 131, 49, 10, 20, 1306, 979, 49, 200, false}},
    {"a tall terminal centres down", {40, 60, 400, 1200}, Form::symbols,
     {0, 22, 40, 15, 10, 20, 400, 300, 59, 40, false}},
    {"no size reported: 80 x 24", {0, 0, 0, 0}, Form::symbols,
     {9, 0, 61, 23, 10, 20, 610, 457, 23, 80, false}},
    {"a 1 x 1 terminal still gets a cell", {1, 1, 0, 0}, Form::sixels,
     {0, 0, 1, 1, 10, 20, 10, 7, 0, 1, false}},
    {"scaled images in a large terminal", {300, 80, 6000, 3200}, Form::scaled_images,
     {44, 0, 211, 79, 20, 40, 4213, 3159, 79, 300, true}},
    {"scaled images in unknown pixels are too small for the font", {80, 25, 0, 0},
     Form::scaled_images, {8, 0, 64, 24, 10, 20, 640, 480, 24, 80, false}},
    // Answers no terminal gives: the cell size it would use without one.
    {"cells of 655 x 655 pixels", {100, 100, 65535, 65535}, Form::sixels,
     {0, 30, 100, 38, 10, 20, 1000, 750, 99, 100, true}},
    {"cells of one pixel", {100, 100, 100, 100}, Form::sixels,
     {0, 30, 100, 38, 10, 20, 1000, 750, 99, 100, true}},
    {"pixels across but none down", {120, 40, 1200, 0}, Form::symbols,
     {8, 0, 104, 39, 10, 20, 1040, 780, 39, 120, false}},
    {"stty rows 2000 cols 4000", {4000, 2000, 0, 0}, Form::sixels,
     {9, 0, 61, 23, 10, 20, 610, 457, 23, 80, false}},
    {"stty cols 4000 with real pixels", {4000, 50, 64000, 1000}, Form::sixels,
     {0, 9, 80, 30, 10, 20, 800, 600, 49, 80, true}},
    // Real but very large terminals: the picture has a bound.
    {"sixels at most four times the frame", {1000, 500, 16000, 16000}, Form::sixels,
     {400, 212, 200, 75, 16, 32, 3200, 2400, 499, 1000, true}},
    {"symbols at most 400 x 300 cells", {1000, 1000, 0, 0}, Form::symbols,
     {300, 424, 400, 150, 10, 20, 4000, 3000, 999, 1000, false}},
};

TEST(TerminalFit, LargestCentredAreaWithTheFramesAspect) {
  for (const auto &c : fit_cases) {
    SCOPED_TRACE(c.name);
    plat::Fit got = plat::fit_picture(c.size, c.form);
    EXPECT_EQ(got.col, c.want.col);
    EXPECT_EQ(got.row, c.want.row);
    EXPECT_EQ(got.cols, c.want.cols);
    EXPECT_EQ(got.rows, c.want.rows);
    EXPECT_EQ(got.cell_width, c.want.cell_width);
    EXPECT_EQ(got.cell_height, c.want.cell_height);
    EXPECT_EQ(got.image_width, c.want.image_width);
    EXPECT_EQ(got.image_height, c.want.image_height);
    EXPECT_EQ(got.caption_row, c.want.caption_row);
    EXPECT_EQ(got.screen_cols, c.want.screen_cols);
    EXPECT_EQ(got.font_legible, c.want.font_legible);
    // Inside the screen as taken, and above the caption's row.
    EXPECT_LE(got.col + got.cols, got.screen_cols);
    EXPECT_TRUE(got.row + got.rows <= got.caption_row || got.caption_row == 0);
    if (c.form == Form::sixels) {
      EXPECT_LE(got.image_width, plat::terminal_limits::max_sixel_width);
    }
  }
}

// Every size a terminal can report, however odd, gives a picture of bounded
// size inside the screen.
TEST(TerminalFit, NoReportedSizeEscapesTheBounds) {
  const int values[] = {0, 1, 2, 3, 7, 24, 25, 80, 255, 999, 1000, 1001, 4000, 32767, 65535};
  for (Form form : {Form::symbols, Form::sixels, Form::scaled_images})
    for (int cols : values)
      for (int rows : values)
        for (int px : values) {
          plat::Fit f = plat::fit_picture({cols, rows, px, px * 2}, form);
          ASSERT_GE(f.cols, 1);
          ASSERT_GE(f.rows, 1);
          ASSERT_LE(f.col + f.cols, f.screen_cols);
          ASSERT_LE(f.screen_cols, plat::terminal_limits::max_cols);
          ASSERT_LE(f.caption_row, plat::terminal_limits::max_rows);
          ASSERT_LE(f.cell_width, plat::terminal_limits::max_cell_width);
          ASSERT_LE(f.cell_height, plat::terminal_limits::max_cell_height);
          if (form == Form::symbols) {
            ASSERT_LE(f.cols, plat::terminal_limits::max_symbol_cols);
            ASSERT_LE(f.rows, plat::terminal_limits::max_symbol_rows);
          }
          if (form == Form::sixels) {
            ASSERT_LE(f.image_width, plat::terminal_limits::max_sixel_width);
            ASSERT_LE(f.image_height, plat::terminal_limits::max_sixel_height);
          }
        }
}

// ------------------------------------------------------------ caption

TEST(TerminalCaption, TheTextsReadAsOneLine) {
  struct Text {
    int x, y;
    const char *text;
  };
  struct Case {
    const char *name;
    std::vector<Text> texts;
    int width;
    std::string want;
  };
  const Case cases[] = {
      {"orbex's prompt", {{620, 0, "Press any key to"}, {602, 10, "continue..."}}, 80,
       "Press any key to continue..."},
      {"drawn bottom first", {{602, 10, "continue..."}, {620, 0, "Press any key to"}}, 80,
       "Press any key to continue..."},
      {"one row, right first", {{400, 0, "right"}, {0, 0, "left"}}, 80, "left right"},
      {"blanks trimmed, blank texts skipped", {{0, 0, "  a  "}, {0, 10, "   "}, {0, 20, "b"}}, 80, "a b"},
      {"cut to the width", {{620, 0, "Press any key to"}, {602, 10, "continue..."}}, 10, "Press any "},
      {"no room", {{0, 0, "x"}}, 0, ""},
      {"nothing drawn", {}, 80, ""},
  };
  for (const auto &c : cases) {
    auto f = std::make_unique<plat::Frame>();
    for (const Text &t : c.texts) {
      plat::FrameText &ft = f->texts[f->text_count++];
      ft.x = static_cast<int16_t>(t.x);
      ft.y = static_cast<int16_t>(t.y);
      ft.length = static_cast<uint16_t>(std::strlen(t.text));
      std::memcpy(ft.text, t.text, ft.length);
    }
    EXPECT_EQ(plat::caption(*f, c.width), c.want) << c.name;
  }
}

// ------------------------------------------------------------ colours

struct ColourCase {
  const char *term, *colorterm, *term_program;
  plat::ColourForm want;
};

using Colours = plat::ColourForm;

const ColourCase colour_cases[] = {
    {"xterm-256color", "", "", Colours::indexed_256},
    {"xterm-256color", "truecolor", "", Colours::direct},
    {"xterm-256color", "24bit", "", Colours::direct},
    {"xterm-256color", "yes", "", Colours::indexed_256},
    {"xterm-256color", "TRUECOLOR", "", Colours::indexed_256},
    {"screen-256color", "", "", Colours::indexed_256},
    {"tmux-256color", "", "", Colours::indexed_256},
    {"tmux-256color", "truecolor", "", Colours::direct},
    {"xterm", "", "", Colours::indexed_16},
    {"xterm", "truecolor", "", Colours::direct},
    {"linux", "", "", Colours::indexed_16},
    {"vt100", "", "", Colours::indexed_16},
    {"screen", "", "", Colours::indexed_16},
    // A multiplexer's plain entry inside a terminal of more colours: the
    // 256 it always passes on.
    {"screen", "truecolor", "", Colours::indexed_256},
    {"screen.xterm", "24bit", "", Colours::indexed_256},
    {"tmux", "truecolor", "", Colours::indexed_256},
    {"screen", "yes", "", Colours::indexed_16},
    {"screen-256color", "truecolor", "", Colours::direct},
    {"tmux-direct", "", "", Colours::direct},
    {"", "", "", Colours::indexed_16},
    {"xterm-kitty", "", "", Colours::direct},
    {"alacritty", "", "", Colours::direct},
    {"foot", "", "", Colours::direct},
    {"xterm-direct", "", "", Colours::direct},
    {"xterm-256color", "", "iTerm.app", Colours::direct},
    {"xterm-256color", "", "Apple_Terminal", Colours::indexed_256},
    {"mlterm", "", "", Colours::indexed_16},
};

TEST(TerminalColours, TrueColourOnlyWhereTheTerminalSaysSo) {
  for (const auto &c : colour_cases)
    EXPECT_EQ(plat::colour_form({c.term, c.colorterm, c.term_program}), c.want)
        << "TERM=" << c.term << " COLORTERM=" << c.colorterm << " TERM_PROGRAM=" << c.term_program;
}

// The codes the picture is really written in, for the common pairs.
TEST_F(TerminalScreen, SymbolsUseTheColourCodesTheTerminalHas) {
  struct Case {
    harness::Env env;
    const char *has;
    const char *lacks;
  };
  const Case cases[] = {
      {{{"TERM", "xterm-256color"}, {"COLORTERM", ""}}, "\x1b[38;5;", "\x1b[38;2;"},
      {{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, "\x1b[38;2;", "\x1b[38;5;"},
      {{{"TERM", "xterm"}, {"COLORTERM", ""}}, "\x1b[3", "\x1b[38;"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.env[0].second + " COLORTERM=" + c.env[1].second);
    harness::PtySession s({harness::program("screen_demo")}, dir_.path(), with_terminal(c.env));
    ASSERT_TRUE(s.wait_for("drawn"));
    ASSERT_TRUE(s.wait_for(c.has)) << "no colour codes of that form";
    s.drain(300);
    s.type("z");
    ASSERT_TRUE(s.wait_for("key 122"));
    EXPECT_EQ(s.wait_exit().code, 0);
    EXPECT_EQ(s.output().find(c.lacks), std::string::npos);
  }
}

#else
TEST(TerminalScreen, NeedsChafa) { GTEST_SKIP() << "this build has no libchafa, so no terminal screen"; }
#endif

}  // namespace
