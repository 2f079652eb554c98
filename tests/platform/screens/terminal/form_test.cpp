// The terminal screen's choice of form: SVGA_TERMINAL forces one; else what
// the environment announces; else the terminal's own answer about sixels,
// read through the console without losing keys typed meanwhile.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/harness.h"

#if __has_include(<chafa.h>)
#define HAVE_TERMINAL_SCREEN 1
#endif

namespace {

#ifdef HAVE_TERMINAL_SCREEN

const std::string question = "\x1b[c";
const std::string sixels = "\x1bP0;1;0q";
const std::string kitty = "\x1b_Ga=T,";
const std::string iterm2 = "\x1b]1337;File=";
const std::string blocks_16 = "\x1b[9";   // the 16 basic colours' bright codes
const std::string blocks_direct = "\x1b[38;2;";

class TerminalForm : public ::testing::Test {
 protected:
  TerminalForm() { dir_.copy_driver(); }

  // screen_demo on the terminal screen with `env`; the caller answers.
  std::unique_ptr<harness::PtySession> demo(harness::Env env, const char *mode = nullptr) {
    env.emplace_back("SVGA_DISPLAY", "terminal");
    std::vector<std::string> argv{harness::program("screen_demo")};
    if (mode != nullptr) argv.emplace_back(mode);
    return std::make_unique<harness::PtySession>(argv, dir_.path(), env);
  }

  // The demo's single key, then its end.
  void finish(harness::PtySession &s, const std::string &key, const std::string &seen) {
    s.type(key);
    EXPECT_TRUE(s.wait_for(seen)) << s.output();
    auto st = s.wait_exit();
    EXPECT_TRUE(st.exited && st.code == 0);
    EXPECT_TRUE(s.modes_as_found());
  }

  harness::TempDir dir_;
};

struct ForcedCase {
  const char *value;
  const char *term;
  const std::string *marker;
};

// Each form on a terminal that announces another: the user's choice wins,
// and nothing is asked.
TEST_F(TerminalForm, SvgaTerminalForcesTheForm) {
  const ForcedCase cases[] = {
      {"kitty", "xterm", &kitty},
      {"iterm2", "linux", &iterm2},
      {"sixel", "xterm-256color", &sixels},
      {"blocks", "mlterm", &blocks_16},
      {"blocks", "xterm-kitty", &blocks_direct},
  };
  for (const ForcedCase &c : cases) {
    SCOPED_TRACE(std::string(c.value) + " on TERM=" + c.term);
    auto s = demo({{"SVGA_TERMINAL", c.value}, {"TERM", c.term}, {"COLORTERM", ""}});
    ASSERT_TRUE(s->wait_for("drawn")) << s->output();
    ASSERT_TRUE(s->wait_for(*c.marker)) << "not in that form: " << s->output();
    finish(*s, "z", "key 122");
    EXPECT_EQ(s->output().find(question), std::string::npos) << "asked all the same";
  }
}

TEST_F(TerminalForm, AnUnknownWordIsSaidAndTheChoiceIsAutomatic) {
  auto s = demo({{"SVGA_TERMINAL", "svga"}, {"TERM", "mlterm"}});
  ASSERT_TRUE(s->wait_for("SVGA_TERMINAL=svga: unknown (kitty, iterm2, sixel or blocks); the form "
                          "is chosen as the terminal says\r\n"))
      << s->output();
  ASSERT_TRUE(s->wait_for(sixels)) << "mlterm announces sixels";
  finish(*s, "z", "key 122");
}

// Where the environment announces no image form, the terminal is asked.
struct AnswerCase {
  const char *name;
  std::string answer;  // typed when the question comes; empty: none
  const std::string *marker;
};

TEST_F(TerminalForm, WhereTheEnvironmentSaysNothingTheTerminalIsAsked) {
  const AnswerCase cases[] = {
      {"an xterm started as a VT340", "\x1b[?63;1;2;4;6;9;15;16;22;28c", &sixels},
      {"a terminal without sixels", "\x1b[?62;1;6;9;15;22c", &blocks_16},
      {"attribute 4 as the class alone is no sixel", "\x1b[?4c", &blocks_16},
      {"no answer", "", &blocks_16},
  };
  for (const AnswerCase &c : cases) {
    SCOPED_TRACE(c.name);
    auto s = demo({{"TERM", "xterm"}, {"COLORTERM", ""}});
    ASSERT_TRUE(s->wait_for(question)) << "not asked: " << s->output();
    if (!c.answer.empty()) s->type(c.answer);
    ASSERT_TRUE(s->wait_for("drawn")) << s->output();
    ASSERT_TRUE(s->wait_for(*c.marker)) << "not in the form the answer gives: " << s->output();
    if (c.marker != &sixels) {
      EXPECT_EQ(s->output().find(sixels), std::string::npos);
    }
    finish(*s, "z", "key 122 -1");
  }
}

// Keys typed before and after the answer reach the program in order, and
// none of the answer's bytes do; an answer that comes too late is dropped
// whole whenever it comes.
TEST_F(TerminalForm, KeysAroundTheAnswerAreKept) {
  {
    auto s = demo({{"TERM", "xterm"}, {"COLORTERM", ""}}, "keys");
    ASSERT_TRUE(s->wait_for(question)) << s->output();
    s->type("\x1b[A\x1b[?63;4;22cb");  // Up, the answer and b in one read
    ASSERT_TRUE(s->wait_for("key 0\r\nkey 72\r\nkey 98\r\n")) << "keys lost: " << s->output();
    ASSERT_TRUE(s->wait_for(sixels)) << s->output();
    finish(*s, "q", "closed");
  }
  {
    auto s = demo({{"TERM", "xterm"}, {"COLORTERM", ""}});
    ASSERT_TRUE(s->wait_for(question)) << s->output();
    ASSERT_TRUE(s->wait_for("drawn")) << s->output();
    // Past the wait, longer than any key sequence: still no key.
    s->type("\x1b[?65;1;2;4;6;9;15;16;17;18;21;22;28;29c");
    s->drain(100);
    finish(*s, "z", "key 122 -1");
    EXPECT_EQ(s->output().find(sixels), std::string::npos);
  }
}

// Input from a pipe: the answer could not come back to the program, and the
// terminal is not asked at all.
TEST_F(TerminalForm, NotAskedWhenTheAnswerCannotBeRead) {
  harness::PtySession s({"/bin/sh", "-c", "echo z | \"$0\"", harness::program("screen_demo")},
                        dir_.path(), {{"SVGA_DISPLAY", "terminal"}, {"TERM", "xterm"}});
  EXPECT_TRUE(s.wait_for("key 122")) << s.output();
  s.wait_exit();
  EXPECT_EQ(s.output().find(question), std::string::npos);
}

#else
TEST(TerminalForm, NeedsChafa) { GTEST_SKIP() << "this build has no libchafa, so no terminal screen"; }
#endif

}  // namespace
