// The terminal screen: graphics on the alternate screen in the best form the
// terminal announces, the text screen given back blank; and the fitting of
// the picture into the terminal's cells.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <string>

#include "tests/harness/harness.h"

#if __has_include(<chafa.h>)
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
  // 100 x 30 cells: the picture 80 cells wide, from column 11.
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  ASSERT_EQ(ioctl(s.master_fd(), TIOCSWINSZ, &ws), 0);
  ASSERT_TRUE(s.wait_for("\x1b[2J\x1b[1;11H", 3000)) << "no new picture after the resize";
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
  bool pty;              // standard output a terminal, else a pipe
  const char *expect;    // "terminal", "headless" or "fails"
  const char *stderr_has;
};

// No display server answers in any of these: DISPLAY is empty or names a
// server that is not there.
const ChoiceCase choice_cases[] = {
    {"unset, no display, a terminal", "", "", true, "terminal", ""},
    {"unset, a display that does not answer, a terminal", "", ":987", true, "terminal", ""},
    {"unset, no display, a pipe", "", "", false, "headless", ""},
    {"none on a terminal", "none", "", true, "headless", ""},
    {"window named without a display", "window", "", true, "fails", "window screen: "},
    {"terminal named on a pipe", "terminal", "", false, "fails", "terminal screen: "},
    {"a name of no screen", "svga", "", false, "fails", "SVGA_DISPLAY=svga names no screen"},
};

TEST_F(ScreenChoice, FollowsSvgaDisplayThenWhatIsThere) {
  for (const auto &c : choice_cases) {
    SCOPED_TRACE(c.name);
    harness::Env env{{"SVGA_DISPLAY", c.svga_display}, {"DISPLAY", c.display},
                     {"WAYLAND_DISPLAY", ""}, {"TERM", "xterm-256color"}};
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
    }
  }
}

// ------------------------------------------------------------ fitting

struct FitCase {
  const char *name;
  plat::TerminalSize size;
  plat::PictureForm form;
  plat::Fit want;
};

using Form = plat::PictureForm;

const FitCase fit_cases[] = {
    // 80 x 25 cells of 10 x 20 pixels (unknown pixels count as that): 800
    // pixels wide would be 600 high, 30 rows, so the height decides.
    {"symbols, height decides", {80, 25, 0, 0}, Form::symbols, {6, 0, 67, 25, 10, 20}},
    {"sixels keep the last row free", {80, 25, 800, 500}, Form::sixels, {8, 0, 64, 24, 10, 20}},
    {"a wide terminal centres across", {200, 50, 2000, 1000}, Form::symbols, {33, 0, 133, 50, 10, 20}},
    {"a tall terminal centres down", {40, 60, 400, 1200}, Form::symbols, {0, 22, 40, 15, 10, 20}},
    {"no size reported: 80 x 24", {0, 0, 0, 0}, Form::symbols, {8, 0, 64, 24, 10, 20}},
    {"a 1 x 1 terminal still gets a cell", {1, 1, 0, 0}, Form::sixels, {0, 0, 1, 1, 10, 20}},
    // A large terminal scales images itself: they are made no wider than the frame.
    {"scaled images stay at the frame's size", {300, 80, 6000, 3200}, Form::scaled_images,
     {44, 0, 211, 79, 3, 6}},
};

TEST(TerminalFit, LargestCentredAreaWithTheFramesAspect) {
  for (const auto &c : fit_cases) {
    plat::Fit got = plat::fit_picture(c.size, c.form);
    EXPECT_EQ(got.col, c.want.col) << c.name;
    EXPECT_EQ(got.row, c.want.row) << c.name;
    EXPECT_EQ(got.cols, c.want.cols) << c.name;
    EXPECT_EQ(got.rows, c.want.rows) << c.name;
    EXPECT_EQ(got.cell_width, c.want.cell_width) << c.name;
    EXPECT_EQ(got.cell_height, c.want.cell_height) << c.name;
    EXPECT_LE(got.col + got.cols, c.size.cols > 0 ? c.size.cols : 80) << c.name;
  }
}

#else
TEST(TerminalScreen, NeedsChafa) { GTEST_SKIP() << "this build has no libchafa, so no terminal screen"; }
#endif

}  // namespace
