// The explorer as a user at a terminal meets it: the menu and its view, the
// prompts, the unit question, the precision, a picture stopped by a key, the
// missing driver, Ctrl-C and the farewell, all typed through a pseudo-terminal.
#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/orbex/reference.h"

namespace {

const std::string clear = "\x1b[H\x1b[2J";
const std::string select = "Select a number: ";

// One menu pass as the terminal receives it.
// clang-format off
std::string menu(const std::string &x0, const std::string &y0, const std::string &sz, int precision) {
  return clear +
         "Plexiscope 1.0\r\n"
         "By Tessarin\r\n\r\n"
         "Current settings:\r\n"
         "Upper left corner at (" + x0 + "," + y0 + ").\r\n"
         "Size of the window is " + sz + ".\r\n"
         "Precision constant is " + std::to_string(precision) + ".\r\n\r\n"
         "1. Zoom out by...\r\n"
         "2. Zoom in by...\r\n"
         "3. Shift horiz. by...\r\n"
         "4. Shift vert. by...\r\n"
         "5. Change presicion.\r\n"
         "6. Draw current...\r\n"
         "7. Quit Plexiscope.\r\n" + select;
}
// clang-format on

const std::string start = menu("-2.000000", "2.000000", "4.000000", 1);

const std::string units_horizontal =
    "\r\n\r\nUse as units...\r\n   1. Coordinate-based;\r\n   2. Screens;\r\nor 3. Pixels?";
const std::string units_vertical = units_horizontal + " ";

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A folder of its own for each run, with the driver file or without it.
struct Folder {
  harness::TempDir dir;
  explicit Folder(bool with_driver) {
    if (with_driver) dir.copy_driver();
  }
};

// orbex in a terminal of its own.
struct Orbex : Folder {
  harness::PtySession pty;
  explicit Orbex(bool with_driver = true, const harness::Env &env = {})
      : Folder(with_driver), pty({harness::program("orbex")}, dir.path(), env) {}
  // Waits for `text`, then types `keys`.
  void at(const std::string &text, const std::string &keys) {
    ASSERT_TRUE(pty.wait_for(text)) << "never shown: " << testing::PrintToString(text)
                                    << "\nshown: " << testing::PrintToString(pty.output());
    pty.type(keys);
  }
  void expect(const std::string &text) {
    EXPECT_TRUE(pty.wait_for(text)) << "never shown: " << testing::PrintToString(text)
                                    << "\nshown: " << testing::PrintToString(pty.output());
  }
};

TEST(Menu, StartScreenIsExact) {
  Orbex o;
  o.expect(start);
  EXPECT_EQ(o.pty.output(), start);
}

TEST(Menu, QuitShowsTheFarewellAndEndsWithZero) {
  Orbex o;
  o.at(start, "7");
  o.expect("7" + clear +
           "\r\nThanks for using Plexiscope.\r\nDid you mail your $8 donation yet?\r\n\r\n");
  harness::ExitStatus st = o.pty.wait_exit();
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
}

TEST(Menu, OtherKeysRedrawTheSameMenu) {
  Orbex o;
  o.expect(start);
  // A letter, a blank, Enter, Escape, and a cursor key whose two codes make
  // two choices in a row.
  for (std::string key : {"q", " ", "\r", "\x1b", "\x1b[A"}) {
    SCOPED_TRACE(testing::PrintToString(key));
    size_t before = count(o.pty.output(), start);
    o.pty.type(key);
    size_t passes = key == "\x1b[A" ? 2 : 1;
    for (size_t k = 0; k < passes; ++k) o.expect(start);
    o.pty.drain(200);
    EXPECT_EQ(count(o.pty.output(), start), before + passes) << testing::PrintToString(key);
  }
  o.pty.type("7");
  EXPECT_EQ(o.pty.wait_exit().code, 0);
}

// A command typed step by step: wait for a text, type keys; then the menu
// must come back showing the view given.
struct Command {
  const char *name;
  std::vector<std::pair<std::string, std::string>> steps;
  std::string x0, y0, sz;
  int precision;
};

void PrintTo(const Command &c, std::ostream *os) {
  *os << c.name;
}

class Commands : public testing::TestWithParam<Command> {};

TEST_P(Commands, ChangeTheViewAsShown) {
  const Command &c = GetParam();
  Orbex o;
  for (const auto &[wait, keys] : c.steps) o.at(wait, keys);
  o.expect(menu(c.x0, c.y0, c.sz, c.precision));
}

const std::string zoom = "Enter zoom factor: ";
const std::string left = "Left shift size:";
const std::string down = "Down shift size: ";
const std::string prec = "Enter precision no.: ";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Orbex, Commands,
    testing::Values(
        Command{"ZoomIn2", {{start, "2"}, {zoom, "2\r"}}, "-2.000000", "2.000000", "2.000000", 1},
        Command{"ZoomOut3", {{start, "1"}, {zoom, "3\r"}}, "-2.000000", "2.000000", "12.000000", 1},
        Command{"ZoomOutNegative", {{start, "1"}, {zoom, "-1\r"}}, "-2.000000", "2.000000", "-4.000000", 1},
        Command{"ZoomOutBy0", {{start, "1"}, {zoom, "0\r"}}, "-2.000000", "2.000000", "0.000000", 1},
        // 4e-7 is shown as zero with six decimals.
        Command{"ZoomInTiny", {{start, "2"}, {zoom, "1e7\r"}}, "-2.000000", "2.000000", "0.000000", 1},
        Command{"ShiftHalfScreen", {{start, "3"}, {units_horizontal, "2"}, {left, "0.5\r"}},
                "0.000000", "2.000000", "4.000000", 1},
        Command{"Shift300Pixels", {{start, "3"}, {units_horizontal, "3"}, {left, "300\r"}},
                "0.000000", "2.000000", "4.000000", 1},
        Command{"ShiftTenthUnit", {{start, "3"}, {units_horizontal, "1"}, {left, "0.1\r"}},
                "-1.900000", "2.000000", "4.000000", 1},
        Command{"ShiftUpOneUnit", {{start, "4"}, {units_vertical, "1"}, {down, "1\r"}},
                "-2.000000", "3.000000", "4.000000", 1},
        Command{"ShiftDownPixels", {{start, "4"}, {units_vertical, "3"}, {down, "-150\r"}},
                "-2.000000", "1.000000", "4.000000", 1},
        Command{"Precision2", {{start, "5"}, {prec, "2\r"}}, "-2.000000", "2.000000", "4.000000", 2},
        Command{"Precision127", {{start, "5"}, {prec, "127\r"}}, "-2.000000", "2.000000", "4.000000", 127},
        Command{"Precision0", {{start, "5"}, {prec, "0\r"}}, "-2.000000", "2.000000", "4.000000", 0},
        Command{"PrecisionMinus1", {{start, "5"}, {prec, "-1\r"}}, "-2.000000", "2.000000", "4.000000", -1},
        Command{"Precision37", {{start, "5"}, {prec, "3.7\r"}}, "-2.000000", "2.000000", "4.000000", 3},
        // Beyond -128..127 the number is limited, so r stays 256 times it.
        Command{"Precision1000", {{start, "5"}, {prec, "1000\r"}}, "-2.000000", "2.000000", "4.000000", 127},
        Command{"Precision40000", {{start, "5"}, {prec, "40000\r"}}, "-2.000000", "2.000000", "4.000000", 127},
        Command{"PrecisionMinus1000", {{start, "5"}, {prec, "-1000\r"}}, "-2.000000", "2.000000", "4.000000", -128},
        Command{"PrecisionNoNumber", {{start, "5"}, {prec, "many\r"}}, "-2.000000", "2.000000", "4.000000", 1},
        // Updates that would leave the view without a finite value are dropped.
        Command{"ZoomInBy0", {{start, "2"}, {zoom, "0\r"}}, "-2.000000", "2.000000", "4.000000", 1},
        Command{"ZoomInf", {{start, "1"}, {zoom, "inf\r"}}, "-2.000000", "2.000000", "4.000000", 1},
        Command{"ShiftNan", {{start, "3"}, {units_horizontal, "1"}, {left, "nan\r"}},
                "-2.000000", "2.000000", "4.000000", 1},
        Command{"ZoomBeyondFloat", {{start, "1"}, {zoom, "1e39\r"}}, "-2.000000", "2.000000", "4.000000", 1},
        // No number read yet: the view stays as it was.
        Command{"FirstReadFails", {{start, "2"}, {zoom, "abc\r"}}, "-2.000000", "2.000000", "4.000000", 1},
        Command{"FirstShiftFails", {{start, "4"}, {units_vertical, "2"}, {down, "up\r"}},
                "-2.000000", "2.000000", "4.000000", 1}),
    [](const testing::TestParamInfo<Command> &i) { return std::string(i.param.name); });
