// SVGA_KEYS=after: a script's answers sent ahead through a pipe wait until
// each picture is whole, while a key typed at the terminal still stops one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace {

// Ten views, each reached from the one before by its menu commands: zooms
// both ways, shifts in each kind of unit, the precision up and down.
const std::vector<std::string> steps = {
    "", "22\n", "311\n", "12\n", "52\n", "41-1\n", "23\n", "51\n", "33-100\n", "11.5\n",
};

std::string snapshot(const harness::TempDir &dir, int n) {
  return dir.file("p" + std::to_string(n) + ".png");
}

harness::RunResult orbex(const harness::TempDir &dir, const std::string &input,
                         harness::Env env = {}) {
  env.emplace_back("SVGA_DISPLAY", "none");
  env.emplace_back("SVGA_SNAPSHOT", dir.file("p%d.png"));
  return harness::run_piped({harness::program("orbex")}, dir.path(), input, env, 60000);
}

// Each view drawn alone: the input ends at the closing prompt, so nothing
// can stop it, and the picture left open is written at the end.
std::vector<harness::IndexedImage> one_by_one() {
  std::vector<harness::IndexedImage> out;
  std::string menu_so_far;
  for (const std::string &step : steps) {
    menu_so_far += step;
    harness::TempDir dir;
    dir.copy_driver();
    auto r = orbex(dir, menu_so_far + "6");
    EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.err;
    out.push_back(harness::read_png(snapshot(dir, 1)));
    EXPECT_TRUE(out.back().ok);
  }
  return out;
}

// The whole batch in one pipe, no pauses: draw, a key for the closing
// prompt, the next view's commands.
std::string batch() {
  std::string in;
  for (const std::string &step : steps) in += step + "6x";
  return in + "7";
}

int same_pictures(const harness::TempDir &dir, const std::vector<harness::IndexedImage> &want) {
  int same = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    auto got = harness::read_png(snapshot(dir, static_cast<int>(i + 1)));
    same += got.ok && got.pixels == want[i].pixels && got.palette == want[i].palette;
  }
  return same;
}

TEST(KeysAfter, TenPicturesTypedAheadAreEachWhole) {
  const auto want = one_by_one();
  // The views differ, so that a picture cannot pass for its neighbour.
  for (size_t i = 1; i < want.size(); ++i) EXPECT_NE(want[i].pixels, want[i - 1].pixels) << i;

  harness::TempDir dir;
  dir.copy_driver();
  auto r = orbex(dir, batch(), {{"SVGA_KEYS", "after"}});
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(same_pictures(dir, want), 10);
  EXPECT_NE(r.out.find("Thanks for using Plexiscope."), std::string::npos) << "the script lost its step";
}

// Without it every byte is a key, as the programs define: the key meant for
// the closing prompt stops each picture after its first point.
TEST(KeysAfter, WithoutItTheScriptStopsEveryPicture) {
  const auto want = one_by_one();
  for (const char *value : {"", "before", "AFTER"}) {
    SCOPED_TRACE(std::string("SVGA_KEYS=") + value);
    harness::TempDir dir;
    dir.copy_driver();
    auto r = orbex(dir, batch(), {{"SVGA_KEYS", value}});
    EXPECT_TRUE(r.status.exited && r.status.code == 0);
    EXPECT_EQ(same_pictures(dir, want), 0);
    // A word it does not know is said once, and changes nothing.
    if (*value != '\0') {
      EXPECT_EQ(r.err, std::string("SVGA_KEYS=") + value +
                           ": unknown (the one choice is after); keys from a pipe stop a picture "
                           "as always\n");
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// At a terminal a key stops a picture with it as without it.
TEST(KeysAfter, AKeyAtTheTerminalStillStopsThePicture) {
  harness::TempDir dir;
  dir.copy_driver();
  // A view wholly inside the set at the highest precision, on one thread:
  // far longer than the test waits.
  harness::PtySession s({harness::program("orbex")}, dir.path(),
                        {{"SVGA_KEYS", "after"},
                         {"FRACTALS_THREADS", "1"},
                         {"SVGA_SNAPSHOT", dir.file("p%d.png")}});
  ASSERT_TRUE(s.wait_for("Select a number: "));
  for (const char *keys : {"2", "8\r", "3", "1", "1.5\r", "4", "1", "-1.75\r", "5", "127\r"}) {
    s.type(keys);
    s.drain(50);
  }
  ASSERT_TRUE(s.wait_for("Precision constant is 127.")) << s.output();
  ASSERT_TRUE(s.wait_for("Select a number: "));
  s.type("6");
  s.drain(300);
  s.type(" ");
  s.drain(100);
  s.type(" ");
  ASSERT_TRUE(s.wait_for("Select a number: ", 5000)) << "the key did not stop the picture";
  s.type("7");
  auto st = s.wait_exit();
  EXPECT_TRUE(st.exited && st.code == 0);
  auto snap = harness::read_png(dir.file("p1.png"));
  ASSERT_TRUE(snap.ok);
  EXPECT_NE(snap.at(601, 599), 15) << "the picture was not stopped";
}

}  // namespace
