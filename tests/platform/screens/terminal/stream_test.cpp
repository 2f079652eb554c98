// The terminal screen as a terminal receives it, recorded through the pty:
// the images decoded back are the picture, the first one is the finished
// picture when it comes quickly, the closing prompt can be read where the
// picture is coarse, the text screen comes back blank, and no size the
// terminal reports can break it.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/harness/images.h"

#if __has_include(<chafa.h>)
namespace {

const std::string enter_alt = "\x1b[?1049h";
const std::string leave_alt = "\x1b[?1049l";
const std::string blank = "\x1b[H\x1b[2J";
const std::string prompt_text = "Press any key to continue...";

enum class Form { kitty, sixels, iterm2, symbols };

struct Terminal {
  const char *name;
  Form form;
  harness::Env env;
};

const Terminal kitty{"kitty", Form::kitty, {{"TERM", "xterm-kitty"}}};
const Terminal sixels{"sixels", Form::sixels, {{"TERM", "mlterm"}}};
const Terminal iterm2{"iTerm2", Form::iterm2, {{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "iTerm.app"}}};
const Terminal symbols{"symbols", Form::symbols, {{"TERM", "xterm-256color"}, {"COLORTERM", ""}}};

harness::Env env_of(const Terminal &t, const std::string &snapshot) {
  harness::Env env = t.env;
  env.emplace_back("SVGA_DISPLAY", "terminal");
  env.emplace_back("SVGA_SNAPSHOT", snapshot);
  // One thread: the same picture on any machine, however many processors.
  env.emplace_back("FRACTALS_THREADS", "1");
  return env;
}

std::vector<harness::SentImage> images_in(Form form, const std::string &stream) {
  switch (form) {
    case Form::kitty:
      return harness::kitty_images(stream);
    case Form::sixels:
      return harness::sixel_images(stream);
    case Form::iterm2:
      return harness::iterm2_images(stream);
    case Form::symbols:
      break;
  }
  return {};
}

int nearest(int at, int size, int full) { return static_cast<int>((2L * at + 1) * full / (2L * size)); }

// How the decoded image differs from the snapshot; empty when it does not.
std::string differs(Form form, const harness::SentImage &img, const harness::IndexedImage &snap) {
  if (!img.ok) return "the image does not decode";
  if (!snap.ok) return "no snapshot";
  const bool whole = form != Form::sixels;
  if (whole && (img.width != 800 || img.height != 600))
    return "sent at " + std::to_string(img.width) + " x " + std::to_string(img.height);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      int fx = whole ? x : nearest(x, img.width, 800), fy = whole ? y : nearest(y, img.height, 600);
      int index = snap.at(fx, fy);
      const auto &c = snap.palette[static_cast<size_t>(index)];
      bool same = false;
      if (form == Form::kitty) same = img.at(x, y) == (c[0] << 16 | c[1] << 8 | c[2]);
      else if (form == Form::sixels) same = img.at(x, y) == index;
      else same = img.palette[static_cast<size_t>(img.at(x, y))] == std::array<int, 3>{c[0], c[1], c[2]};
      if (!same) return "differs at " + std::to_string(x) + ", " + std::to_string(y);
    }
  return {};
}

class TerminalStream : public ::testing::Test {
 protected:
  TerminalStream() { dir_.copy_driver(); }
  std::string snapshot(int n = 1) const { return dir_.file("snap-" + std::to_string(n) + ".png"); }
  harness::TempDir dir_;
};

// A picture drawn at once and then waited on is sent once, finished: no black
// first frame. What is sent decodes to exactly the snapshot.
TEST_F(TerminalStream, TheImageSentIsThePicture) {
  const struct {
    Terminal t;
    harness::TermSize size;
    int cols, rows;  // the cells kitty and iTerm2 are told; sixels: the pixels
  } cases[] = {
      {kitty, {}, 64, 24},
      {iterm2, {}, 64, 24},
      {sixels, {}, 640, 480},
      {sixels, {100, 31, 800, 620}, 800, 600},
      {sixels, {120, 41, 1920, 1640}, 1920, 1440},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.t.name) + " in " + std::to_string(c.size.cols) + " x " +
                 std::to_string(c.size.rows));
    harness::PtySession s({harness::program("screen_demo")}, dir_.path(),
                          env_of(c.t, dir_.file("snap-%d.png")), c.size);
    ASSERT_TRUE(s.wait_for("drawn"));
    s.drain(600);  // past the first quarter second: nothing more is due
    s.type("z");
    ASSERT_TRUE(s.wait_for("key 122"));
    ASSERT_EQ(s.wait_exit().code, 0);
    auto images = images_in(c.t.form, s.output());
    ASSERT_EQ(images.size(), 1u) << "the picture was sent more than once, or not at all";
    const auto &img = images[0];
    if (c.t.form == Form::sixels) {
      EXPECT_EQ(img.width, c.cols);
      EXPECT_EQ(img.height, c.rows);
    } else {
      const char *w = c.t.form == Form::kitty ? "c" : "width";
      const char *h = c.t.form == Form::kitty ? "r" : "height";
      EXPECT_EQ(img.keys.at(w), std::to_string(c.cols));
      EXPECT_EQ(img.keys.at(h), std::to_string(c.rows));
    }
    EXPECT_EQ(differs(c.t.form, img, harness::read_png(snapshot())), "");
  }
}

