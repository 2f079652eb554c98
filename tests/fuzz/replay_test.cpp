// Every kept fuzz input, seeds and the inputs that once found a fault, run
// again through the check its target makes, in the ordinary builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/checks.h"

namespace fuzz {
// Test names and messages show the check by its name.
void PrintTo(const Check &check, std::ostream *out) {
  *out << check.name;
}
}  // namespace fuzz

namespace {

namespace fs = std::filesystem;

// The braces pick the vector's iterator-range constructor, so the bytes are taken unchanged to the
// end of the file.
std::vector<uint8_t> read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder that does not exist gives an empty list, not an exception; subfolders are not entered.
std::vector<fs::path> files_in(const fs::path &dir) {
  std::vector<fs::path> out;
  if (fs::is_directory(dir))
    for (const auto &e : fs::directory_iterator(dir))
      if (e.is_regular_file() && e.path().filename() != "README") out.push_back(e.path());
  // Directory iteration has no set order; sorting keeps runs and their reports in the same order.
  std::sort(out.begin(), out.end());
  return out;
}

void replay(const fuzz::Check &check, const std::vector<fs::path> &files) {
  for (const fs::path &f : files) {
    const std::vector<uint8_t> bytes = read_file(f);
    // EXPECT, not ASSERT: a failing input is reported with its path and the rest still run.
    EXPECT_EQ(check.run(fuzz::Bytes(bytes.data(), bytes.size())), "") << f;
  }
}

class Replay : public testing::TestWithParam<fuzz::Check> {
 protected:
  // For the check named "driver", kind "corpus" gives fuzz/corpus/driver under the source tree.
  fs::path folder(const char *kind) const {
    return fs::path(FRACTALS_SOURCE_DIR) / "fuzz" / kind / GetParam().name;
  }
};

TEST_P(Replay, SeedsHoldEveryInvariant) {
  const std::vector<fs::path> seeds = files_in(folder("corpus"));
  // Without this, a missing or misnamed folder would pass with nothing replayed.
  EXPECT_FALSE(seeds.empty()) << "no seeds in " << folder("corpus");
  replay(GetParam(), seeds);
}

TEST_P(Replay, InputsThatOnceFailedHoldNow) {
  // An empty list is fine here: a check may have no regressions yet.
  replay(GetParam(), files_in(folder("regressions")));
}

// The name becomes part of the test's name, so gtest needs it unique and made of letters, digits
// or underscores.
std::string check_name(const testing::TestParamInfo<fuzz::Check> &p) {
  return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, testing::ValuesIn(fuzz::all_checks()), check_name);

TEST(ReplayDriver, TheShippedDriverHoldsEveryInvariant) {
  // The input here comes from the build's output folder, not from the kept files.
  for (const fuzz::Check &c : fuzz::all_checks())
    if (std::string(c.name) == "driver") replay(c, {fs::path(FRACTALS_BIN_DIR) / "Svga256.BGI"});
}

}  // namespace
