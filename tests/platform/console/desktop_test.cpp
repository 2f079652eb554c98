// The window as the whole display, on a real X server (Xvfb, on a display
// of its own): started as a desktop launcher starts the programs, the text
// screen and the pictures in one window, keys typed into it with xdotool,
// what it shows read back from window dumps; the text checked cell by cell
// against the terminal's transcript of the same keys.
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/frame/click.h"
#include "platform/frame/text_screen.h"
#include "tests/harness/harness.h"
#include "tests/harness/xserver.h"

#if __has_include(<SDL.h>)
namespace {

using namespace std::chrono_literals;
using harness::Shot;

// A key as xdotool names it, and the bytes a terminal sends for it.
struct Key {
  const char *name;
  const char *bytes;
};

const Key backspace{"BackSpace", "\x7f"}, enter{"Return", "\r"}, ctrl_u{"ctrl+u", "\x15"},
    minus{"minus", "-"}, period{"period", "."}, space{"space", " "};

std::vector<Key> typed(const std::string &text) {
  static const char *digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  std::vector<Key> keys;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      keys.push_back({digits[c - '0'], digits[c - '0']});
    else if (c == '-')
      keys.push_back(minus);
    else if (c == '.')
      keys.push_back(period);
    else if (c == '\r')
      keys.push_back(enter);
    else if (c == 'x')
      keys.push_back({"x", "x"});
    else
      ADD_FAILURE() << "no key for " << c;
  }
  return keys;
}

std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the text screen shows after `bytes`, as the window must show it.
struct Expected {
  std::vector<std::string> rows;
  int row = 0, column = 0;
};

Expected model_of(const std::string &bytes) {
  auto t = std::make_unique<plat::TextScreen>();
  t->write(bytes);
  Expected e;
  for (int r = 0; r < plat::TextScreen::rows; ++r) e.rows.push_back(t->row_text(r));
  e.row = t->cursor_row();
  e.column = t->cursor_column();
  return e;
}