// orbex's default view, the way a user sees it: every frame sent decodes to
// a picture of the view, the last one to the finished picture with its
// prompt, and each is light enough for a slow link. Reports the bytes.
TEST_F(TerminalStream, OrbexDefaultViewBytesPerFrame) {
  for (const Terminal &t : {kitty, sixels, iterm2, symbols}) {
    SCOPED_TRACE(t.name);
    harness::PtySession s({harness::program("orbex")}, dir_.path(), env_of(t, dir_.file("snap-%d.png")));
    ASSERT_TRUE(s.wait_for("Select a number: "));
    size_t from = s.output().size();
    s.type("6");
    ASSERT_TRUE(s.wait_for(enter_alt));
    s.drain(1500);
    std::string stream = s.output().substr(from);
    s.type(" ");
    ASSERT_TRUE(s.wait_for("Select a number: "));
    s.type("7");
    ASSERT_EQ(s.wait_exit().code, 0);
    auto snap = harness::read_png(snapshot());
    ASSERT_TRUE(snap.ok);
    if (t.form == Form::symbols) {
      std::printf("orbex default view, %s: %zu bytes to the prompt\n", t.name, stream.size());
      RecordProperty("symbols_bytes", static_cast<int>(stream.size()));
      continue;
    }
    auto images = images_in(t.form, stream);
    ASSERT_FALSE(images.empty());
    for (const auto &img : images) {
      std::printf("orbex default view, %s: a frame of %zu bytes\n", t.name, img.bytes);
      EXPECT_TRUE(img.ok);
    }
    RecordProperty(std::string(t.name) + "_bytes", static_cast<int>(images.back().bytes));
    RecordProperty(std::string(t.name) + "_frames", static_cast<int>(images.size()));
    if (t.form == Form::kitty) {
      for (const auto &img : images) EXPECT_LE(img.bytes, 100u * 1000);
    }
    EXPECT_EQ(differs(t.form, images.back(), snap), "");
  }
}

// A long picture is shown while it is drawn, but no more than four times a
// second: the pace a slow link can keep up with. Each frame still decodes.
TEST_F(TerminalStream, ALongPictureIsSentAtMostFourTimesASecond) {
  harness::PtySession s({harness::program("orbex")}, dir_.path(), env_of(kitty, dir_.file("snap-%d.png")));
  ASSERT_TRUE(s.wait_for("Select a number: "));
  // A slow view on one thread: far longer than the test watches.
  for (const char *keys : harness::slow_view_keys) {
    s.type(keys);
    s.drain(100);
  }
  ASSERT_TRUE(s.wait_for("Precision constant is 127."));
  ASSERT_TRUE(s.wait_for("Select a number: "));
  size_t from = s.output().size();
  s.type("6");
  s.drain(1500);
  std::string during = s.output().substr(from);
  s.type(" ");
  s.drain(300);
  s.type(" ");
  ASSERT_TRUE(s.wait_for("Select a number: "));
  s.type("7");
  ASSERT_EQ(s.wait_exit().code, 0);
  auto images = harness::kitty_images(during);
  // 1.5 s allow six frames and the held-back first one makes it five; the
  // limit is that of the pace, whatever the machine.
  EXPECT_GE(images.size(), 2u) << "the picture was not shown while drawn";
  EXPECT_LE(images.size(), 6u);
  for (const auto &img : images) EXPECT_TRUE(img.ok);
}

// Where the picture cannot show the 8 x 8 font, the closing prompt is there
// as text; where it can (sixels at the frame's size), the picture says it.
TEST_F(TerminalStream, TheClosingPromptCanBeRead) {
  const struct {
    Terminal t;
    harness::TermSize size;
    bool as_text;
  } cases[] = {
      {symbols, {}, true},
      {symbols, {200, 60, 0, 0}, true},
      {kitty, {}, true},
      {sixels, {}, true},
      {sixels, {100, 31, 800, 620}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.t.name) + " in " + std::to_string(c.size.cols) + " x " +
                 std::to_string(c.size.rows));
    harness::PtySession s({harness::program("orbex")}, dir_.path(), env_of(c.t, dir_.file("snap-%d.png")),
                          c.size);
    ASSERT_TRUE(s.wait_for("Select a number: "));
    s.type("6");
    ASSERT_TRUE(s.wait_for(enter_alt));
    s.drain(1500);
    std::string shown = s.rest();
    s.type(" ");
    ASSERT_TRUE(s.wait_for("Select a number: "));
    s.type("7");
    ASSERT_EQ(s.wait_exit().code, 0);
    // On the last row, after the picture.
    const std::string last_row = "\x1b[" + std::to_string(c.size.rows) + ";";
    size_t at = shown.rfind(prompt_text);
    EXPECT_EQ(at != std::string::npos, c.as_text) << "prompt as text: " << (at != std::string::npos);
    if (c.as_text && at != std::string::npos) {
      EXPECT_NE(shown.rfind(last_row, at), std::string::npos);
    }
  }
}