// clang-format on

TEST(Prompts, ZoomTranscriptIsExact) {
  Orbex o;
  o.at(start, "2");
  o.expect("2\r\n\r\nEnter zoom factor: ");
  EXPECT_EQ(o.pty.output(), start + "2\r\n\r\nEnter zoom factor: ");
}

TEST(Prompts, WrongUnitKeyAsksAgainAndDropsItsSize) {
  for (const auto &[command, units, size] : {std::tuple{"3", units_horizontal, "\r\n\r\n" + left},
                                             std::tuple{"4", units_vertical, "\r\n\r\n" + down}}) {
    Orbex o;
    o.at(start, command);
    o.expect(command + units);
    o.pty.type("x");
    o.expect("x" + size);
    o.pty.type("5\r");
    o.expect(units);
    EXPECT_EQ(o.pty.rest(), "") << "the unit question again, at once";
    EXPECT_EQ(count(o.pty.output(), clear), 1u) << "the screen is not cleared";
    o.pty.type("2");
    o.expect("2" + size);
    o.pty.type("0.5\r");
    if (std::string(command) == "3")
      o.expect(menu("0.000000", "2.000000", "4.000000", 1));
    else
      o.expect(menu("-2.000000", "4.000000", "4.000000", 1));
  }
}

TEST(Prompts, ACursorKeyAtTheUnitQuestionIsOneWrongAnswer) {
  // Its first code is the wrong unit; the line editor drops its second code
  // with the other cursor keys, so the question is asked once more, not twice.
  Orbex o;
  o.at(start, "3");
  o.expect("3" + units_horizontal);
  o.pty.type("\x1b[A");
  o.expect("\r\n\r\n" + left);
  o.pty.type("1\r");
  o.expect(units_horizontal);
  o.pty.drain(200);
  EXPECT_EQ(o.pty.rest(), "") << "asked once more, then waits";
  o.pty.type("1");
  o.expect("1\r\n\r\n" + left);
  o.pty.type("0.5\r");
  o.expect(menu("-1.500000", "2.000000", "4.000000", 1));
  EXPECT_EQ(count(o.pty.output(), units_horizontal), 2u);
}