std::string describe(const std::vector<std::string> &rows) {
  std::string s;
  for (const std::string &r : rows) s += "|" + r + "\n";
  return s;
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    xdotool_ = harness::find_tool("xdotool");
    xwd_ = harness::find_tool("xwd");
    if (harness::find_tool("Xvfb").empty() || xdotool_.empty() || xwd_.empty())
      GTEST_SKIP() << "Xvfb, xdotool and xwd are needed for the window tests (scripts/setup-debian)";
    x_ = std::make_unique<harness::Xvfb>("1024x768x24");
    ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
    dir_.copy_driver();
  }

  // As a launcher starts the program: no SVGA_DISPLAY at all.
  harness::Env env(harness::Env more = {}) const {
    more.emplace_back("SVGA_DISPLAY", "");
    more.emplace_back("DISPLAY", x_->display());
    more.emplace_back("WAYLAND_DISPLAY", "");
    more.emplace_back("SVGA_SNAPSHOT", dir_.file("snap-%d.png"));
    // What SDL's X and session-bus libraries keep until the end (see the
    // window's tests).
    more.emplace_back("LSAN_OPTIONS", "detect_leaks=0");
    return more;
  }

  harness::RunResult tool(const std::vector<std::string> &argv) const {
    return harness::run_piped(argv, dir_.path(), "", {{"DISPLAY", x_->display()}}, 15000);
  }

  std::string wait_window(const std::string &name) const {
    return harness::wait_window(xdotool_, x_->display(), name);
  }

  bool window_exists(const std::string &name) const {
    auto r = tool({xdotool_, "search", "--name", "^" + name + "$"});
    return r.status.exited && r.status.code == 0 && !r.out.empty();
  }

  void keys(const std::string &id, const std::vector<Key> &keys) const {
    auto f = tool({xdotool_, "windowfocus", "--sync", id});
    ASSERT_EQ(f.status.code, 0) << "xdotool: " << f.err;
    std::vector<std::string> argv{xdotool_, "key", "--delay", "30"};
    for (const Key &k : keys) argv.push_back(k.name);
    auto k = tool(argv);
    ASSERT_EQ(k.status.code, 0) << "xdotool: " << k.err;
  }

  Shot shot(const std::string &id) const {
    return harness::parse_xwd(tool({xwd_, "-silent", "-id", id}).out);
  }

  // Waits until the window's text screen is `want`; the last reading, or
  // why there was none, in `seen`.
  bool shows(const std::string &id, const Expected &want, std::string &seen,
             std::chrono::milliseconds limit = 10s) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      harness::ShownText t = harness::read_text_screen(shot(id));
      if (t.ok && t.rows == want.rows && t.cursor_row == want.row &&
          t.cursor_column == want.column)
        return true;
      seen = t.ok ? describe(t.rows) + "cursor " + std::to_string(t.cursor_row) + "," +
                        std::to_string(t.cursor_column)
                  : t.problem;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(30ms);
    }
  }

  // The window's picture once two dumps in a row agree and it is no text.
  Shot settled_picture(const std::string &id) const {
    Shot last;
    for (int i = 0; i < 200; ++i) {
      Shot s = shot(id);
      if (s.ok && s == last && !harness::read_text_screen(s).ok) return s;
      last = s;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  // The terminal's transcript of `keys` typed into `program`, each key after
  // the output of the one before has come.
  std::string transcript(const std::string &program, const std::vector<Key> &keys) const {
    harness::PtySession s({harness::program(program)}, dir_.path(), {{"SVGA_DISPLAY", "none"}});
    // Until the program has said nothing for a while: a slow machine only
    // takes longer.
    auto quiet = [&] {
      for (int i = 0; i < 100; ++i) {
        const size_t before = s.output().size();
        s.drain(300);
        if (s.output().size() == before) return;
      }
    };
    quiet();
    for (const Key &k : keys) {
      s.type(k.bytes);
      s.drain(30);
    }
    quiet();
    return s.output();
  }

  std::string xdotool_, xwd_;
  std::unique_ptr<harness::Xvfb> x_;
  harness::TempDir dir_;
};

// The issue's own walk: from a launcher the menu is in the window at once,
// 6 draws the default view exactly, and 7 says goodbye and ends with 0.
TEST_F(Desktop, FromALauncherTheMenuThenTheDefaultViewThenTheEnd) {
  const Expected menu = model_of(transcript("orbex", {}));
  harness::Launched p({harness::program("orbex")}, dir_.path(), env());
  std::string id = wait_window("orbex");
  ASSERT_FALSE(id.empty()) << "no window: " << p.err();
  std::string seen;
  ASSERT_TRUE(shows(id, menu, seen)) << seen;

  keys(id, {{"6", "6"}});
  Shot picture = settled_picture(id);
  ASSERT_TRUE(picture.ok) << "no picture settled in the window";
  auto golden =
      harness::read_png(std::string(FRACTALS_SOURCE_DIR) + "/tests/orbex/golden/default.png");
  EXPECT_EQ(harness::compare_with_snapshot(picture, golden), "");

  keys(id, {space});
  ASSERT_TRUE(shows(id, menu, seen)) << "after the picture: " << seen;
  keys(id, {{"7", "7"}});
  // The farewell stays in sight until a key.
  const Expected farewell = model_of(transcript("orbex", {{"7", "7"}}));
  ASSERT_TRUE(shows(id, farewell, seen)) << seen;
  keys(id, {space});
  auto st = p.wait_exit();
  EXPECT_TRUE(st.exited && st.code == 0) << "status " << st.code << ", signal " << st.signal;
  EXPECT_FALSE(window_exists("orbex"));
  // Everything went to the window: nothing to standard output, no line on
  // standard error.
  EXPECT_EQ(p.out(), "");
  EXPECT_EQ(p.err(), "");
}

// The installed launcher as a desktop runs it: its Exec line, from a folder
// without the driver file, for a user whose pictures folder is configured.
// The program finds the driver through the folder the script made, and
// PrintScreen saves into the pictures folder and says so in the window.
TEST_F(Desktop, TheInstalledLauncherRunsTheProgramInTheUsersFolder) {
  if (harness::find_tool("xdg-user-dir").empty() || harness::find_tool("cmake").empty())
    GTEST_SKIP() << "cmake and xdg-user-dir (xdg-user-dirs) are needed";
  const std::string prefix = dir_.file("prefix"), home = dir_.file("home");
  auto install = harness::run_piped(
      {harness::find_tool("cmake"), "--install", harness::bin_dir() + "/..", "--prefix", prefix},
      dir_.path(), "", {}, 60000);
  ASSERT_EQ(install.status.code, 0) << install.out << install.err;
  // Exec="PATH" orbex
  const std::string entry = harness::read_file(prefix + "/share/applications/orbex.desktop");
  const size_t exec = entry.find("\nExec=\"");
  ASSERT_NE(exec, std::string::npos) << entry;
  const size_t open_quote = exec + 6, close_quote = entry.find('"', open_quote + 1);
  const std::string script = entry.substr(open_quote + 1, close_quote - open_quote - 1);
  ASSERT_EQ(entry.substr(close_quote, 8), "\" orbex\n") << entry;
  ASSERT_EQ(system(("mkdir -p '" + home + "/.config' '" + home + "/Bilder' '" + home + "/elsewhere'").c_str()), 0);
  {
    std::FILE *f = std::fopen((home + "/.config/user-dirs.dirs").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", f);
    std::fclose(f);
  }
  harness::Launched p({script, "orbex"}, home + "/elsewhere",
                      env({{"HOME", home}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""},
                           {"SVGA_SNAPSHOT", ""}}));
  std::string id = wait_window("orbex");
  ASSERT_FALSE(id.empty()) << "no window: " << p.err();
  const std::string menu = transcript("orbex", {});
  std::string seen;
  ASSERT_TRUE(shows(id, model_of(menu), seen)) << seen;
  keys(id, {{"Print", ""}});
  const std::string saved = home + "/Bilder/orbex-0001.png";
  EXPECT_TRUE(shows(id, model_of(menu + "\r\nscreenshot saved to " + saved + "\r\n"), seen))
      << seen;
  EXPECT_TRUE(harness::read_png(saved).ok);
  keys(id, {{"6", "6"}});
  Shot picture = settled_picture(id);
  auto golden =
      harness::read_png(std::string(FRACTALS_SOURCE_DIR) + "/tests/orbex/golden/default.png");
  EXPECT_EQ(harness::compare_with_snapshot(picture, golden), "");
  keys(id, {space, {"7", "7"}, space});
  auto st = p.wait_exit();
  EXPECT_TRUE(st.exited && st.code == 0) << "status " << st.code << ", signal " << st.signal;
  char target[4096] = {};
  ASSERT_GT(readlink((home + "/.local/share/fractals/run/Svga256.BGI").c_str(), target,
                     sizeof target - 1),
            0);
  EXPECT_EQ(std::string(target), prefix + "/share/fractals/Svga256.BGI");
}

// Every text the programs write, and the line editor's echo, in the right
// cells: the window against the terminal's transcript of the same keys.
struct Session {
  const char *what;
  const char *program;
  std::vector<Key> keys;
};

TEST_F(Desktop, TheTextScreenShowsWhatTheTerminalShows) {
  const Session sessions[] = {
      {"zoom out, Backspace over a typo, zoom in with Ctrl-U over a first try", "orbex",
       typed("1") + typed("2x") + std::vector<Key>{backspace, backspace} + typed("3\r") +
           typed("2") + typed("12") + std::vector<Key>{ctrl_u} + typed("4")},
      {"shifts across in screens after a unit key that is none and down in the plane's units, "
       "the precision half typed",
       "orbex", typed("39") + typed("2") + typed("0.25\r") + typed("41-0.5\r") + typed("5-3")},
      {"filigran's questions, the last one waiting", "filigran",
       typed("-0.8\r0.156\r256\r")},
  };
  for (const Session &s : sessions) {
    SCOPED_TRACE(s.what);
    const Expected want = model_of(transcript(s.program, s.keys));
    harness::Launched p({harness::program(s.program)}, dir_.path(), env());
    std::string id = wait_window(s.program);
    ASSERT_FALSE(id.empty()) << "no window: " << p.err();
    // Keys typed before the program reads them are kept, as at a terminal;
    // the first question is awaited all the same, as a person would.
    std::string seen;
    ASSERT_TRUE(shows(id, model_of(transcript(s.program, {})), seen)) << seen;
    keys(id, s.keys);
    EXPECT_TRUE(shows(id, want, seen)) << "expected:\n"
                                       << describe(want.rows) << "cursor " << want.row << ","
                                       << want.column << "\nseen:\n"
                                       << seen;
    keys(id, {{"ctrl+c", "\x03"}});
    auto st = p.wait_exit();
    EXPECT_EQ(st.signal, SIGINT) << "Ctrl-C in the window: status " << st.code;
  }
}

// Started from a terminal with SVGA_DISPLAY=desktop, the terminal is left as
// it was: its modes untouched, nothing written to it, nothing read from it.
TEST_F(Desktop, TheTerminalItWasStartedFromIsLeftAlone) {
  harness::Env e = env();
  for (auto &[k, v] : e)
    if (k == "SVGA_DISPLAY") v = "desktop";
  harness::PtySession s({harness::program("orbex")}, dir_.path(), e);
  std::string id = wait_window("orbex");
  ASSERT_FALSE(id.empty()) << s.output();
  std::string seen;
  ASSERT_TRUE(shows(id, model_of(transcript("orbex", {})), seen)) << seen;
  termios now = s.terminal_modes();
  EXPECT_NE(now.c_lflag & ICANON, 0u) << "the terminal was put into raw mode";
  EXPECT_NE(now.c_lflag & ECHO, 0u) << "the terminal's echo was turned off";
  s.type("7\r");  // the terminal's line is not the program's
  s.drain(300);
  EXPECT_TRUE(window_exists("orbex"));
  // Stopped and continued from the terminal's shell: the window's text
  // screen is as it was, with no prompt shown again.
  s.send_signal(SIGTSTP);
  ASSERT_TRUE(s.wait_stopped());
  s.resume();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(shows(id, model_of(transcript("orbex", {})), seen)) << "after fg: " << seen;
  keys(id, {{"7", "7"}, space});
  auto st = s.wait_exit();
  EXPECT_TRUE(st.exited && st.code == 0) << "status " << st.code << ", signal " << st.signal;
  EXPECT_TRUE(s.modes_as_found());
  EXPECT_EQ(s.output().find("Plexiscope"), std::string::npos) << s.output();
}

// Closing the window is the end of the display: the program ends with 0,
// at the menu and in the middle of a picture.
TEST_F(Desktop, ClosingTheWindowEndsTheProgram) {
  for (bool drawing : {false, true}) {
    SCOPED_TRACE(drawing ? "while drawing" : "at the menu");
    harness::Launched p({harness::program("orbex")}, dir_.path(),
                        env({{"FRACTALS_THREADS", "1"}}));
    std::string id = wait_window("orbex");
    ASSERT_FALSE(id.empty()) << p.err();
    std::string seen;
    ASSERT_TRUE(shows(id, model_of(transcript("orbex", {})), seen)) << seen;
    if (drawing) {
      // The highest precision: a picture of many seconds on one thread.
      keys(id, typed("5127\r"));
      std::this_thread::sleep_for(300ms);
      keys(id, {{"6", "6"}});
      std::this_thread::sleep_for(300ms);
    }
    auto r = tool({xdotool_, "windowclose", id});
    ASSERT_EQ(r.status.code, 0) << r.err;
    auto st = p.wait_exit(5000);
    EXPECT_FALSE(st.timed_out) << "still running after its window closed";
    EXPECT_TRUE(st.exited && st.code == 0) << "status " << st.code << ", signal " << st.signal;
  }
}

// PrintScreen at the text screen saves it where SVGA_SCREENSHOTS says, and
// says so in the window.
TEST_F(Desktop, PrintScreenSavesTheTextScreenAndSaysWhereInTheWindow) {
  const std::string pictures = dir_.file("Pictures");
  ASSERT_EQ(mkdir(pictures.c_str(), 0700), 0);
  harness::Launched p({harness::program("orbex")}, dir_.path(),
                      env({{"SVGA_SCREENSHOTS", pictures}}));
  std::string id = wait_window("orbex");
  ASSERT_FALSE(id.empty()) << p.err();
  const std::string menu = transcript("orbex", {});
  std::string seen;
  ASSERT_TRUE(shows(id, model_of(menu), seen)) << seen;
  keys(id, {{"Print", ""}});
  const std::string saved = pictures + "/orbex-0001.png";
  ASSERT_TRUE(shows(id, model_of(menu + "\r\nscreenshot saved to " + saved + "\r\n"), seen))
      << seen;
  auto png = harness::read_png(saved);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 800);
  keys(id, {{"ctrl+c", ""}});
  p.wait_exit();
}

