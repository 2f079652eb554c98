// The explorer fed from a pipe: a script's keys and number lines in one
// stream, no screen clearing, and the end of the input at any wait ending
// the program cleanly.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/harness/harness.h"

namespace {

std::string menu(const std::string &sz) {
  return "Plexiscope 1.0\nBy Tessarin\n\nCurrent settings:\n"
         "Upper left corner at (-2.000000,2.000000).\nSize of the window is " +
         sz +
         ".\n"
         "Precision constant is 1.\n\n"
         "1. Zoom out by...\n2. Zoom in by...\n3. Shift horiz. by...\n4. Shift vert. by...\n"
         "5. Change presicion.\n6. Draw current...\n7. Quit Plexiscope.\nSelect a number: ";
}

harness::RunResult run(const std::string &input) {
  harness::TempDir dir;
  dir.copy_driver();
  return harness::run_piped({harness::program("orbex")}, dir.path(), input);
}

TEST(Pipe, ScriptTranscriptIsExact) {
  harness::RunResult r = run("24\n7");
  EXPECT_EQ(r.out, menu("4.000000") + "2\n\nEnter zoom factor: " + menu("1.000000") +
                       "7\nThanks for using Plexiscope.\nDid you mail your $8 donation yet?\n\n");
  EXPECT_TRUE(r.status.exited);
  EXPECT_EQ(r.status.code, 0);
}

// The input ends while the program waits: it ends with status 0, its last
// words being the prompt it waited at.
struct End {
  const char *name;
  std::string input;
  std::string last;
};

void PrintTo(const End &e, std::ostream *os) {
  *os << e.name;
}

class EndOfInput : public testing::TestWithParam<End> {};

TEST_P(EndOfInput, EndsCleanly) {
  harness::RunResult r = run(GetParam().input);
  EXPECT_TRUE(r.status.exited);
  EXPECT_EQ(r.status.code, 0);
  const std::string &last = GetParam().last;
  ASSERT_GE(r.out.size(), last.size());
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
}

INSTANTIATE_TEST_SUITE_P(Waits, EndOfInput,
                         testing::Values(End{"AtTheMenu", "", "Select a number: "},
                                         End{"AtTheZoomPrompt", "2", "Enter zoom factor: "},
                                         End{"AfterTextThatIsNoNumber", "2abc\n",
                                             "Enter zoom factor: " + menu("4.000000")},
                                         End{"AtTheUnitQuestion", "3", "or 3. Pixels?"},
                                         End{"AtTheSizePrompt", "4x", "Down shift size: "},
                                         End{"AtThePrecisionPrompt", "5", "Enter precision no.: "},
                                         End{"AtTheClosingPrompt", "6", "Select a number: 6"},
                                         End{"AfterAStoppedPicture", "6x", "Select a number: 6"}),
                         [](const testing::TestParamInfo<End> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
