// The terminal's answer to the device attributes question, as a slow link
// delivers it: in pieces far apart, late, or longer than any answer. None of
// its bytes may reach the program as keys: in orbex they would stop the
// picture, draw another and type into the menu's questions. The demo program
// tells every key it gets, so that a stray byte shows however quick or slow
// the drawing is. Every run has a hard time limit.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/harness/harness.h"

#if __has_include(<chafa.h>)
#define HAVE_TERMINAL_SCREEN 1
#endif

namespace {

#ifdef HAVE_TERMINAL_SCREEN

constexpr int limit_ms = 15000;
const std::string question = "\x1b[c";

size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Delivery {
  const char *name;
  // Each piece after this many milliseconds of the previous one (the first
  // after the question).
  std::vector<std::pair<int, std::string>> pieces;
};

TEST(TerminalAnswer, ItsPiecesAreNeverKeysHoweverTheyCome) {
  // No sixels (attribute 4) in any: the block characters are quick to
  // draw even under the sanitizers.
  std::string too_long = "\x1b[?62";
  while (too_long.size() < 300) too_long += ";9";
  too_long += "c";
  const std::vector<Delivery> cases = {
      {"pieces 80 ms apart", {{0, "\x1b[?62;"}, {80, "9;"}, {80, "22c"}}},
      {"the end past the wait", {{100, "\x1b[?62;9"}, {300, ";22c"}}},
      {"late and split", {{350, "\x1b[?62;9;"}, {150, "22c"}}},
      {"longer than any answer, split", {{0, too_long.substr(0, 150)}, {100, too_long.substr(150)}}},
  };
  harness::TempDir dir;
  dir.copy_driver();
  for (const Delivery &c : cases) {
    SCOPED_TRACE(c.name);
    harness::PtySession s({harness::program("screen_demo"), "keys"}, dir.path(),
                          {{"SVGA_DISPLAY", "terminal"}, {"TERM", "xterm"}, {"COLORTERM", ""}});
    ASSERT_TRUE(s.wait_for(question, limit_ms)) << "not asked: " << s.output();
    for (const auto &[gap, bytes] : c.pieces) {
      s.drain(gap);
      s.type(bytes);
    }
    s.drain(300);
    s.type("q");
    EXPECT_TRUE(s.wait_for("closed", limit_ms)) << s.rest();
    harness::ExitStatus st = s.wait_exit(limit_ms);
    EXPECT_TRUE(st.exited && st.code == 0) << s.rest();
    EXPECT_TRUE(s.modes_as_found());
    EXPECT_EQ(count(s.output(), "key "), 1u) << "the answer's bytes became keys: " << s.output();
    EXPECT_NE(s.output().find("key 113\r\n"), std::string::npos) << s.output();
  }
}

#else
TEST(TerminalAnswer, NeedsChafa) { GTEST_SKIP() << "this build has no libchafa, so no terminal screen"; }
#endif

}  // namespace