// A click on the picture zooms there with the keys the page's click types,
// in this mode and with the window for pictures only: the view reached is
// the one those keys reach at a terminal.
TEST_F(Desktop, AClickOnThePictureTypesTheKeysOfThatView) {
  // Left of the centre and up: a shift across, none down, then in by 2;
  // the right button back out about another point.
  const std::string clicks = plat::click_keys(451, 301, plat::ClickZoom::in, true) +
                             plat::click_keys(201, 101, plat::ClickZoom::out, true);
  std::vector<Key> click_keys;
  for (char c : clicks) {
    if (c == ' ')
      click_keys.push_back(space);
    else
      click_keys = click_keys + typed(std::string(1, c == '\n' ? '\r' : c));
  }
  // Two blanks at the end, as a click's keys begin: the last picture may
  // still be drawing when they come.
  const std::string terminal =
      transcript("orbex", typed("6") + click_keys + std::vector<Key>{space, space});
  const size_t last_menu = terminal.rfind("\x1b[H\x1b[2J");
  ASSERT_NE(last_menu, std::string::npos);
  const Expected want = model_of(terminal.substr(last_menu));
  const std::string view = want.rows[4] + "\n" + want.rows[5];
  ASSERT_NE(want.rows[4], "Upper left corner at (-2.000000,2.000000).") << "the clicks changed nothing";

  struct Press {
    int x, y;
    int button;
  };
  const Press presses[] = {{451, 301, 1}, {201, 101, 3}};
  for (const char *mode : {"desktop", "window"}) {
    SCOPED_TRACE(mode);
    harness::Env e = env();
    for (auto &[k, v] : e)
      if (k == "SVGA_DISPLAY") v = mode;
    harness::PtySession s({harness::program("orbex")}, dir_.path(), e);
    const bool desktop = std::string(mode) == "desktop";
    std::string id;
    if (desktop) {
      id = wait_window("orbex");
      ASSERT_FALSE(id.empty()) << s.output();
      keys(id, typed("6"));
    } else {
      ASSERT_TRUE(s.wait_for("Select a number: ")) << s.output();
      s.type("6");
      id = wait_window("orbex");
    }
    ASSERT_FALSE(id.empty()) << s.output();
    for (const Press &p : presses) {
      ASSERT_TRUE(settled_picture(id).ok) << "no picture to click";
      auto r = tool({xdotool_, "mousemove", "--window", id, std::to_string(p.x),
                     std::to_string(p.y), "click", std::to_string(p.button)});
      ASSERT_EQ(r.status.code, 0) << r.err;
      // With the window for pictures only, the next picture comes in a
      // window of its own.
      if (!desktop) {
        ASSERT_TRUE(s.wait_for("Select a number: 6")) << s.output();
        id = wait_window("orbex");
      }
    }
    ASSERT_TRUE(settled_picture(id).ok);
    if (desktop) {
      keys(id, {space});
      std::string seen;
      EXPECT_TRUE(shows(id, want, seen)) << "expected:\n" << describe(want.rows) << "seen:\n" << seen;
      keys(id, {{"7", "7"}, space});
    } else {
      keys(id, {space});
      ASSERT_TRUE(s.wait_for("Select a number: ")) << s.output();
      const std::string out = s.output();
      const size_t at = out.rfind("Upper left corner");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(out.substr(at, view.size() + 1), view.substr(0, view.find('\n')) + "\r\n" +
                                                      view.substr(view.find('\n') + 1));
      s.type("7");
    }
    auto st = s.wait_exit();
    EXPECT_TRUE(st.exited && st.code == 0) << "status " << st.code << ", signal " << st.signal;
  }
}