TEST(Prompts, AfterCtrlZAndFgTheMenuPromptShowsAgain) {
  Orbex o;
  o.pty.wait_for(start);
  o.pty.drain(100);
  o.pty.type("\x1a");
  ASSERT_TRUE(o.pty.wait_stopped(5000));
  o.pty.send_signal(SIGCONT);
  o.expect(select);
  o.pty.type("7");
  EXPECT_EQ(o.pty.wait_exit().code, 0);
}

TEST(Prompts, TextLeftOnALineFeedsTheNextPrompt) {
  Orbex o;
  // Two numbers: the 3 answers the next prompt without any typing.
  o.at(start, "2");
  o.at(zoom, "2 3\r");
  o.at(menu("-2.000000", "2.000000", "2.000000", 1), "2");
  o.expect(menu("-2.000000", "2.000000", "0.666667", 1));
  // 3.7 as precision: .7 is left for the next zoom factor.
  o.pty.type("5");
  o.at(prec, "3.7\r");
  o.at(menu("-2.000000", "2.000000", "0.666667", 3), "1");
  o.expect(menu("-2.000000", "2.000000", "0.466667", 3));
}

TEST(Prompts, TextThatIsNoNumberIsThrownAway) {
  Orbex o;
  o.at(start, "2");
  o.at(zoom, "2\r");
  o.at(menu("-2.000000", "2.000000", "2.000000", 1), "1");
  o.at(zoom, "twice 7\r");
  // The factor 2 read before is used again, and nothing of the line is left.
  o.at(menu("-2.000000", "2.000000", "4.000000", 1), "1");
  o.expect(zoom);
  o.pty.drain(300);
  EXPECT_EQ(o.pty.rest(), "") << "the prompt waits for typing";
  o.pty.type("0.25\r");
  o.expect(menu("-2.000000", "2.000000", "1.000000", 1));
}

