// The program entry's two flags: a lone --help or --version is answered and
// the program ends; any other command line is ignored, as it always was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace {

struct FlagCase {
  const char *program;
  const char *flag;
  std::vector<std::string> has;  // in this order
};

const FlagCase flag_cases[] = {
    {"orbex", "--help",
     {"Usage: orbex [--help | --version]\n\norbex explores the Mandelbrot set.", "keyboard",
      "Svga256.BGI must be in the current folder", "SVGA_DISPLAY", "SVGA_TERMINAL", "SVGA_SCALE",
      "SVGA_KEYS", "SVGA_SNAPSHOT", "FRACTALS_THREADS", "FRACTALS_KERNEL"}},
    {"filigran", "--help",
     {"Usage: filigran [--help | --version]\n\nfiligran draws one filled Julia set.", "keyboard",
      "Svga256.BGI must be in the current folder", "SVGA_DISPLAY", "SVGA_KEYS"}},
    {"orbex", "--version", {"orbex 1."}},
    {"filigran", "--version", {"filigran 1."}},
};

TEST(ProgramEntry, ALoneFlagIsAnsweredWithoutTheDialogue) {
  harness::TempDir dir;  // no driver: nothing may depend on one
  for (const auto &c : flag_cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.flag);
    auto r = harness::run_piped({harness::program(c.program), c.flag}, dir.path(), "6", {}, 10000);
    EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.code << " " << r.status.signal;
    EXPECT_EQ(r.err, "");
    size_t at = 0;
    for (const std::string &part : c.has) {
      size_t found = r.out.find(part, at);
      ASSERT_NE(found, std::string::npos) << "missing: " << part << "\n" << r.out;
      at = found + part.size();
    }
    EXPECT_EQ(r.out.find("c=m+ni"), std::string::npos);
    EXPECT_EQ(r.out.find("Select a number"), std::string::npos);
    if (std::string(c.flag) == "--version") {
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
    }
  }
}

// As a reader of the first screen runs it.
TEST(ProgramEntry, HelpThroughHead) {
  harness::TempDir dir;
  auto r = harness::run_piped({"/bin/sh", "-c", "\"$0\" --help | head; echo \"[$?]\"",
                               harness::program("orbex")},
                              dir.path(), "", {}, 10000);
  EXPECT_TRUE(r.status.exited && r.status.code == 0);
  EXPECT_EQ(r.out.rfind("Usage: orbex", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Svga256.BGI"), std::string::npos) << "the driver file is not on the first screen";
  EXPECT_NE(r.out.find("[0]"), std::string::npos);
}

// Every other command line is ignored: the programs start their dialogue.
TEST(ProgramEntry, OtherArgumentsAreIgnored) {
  harness::TempDir dir;
  const std::vector<std::vector<std::string>> lines = {
      {"-h"}, {"--help", "--version"}, {"--version", "x"}, {"--HELP"}, {"help"}, {""}};
  for (const auto &args : lines) {
    std::vector<std::string> argv{harness::program("orbex")};
    argv.insert(argv.end(), args.begin(), args.end());
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    auto r = harness::run_piped(argv, dir.path(), "7", {}, 10000);
    EXPECT_TRUE(r.status.exited && r.status.code == 0);
    EXPECT_NE(r.out.find("Select a number: 7"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Usage"), std::string::npos);
  }
  auto f = harness::run_piped({harness::program("filigran"), "-h"}, dir.path(), "", {}, 10000);
  EXPECT_EQ(f.out.rfind("c=m+ni\nm= ", 0), 0u) << f.out;
}

// At a terminal the flags leave its modes alone: nothing is made raw.
TEST(ProgramEntry, HelpAtATerminalLeavesItsModes) {
  harness::TempDir dir;
  harness::PtySession s({harness::program("orbex"), "--help"}, dir.path());
  auto st = s.wait_exit(10000);
  EXPECT_TRUE(st.exited && st.code == 0);
  EXPECT_NE(s.output().find("Usage: orbex"), std::string::npos);
  EXPECT_EQ(s.output().find("\x1b["), std::string::npos) << "the screen was cleared";
  EXPECT_TRUE(s.modes_as_found());
}

}  // namespace