// filigran has no menu for a click's keys to reach: a click on its picture
// is no key, and the next key still ends it.
TEST_F(Desktop, AClickOnFiligransPictureDoesNothing) {
  harness::Launched p({harness::program("filigran")}, dir_.path(), env());
  std::string id = wait_window("filigran");
  ASSERT_FALSE(id.empty()) << p.err();
  keys(id, typed("-0.8\r0.156\r256\r0\r"));
  ASSERT_TRUE(settled_picture(id).ok) << "no picture to click";
  auto r = tool({xdotool_, "mousemove", "--window", id, "300", "300", "click", "1"});
  ASSERT_EQ(r.status.code, 0) << r.err;
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(p.running()) << "the click ended filigran";
  keys(id, {space});
  auto st = p.wait_exit();
  EXPECT_TRUE(st.exited && st.code == 0) << "status " << st.code << ", signal " << st.signal;
}

// An end on an error (here the driver file missing at the first picture)
// leaves its lines in sight until a key, then the status is the error's.
TEST_F(Desktop, AnErrorAtTheEndStaysInSightUntilAKey) {
  harness::TempDir empty;
  harness::Launched p({harness::program("orbex")}, empty.path(), env());
  std::string id = wait_window("orbex");
  ASSERT_FALSE(id.empty()) << p.err();
  std::string seen;
  const std::string menu = transcript("orbex", {});
  ASSERT_TRUE(shows(id, model_of(menu), seen)) << seen;
  keys(id, {{"6", "6"}});
  const std::string line = "Svga256.BGI: no such file in " + empty.path() +
                           " (the driver file is looked for in the current folder only)";
  const Expected want = model_of(
      menu + "6\r\n" + line + "\r\n\r\nBGI Error: Graphics not initialized (use 'initgraph')\r\n\r\n");
  EXPECT_TRUE(shows(id, want, seen)) << seen;
  EXPECT_TRUE(p.running());
  keys(id, {space});
  auto st = p.wait_exit();
  EXPECT_TRUE(st.exited && st.code == 255) << "status " << st.code << ", signal " << st.signal;
  EXPECT_EQ(p.err(), line + "\n");
}