TEST(Prompts, ZoomBeyondADoubleKeepsTheView) {
  Orbex o;
  // 4 times 1e38 eight times is about 4e304; a ninth time would not fit.
  std::vector<std::string> sizes;
  ASSERT_TRUE(o.pty.wait_for(select));
  for (int k = 0; k < 9; ++k) {
    o.pty.type("1");
    o.at(zoom, "1e38\r");
    ASSERT_TRUE(o.pty.wait_for(select));
    std::string shown = o.pty.output().substr(o.pty.output().rfind("Size of the window is "));
    sizes.push_back(shown.substr(0, shown.find("\r\n")));
  }
  EXPECT_GT(sizes[7].size(), 300u) << sizes[7];
  EXPECT_NE(sizes[7], sizes[6]);
  EXPECT_EQ(sizes[8], sizes[7]);
  o.pty.type("7");
  EXPECT_EQ(o.pty.wait_exit().code, 0);
}

TEST(Drawing, KeyStopsThePictureAndTheMenuComesBackUnchanged) {
  // A plain key leaves the closing prompt waiting for another; a cursor
  // key's second code answers it at once.
  for (const auto &[stop, closes] : {std::pair<std::string, bool>{"x", false}, {"\x1b[A", true}}) {
    SCOPED_TRACE(testing::PrintToString(stop));
    // The harness's slow view on one thread, so that the picture is far
    // from done when stopped.
    Orbex o(true, {{"SVGA_SNAPSHOT", "stopped.png"}, {"FRACTALS_THREADS", "1"}});
    ASSERT_TRUE(o.pty.wait_for(start));
    for (const char *keys : harness::slow_view_keys) {
      o.pty.type(keys);
      o.pty.drain(100);
    }
    const std::string before = menu("0.249990", "0.000000", "0.000020", 127);
    o.at(before, "6");
    o.pty.drain(300);
    o.pty.type(stop);
    if (!closes) {
      o.pty.drain(500);
      EXPECT_EQ(count(o.pty.output(), before), 1u) << "the closing prompt waits for a further key";
      o.pty.type("y");
    }
    o.expect(before);
    o.pty.type("7");
    EXPECT_EQ(o.pty.wait_exit().code, 0);
    harness::IndexedImage shot = harness::read_png(o.dir.file("stopped.png"));
    ASSERT_TRUE(shot.ok);
    ASSERT_EQ(shot.width, ref::width);
    EXPECT_EQ(shot.at(601, 1), 15) << "the first row was drawn, up to its last marker";
    EXPECT_EQ(shot.at(600, 599), 15) << "the divider is still there below the last row drawn";
    EXPECT_EQ(shot.at(301, 599), 0) << "the rest is black";
    ref::expect_prompt(shot.pixels.data());
  }
}

TEST(Drawing, CtrlCEndsTheProgramAndGivesTheTerminalBack) {
  // While a picture is drawn, and while a number is being typed.
  for (const auto &[command, wait] :
       {std::pair<std::string, std::string>{"6", ""}, {"1", "Enter zoom factor: 12"}}) {
    SCOPED_TRACE(command);
    Orbex o;
    o.at(start, "5");
    o.at(prec, "127\r");
    o.at(menu("-2.000000", "2.000000", "4.000000", 127), command);
    if (wait.empty()) {
      o.pty.drain(300);
    } else {
      o.pty.type("12");
      o.expect(wait);
    }
    termios t{};
    ASSERT_EQ(tcgetattr(o.pty.master_fd(), &t), 0);
    EXPECT_FALSE(t.c_lflag & ICANON) << "the console reads single keys while it runs";
    o.pty.type("\x03");
    harness::ExitStatus st = o.pty.wait_exit();
    EXPECT_EQ(st.signal, SIGINT);
    ASSERT_EQ(tcgetattr(o.pty.master_fd(), &t), 0);
    EXPECT_TRUE(t.c_lflag & ICANON) << "line editing is back";
    EXPECT_TRUE(t.c_lflag & ECHO) << "echo is back";
  }
}

TEST(Drawing, MissingDriverEndsWithTheKernelsMessage) {
  Orbex o(false);
  o.at(start, "6");
  // The terminal shows standard error too: the line that says why comes
  // between the key's echo and the kernel's message.
  const std::string why = "Svga256.BGI: no such file in " + o.dir.path() +
                          " (the driver file is looked for in the current folder only)\r\n";
  o.expect("6\r\n" + why + "\r\nBGI Error: Graphics not initialized (use 'initgraph')\r\n\r\n");
  EXPECT_EQ(o.pty.output().find(start + "6\r\n" + why + "\r\nBGI Error"), 0u)
      << "below the menu, nothing cleared";
  harness::ExitStatus st = o.pty.wait_exit();
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 255);
}

}  // namespace
