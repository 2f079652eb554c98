// The driver file generator: a fault in the readable source stops the build
// with the line it is on, and leaves no driver file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/platform/kernel/fixture.h"

namespace {

// The tool is looked up in a tools directory beside bin_dir and run as a program of its own, so
// the tests see only its exit status, its messages and the files it leaves.
std::string mkdriver() {
  return harness::bin_dir() + "/../tools/mkdriver";
}

// A source of one mode with `colours` entries, each line as given.
std::string source(const std::string &mode_line, int entries, const std::string &extra = "") {
  std::string s = "# test driver\ndriver Test\n" + mode_line + "\n";
  for (int i = 0; i < entries; ++i) s += std::to_string(i) + " 1 2 3\n";
  return s + extra;
}

struct SourceCase {
  const char *what;
  std::string text;
  const char *complaint;  // part of the message, after "source.txt:LINE: "
};

TEST(Mkdriver, RefusesFaultySourcesNamingTheLine) {
  // Declares four colours, so source(good_mode, 4) is complete and a case built on it fails by its
  // extra line alone. With three entries and nothing after them, the shortfall is reported on the
  // last line, 3 + 3 = 6.
  const std::string good_mode = "mode 3 800 600 4 a mode";
  const std::vector<SourceCase> cases = {
      {"no name", "mode 3 800 600 2 m\n0 0 0 0\n1 0 0 0\n", ":3: no driver name"},
      {"named twice", source(good_mode, 4) + "driver Other\n", ":8: the driver is named twice"},
      {"name too long", "driver Abcdefghi\n", ":1: bad driver name"},
      {"slash in the name", "driver a/b\n", ":1: bad driver name"},
      {"level above 63", source(good_mode, 3, "3 0 64 0\n"), ":7: expected a statement"},
      {"entry out of order", source(good_mode, 2, "3 0 0 0\n"), ":6: palette entry 3 out of order"},
      {"entries missing", source(good_mode, 3), ":6: mode 3 has 3 palette entries of 4"},
      {"entry beyond the colours", source(good_mode, 4, "4 0 0 0\n"),
       ":8: palette entry 4 out of order"},
      {"entry before any mode", "driver Test\n0 0 0 0\n", ":2: palette entry before any mode"},
      {"mode without its numbers", "driver Test\nmode 3 800\n", ":2: mode wants"},
      {"mode given twice", source(good_mode, 4, good_mode + "\n"), ":8: mode 3 is given twice"},
      {"description too long", source("mode 3 800 600 4 " + std::string(24, 'x'), 4),
       ":3: mode text is too long"},
      {"stray word", source(good_mode, 4, "colour 1\n"), ":8: expected a statement"},
  };
  for (const SourceCase &c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case: an out.BGI found below can only come from this run.
    harness::TempDir dir;
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // tool starts.
    std::ofstream(dir.file("source.txt")) << c.text;
    harness::RunResult r = harness::run_piped(
        {mkdriver(), dir.file("source.txt"), dir.file("out.BGI")}, dir.path(), "");
    // Ending by a signal fails here too: the tool must exit by itself, with status 1.
    EXPECT_TRUE(r.status.exited && r.status.code == 1) << r.err;
    EXPECT_NE(r.err.find(c.complaint), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.BGI")));
  }
}

TEST(Mkdriver, BuildsWhatTheSourceSays) {
  harness::TempDir dir;
  // The extra blanks before the description and the trailing # note must both be gone from the
  // decoded text, while the blank between its words stays.
  std::ofstream(dir.file("source.txt")) << source("mode 7 640 480 4   four colours  # note", 4);
  harness::RunResult r =
      harness::run_piped({mkdriver(), dir.file("source.txt"), dir.file("out.BGI")}, dir.path(), "");
  ASSERT_TRUE(r.status.exited && r.status.code == 0) << r.err;
  plat::DriverImage d;
  std::string why;
  ASSERT_TRUE(plat::decode_driver(kernel_test::read_bytes(dir.file("out.BGI")), d, why)) << why;
  EXPECT_EQ(d.name, "Test");
  // Stops the test on a wrong count, since modes[0] is read next.
  ASSERT_EQ(d.modes.size(), 1u);
  EXPECT_EQ(d.modes[0].number, 7);
  EXPECT_EQ(d.modes[0].width, 640);
  EXPECT_EQ(d.modes[0].description, "four colours");
  // 6-bit levels widened so that the scale's ends meet: 1 2 3 -> 4 8 12.
  EXPECT_EQ(d.modes[0].palette[3], (plat::Rgb{4, 8, 12}));
  // Nothing but the source and the driver: no temporary file stays.
  size_t files = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u);
}

}  // namespace