// The display server going away ends the program with its error status and
// its one line, however it ends: no spinning on the dead connection while
// the text screen's last words would be shown.
TEST_F(Desktop, LosingTheDisplayServerEndsTheProgram) {
  harness::Launched p({harness::program("orbex")}, dir_.path(), env());
  std::string id = wait_window("orbex");
  ASSERT_FALSE(id.empty()) << p.err();
  std::string seen;
  ASSERT_TRUE(shows(id, model_of(transcript("orbex", {})), seen)) << seen;
  x_.reset();
  auto st = p.wait_exit(5000);
  ASSERT_FALSE(st.timed_out) << "still running after the display server went";
  EXPECT_TRUE(st.exited && st.code == 1) << "status " << st.code << ", signal " << st.signal;
  EXPECT_EQ(p.err(), "window screen: the display server went away\n");
}

// Without a terminal and without input, where no display answers either,
// the program cannot be used: one line says so, and the status is 1. With a
// mode named, or with input, everything is as it was.
TEST_F(Desktop, NoTerminalNoInputAndNoDisplayIsOneLineAndStatusOne) {
  struct Case {
    const char *what;
    harness::Env env;
    int status;
    const char *said;
  } cases[] = {
      {"no display server", {{"SVGA_DISPLAY", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, 1,
       "orbex: no terminal to run in (standard input holds no input) and no window either: "
       "window screen: no display server (DISPLAY and WAYLAND_DISPLAY are unset)\n"},
      {"the desktop named, no display server",
       {{"SVGA_DISPLAY", "desktop"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, 1,
       "SVGA_DISPLAY=desktop: window screen: no display server (DISPLAY and WAYLAND_DISPLAY are "
       "unset)\n"},
      {"a screen named: the end of the input ends it as ever",
       {{"SVGA_DISPLAY", "none"}, {"DISPLAY", x_->display()}}, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    harness::Launched p({harness::program("orbex")}, dir_.path(), c.env);
    auto st = p.wait_exit();
    EXPECT_TRUE(st.exited && st.code == c.status) << "status " << st.code << ", signal " << st.signal;
    EXPECT_EQ(p.err(), c.said);
  }
}

}  // namespace
#else
TEST(Desktop, NeedsSdl) {
  GTEST_SKIP() << "this build has no SDL2, so no window to test";
}
#endif