// closegraph gives the text screen back blank, the cursor top-left, on the
// terminal screen as on none (the window's case is with the window tests).
TEST_F(TerminalStream, TheTextScreenComesBackBlank) {
  for (const char *screen : {"terminal", "none"}) {
    SCOPED_TRACE(screen);
    harness::PtySession s({harness::program("screen_demo")}, dir_.path(),
                          {{"SVGA_DISPLAY", screen}, {"TERM", "xterm-256color"}});
    ASSERT_TRUE(s.wait_for("drawn"));
    s.drain(300);
    s.type("z");
    ASSERT_TRUE(s.wait_for("key 122"));
    EXPECT_EQ(s.wait_exit().code, 0);
    const std::string &out = s.output();
    size_t key = out.rfind("key 122");
    ASSERT_GE(key, blank.size());
    EXPECT_EQ(out.substr(key - blank.size(), blank.size()), blank)
        << "no blank text screen right before the program's next output";
    // And the dialogue before graphics is not left showing: the blank comes
    // after it.
    EXPECT_LT(out.find("drawn"), key - blank.size());
  }
}

// A message from the screens starts on a line of its own, never glued to
// the echo of the key that started graphics.
TEST_F(TerminalStream, AMessageStartsOnALineOfItsOwn) {
  harness::PtySession s({harness::program("orbex")}, dir_.path(),
                        {{"SVGA_DISPLAY", "terminal"}, {"TERM", "dumb"}});
  ASSERT_TRUE(s.wait_for("Select a number: "));
  s.type("6");
  auto st = s.wait_exit();
  EXPECT_EQ(st.code, 255);
  EXPECT_NE(s.output().find("Select a number: 6\r\nterminal screen: TERM=dumb"), std::string::npos)
      << s.output();

  // At the start of a line already: no empty line before it.
  harness::PtySession f({harness::program("filigran")}, dir_.path(),
                        {{"SVGA_DISPLAY", "terminal"}, {"TERM", "dumb"}});
  ASSERT_TRUE(f.wait_for("m= "));
  f.type("0\r0\r256\r0\r");
  EXPECT_EQ(f.wait_exit().code, 255);
  EXPECT_NE(f.output().find("(1=yes,0=no): 0\r\nterminal screen: TERM=dumb"), std::string::npos)
      << f.output();
}

// Sizes no terminal has, from the window-size report or stty: the picture
// still comes, bounded, and every way out leaves the terminal as it was.
TEST_F(TerminalStream, NoReportedSizeBreaksTheScreen) {
  const struct {
    const char *name;
    Terminal t;
    harness::TermSize size;
  } cases[] = {
      {"100 x 100 cells of 65535 x 65535 pixels", kitty, {100, 100, 65535, 65535}},
      {"100 x 100 cells of 65535 x 65535 pixels", sixels, {100, 100, 65535, 65535}},
      {"100 x 100 cells of 65535 x 65535 pixels", iterm2, {100, 100, 65535, 65535}},
      {"stty rows 2000 cols 4000", sixels, {4000, 2000, 0, 0}},
      {"stty rows 2000 cols 4000", symbols, {4000, 2000, 0, 0}},
      {"65535 x 65535 cells of one pixel", sixels, {65535, 65535, 65535, 65535}},
      {"65535 x 65535 cells", symbols, {65535, 65535, 0, 0}},
      {"1 x 1 cell", sixels, {1, 1, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.t.name);
    harness::PtySession s({harness::program("screen_demo")}, dir_.path(),
                          env_of(c.t, dir_.file("snap-%d.png")), c.size);
    ASSERT_TRUE(s.wait_for("drawn")) << s.output();
    EXPECT_NE(s.output().find(enter_alt), std::string::npos);
    s.drain(400);
    s.type("z");
    ASSERT_TRUE(s.wait_for("key 122")) << s.output().substr(0, 2000);
    auto st = s.wait_exit();
    EXPECT_TRUE(st.exited && st.code == 0) << "signal " << st.signal;
    EXPECT_LT(s.output().size(), 20u << 20) << "a frame beyond any bound";
    EXPECT_GT(s.output().rfind(leave_alt), s.output().rfind(enter_alt));
    EXPECT_TRUE(s.modes_as_found()) << "the terminal was left raw";
    if (c.t.form != Form::symbols) {
      auto images = images_in(c.t.form, s.output());
      ASSERT_EQ(images.size(), 1u);
      EXPECT_TRUE(images[0].ok);
    }
  }
}

}  // namespace
#else
TEST(TerminalStream, NeedsChafa) { GTEST_SKIP() << "this build has no terminal screen"; }
#endif
