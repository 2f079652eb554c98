// The driver table and detection. Each scenario runs in a child process of
// its own so that it starts from an empty table: nothing in this file
// registers a driver in the test process itself.
#include <string>
#include <vector>

#include "platform/kernel/current.h"
#include "platform/kernel/errors.h"
#include "platform/graphics.h"
#include "tests/platform/kernel/fixture.h"

namespace {

using kernel_test::built_driver;
using kernel_test::in_child;
using kernel_test::InTempDir;
using plat::GraphError;

constexpr int table_full = static_cast<int>(GraphError::table_full);
constexpr int not_detected = static_cast<int>(GraphError::not_detected);

// Which routines ran, in order, by their answer's tag.
std::vector<int> asked;
int16_t absent() {
  return asked.push_back(-1), -1;
}
int16_t mode3() {
  return asked.push_back(3), 3;
}
int16_t mode5() {
  return asked.push_back(5), 5;
}
int16_t mode0() {
  return asked.push_back(0), 0;
}

// A driver file for `name`: the built driver renamed, its mode 3 also
// offered as modes 0 and 5.
void provide(const harness::TempDir &dir, const std::string &name) {
  plat::DriverImage d = built_driver();
  d.name = name;
  for (uint16_t n : {0, 5}) {
    plat::DriverMode m = d.modes[0];
    m.number = n;
    d.modes.push_back(m);
  }
  kernel_test::write_bytes(dir.file(name + ".BGI"), plat::encode_driver(d));
}

std::vector<int> detect(int16_t gd = 0, int16_t gm = -7) {
  initgraph(&gd, &gm, "");
  std::vector<int> out = {gd, gm, graphstatus()};
  closegraph();
  return out;
}

TEST(DriverTable, RegisteringANameAgainOnlyRenewsItsRoutine) {
  InTempDir here;
  provide(here.dir(), "First");
  std::vector<int> seen = in_child([] {
    std::vector<int> out;
    out.push_back(installuserdriver("First", absent));
    out.push_back(installuserdriver("Second", absent));
    out.push_back(installuserdriver("FIRST", mode3));
    out.push_back(installuserdriver("first", mode5));
    for (int v : detect()) out.push_back(v);
    for (int v : asked) out.push_back(v);
    return out;
  });
  // Numbers from 1 in order of registration; the last routine given to
  // "First" is the one asked, and it answers first.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 1, 1, /*gd gm status*/ 1, 5, 0, /*asked*/ 5}));
}

TEST(DriverTable, HoldsTenDriversAndRefusesMore) {
  std::vector<int> seen = in_child([] {
    std::vector<int> out;
    for (int i = 0; i < 11; ++i)
      out.push_back(installuserdriver(("D" + std::to_string(i)).c_str(), absent));
    out.push_back(graphstatus());
    // A full table still renews what it holds.
    out.push_back(installuserdriver("d4", mode3));
    out.push_back(graphstatus());
    return out;
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, table_full, table_full, 5, 0}));
}

TEST(DriverTable, RefusesNamesThatCannotNameAFile) {
  std::vector<int> seen = in_child([] {
    std::vector<int> out;
    for (const char *bad : {"", "Svga256XY", "../x", "a/b", "..", "a.b", "a b", "\xc3\xa4"})
      out.push_back(installuserdriver(bad, mode3));
    out.push_back(installuserdriver(nullptr, mode3));
    // Nothing was taken: the first good name is number 1.
    out.push_back(installuserdriver("Good_1-x", mode3));
    return out;
  });
  std::vector<int> want(9, table_full);
  want.push_back(1);
  EXPECT_EQ(seen, want);
}

TEST(Detection, AsksInOrderOfRegistrationUntilOneAnswers) {
  InTempDir here;
  provide(here.dir(), "Two");
  std::vector<int> seen = in_child([] {
    installuserdriver("One", absent);
    installuserdriver("Nil", nullptr);
    installuserdriver("Two", mode3);
    installuserdriver("Three", mode0);
    std::vector<int> out = detect();
    for (int v : asked) out.push_back(v);
    return out;
  });
  // "One" says its hardware is absent, "Nil" has no routine, "Two" answers 3;
  // "Three" is never asked.
  EXPECT_EQ(seen, (std::vector<int>{3, 3, 0, -1, 3}));
}

TEST(Detection, ModeZeroIsAnAnswer) {
  InTempDir here;
  provide(here.dir(), "Zero");
  std::vector<int> seen = in_child([] {
    installuserdriver("Zero", mode0);
    return detect();
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 0, 0}));
}

TEST(Detection, NoAnswerMeansNotDetected) {
  std::vector<int> seen = in_child([] {
    std::vector<int> out = detect();  // empty table
    installuserdriver("One", absent);
    installuserdriver("Nil", nullptr);
    for (int v : detect(0, 42)) out.push_back(v);
    out.push_back(plat::graphics_open());
    return out;
  });
  // The mode is left as it was when nothing was detected.
  EXPECT_EQ(seen,
            (std::vector<int>{not_detected, -7, not_detected, not_detected, 42, not_detected, 0}));
}

TEST(Detection, ADriverNumberChoosesThatDriverAndTheModeGiven) {
  InTempDir here;
  provide(here.dir(), "Two");
  std::vector<int> seen = in_child([] {
    installuserdriver("One", mode3);
    installuserdriver("Two", absent);
    std::vector<int> out;
    for (int v : detect(2, 5)) out.push_back(v);   // not asked, loaded as told
    for (int v : detect(2, 4)) out.push_back(v);   // no mode 4
    for (int v : detect(3, 3)) out.push_back(v);   // not registered
    for (int v : detect(-4, 3)) out.push_back(v);  // not a driver number
    out.push_back(static_cast<int>(asked.size()));
    return out;
  });
  const int invalid_mode = static_cast<int>(GraphError::invalid_mode);
  EXPECT_EQ(seen, (std::vector<int>{2, 5, 0, invalid_mode, 4, invalid_mode, not_detected, 3,
                                    not_detected, not_detected, 3, not_detected, 0}));
}

TEST(Detection, MissingArgumentsStartNothing) {
  std::vector<int> seen = in_child([] {
    installuserdriver("One", mode3);
    int16_t gm = 0, gd = 0;
    initgraph(nullptr, &gm, "");
    std::vector<int> out = {graphstatus()};
    initgraph(&gd, nullptr, "");
    out.push_back(graphstatus());
    out.push_back(gd);
    out.push_back(plat::graphics_open());
    return out;
  });
  EXPECT_EQ(seen, (std::vector<int>{not_detected, not_detected, 0, 0}));
}

}  // namespace
