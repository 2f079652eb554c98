// The renderer on the headless screen, each picture drawn in a child process:
// its keys come from a pipe that ends after them, so a complete picture runs
// to the closing prompt, whose wait then meets the end of the input and ends
// the child as the console does. The screen is saved on the way out.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>

#include "orbex/draw.h"
#include "platform/console/core.h"
#include "platform/frame/frame.h"
#include "platform/kernel/current.h"
#include "svga/svga.h"
#include "tests/harness/harness.h"
#include "tests/orbex/reference.h"

namespace {

std::string saved_screen;  // where the child leaves its screen at exit

void save_screen() {
  std::ofstream out(saved_screen, std::ios::binary);
  out.write(reinterpret_cast<const char *>(plat::current_frame().pixels), ref::width * ref::height);
}

struct Outcome {
  int status = -1;         // exit status of the child, -1 if it did not exit
  bool returned = false;   // draw came back (rather than the input ending in it)
  bool open_after = true;  // graphics still open after draw came back
  ref::Screen screen;
};

Outcome run_draw(const ref::View &v, const std::string &keys) {
  harness::TempDir dir;
  dir.copy_driver();
  saved_screen = dir.file("screen");
  std::string returned = dir.file("returned");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(101);
    int p[2];
    if (pipe(p) != 0) _exit(102);
    if (write(p[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) _exit(103);
    close(p[1]);
    int out = open("/dev/null", O_WRONLY);
    plat::con::open(p[0], out);
    std::atexit(save_screen);
    initsvga();
    draw(v.x0, v.y0, v.sz, v.r);
    std::ofstream(returned) << (plat::graphics_open() ? "open" : "closed");
    std::exit(0);
  }
  Outcome o;
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) o.status = WEXITSTATUS(st);
  std::ifstream r(returned);
  std::string state;
  o.returned = static_cast<bool>(r >> state);
  o.open_after = state != "closed";
  std::ifstream in(saved_screen, std::ios::binary);
  o.screen.assign(std::istreambuf_iterator<char>(in), {});
  return o;
}

uint8_t at(const Outcome &o, int x, int y) {
  return o.screen[y * ref::width + x];
}

const ref::View default_view{-2.0, 2.0, 4.0, 256};

// Complete pictures: every pixel as the second evaluation has it, the
// prompt in its place, and the wait after it reached.
struct Case {
  const char *name;
  ref::View view;
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

class Complete : public testing::TestWithParam<Case> {};

TEST_P(Complete, MatchesTheReferenceEverywhere) {
  const ref::View &v = GetParam().view;
  Outcome o = run_draw(v, "");
  EXPECT_EQ(o.status, plat::con::eof_status);
  EXPECT_FALSE(o.returned) << "the closing prompt should have waited for a key";
  ASSERT_EQ(o.screen.size(), size_t(ref::width * ref::height));
  ref::expect_screen(o.screen.data(), ref::picture(v),
                     harness::bin_dir() + "/orbex_renderer_" + GetParam().name + ".diff.ppm");
  ref::expect_prompt(o.screen.data());
}

INSTANTIATE_TEST_SUITE_P(
    Views, Complete,
    testing::Values(
        Case{"default", default_view},
        // No step at all: black square, no marker.
        Case{"r0", {-2, 2, 4, 0}}, Case{"r1", {-2, 2, 4, 1}}, Case{"rnegative", {-2, 2, 4, -256}},
        // Colour i / 2: early escapes black, yet with markers.
        Case{"r512", {-2, 2, 4, 512}},
        // Colours beyond 255 keep their low 8 bits.
        Case{"r300", {-1.0, 0.5, 1.0, 300}},
        // A divisor of 0 counts as 1.
        Case{"r100", {-2, 2, 4, 100}},
        // One point everywhere: it escapes at once.
        Case{"sz0", {-2, 2, 0, 256}},
        // s = 4 + 2^-50, the double just above 4: its root,
        // rounded to double, would be 2 and miss the escape.
        Case{"justabove4", {2, 0x1p-25, 0, 256}},
        // A half turn: real part falling to the right.
        Case{"sznegative", {0.5, -1.25, -2.5, 256}},
        // Near the boundary, where points take many steps.
        Case{"seahorse", {-0.8, 0.2, 0.1, 512}},
        Case{"deep", {-0.7436447860, 0.1318252536, 0.00029336, 1024}},
        // s overflows a double at the first step: it escapes.
        Case{"huge", {-1e300, 1e300, 2e300, 256}},
        // m and n themselves leave the range of a double.
        Case{"overflowing",
             {std::numeric_limits<double>::max() / 2, 0, std::numeric_limits<double>::max(), 256}}),
    [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The pixels the default picture is known by, named one by one so that a
// fault in the reference cannot hide one in the renderer.
TEST(DefaultPicture, KnownPixels) {
  Outcome o = run_draw(default_view, "");
  ASSERT_EQ(o.screen.size(), size_t(ref::width * ref::height));
  EXPECT_EQ(at(o, 1, 1), 1) << "c = -2 + 2i escapes at the first step";
  EXPECT_EQ(at(o, 2, 1), 1) << "its marker is covered by the next point";
  EXPECT_EQ(at(o, 301, 1), 2) << "c = 2i: s = 4 exactly is no escape";
  EXPECT_EQ(at(o, 1, 301), 0) << "c = -2 stays on the circle";
  EXPECT_EQ(at(o, 301, 301), 0) << "c = 0";
  EXPECT_EQ(at(o, 600, 0), 15) << "top of the divider";
  for (int y = 1; y < 600; ++y) {
    EXPECT_EQ(at(o, 601, y), 15) << "marker of the last point, row " << y;
    EXPECT_EQ(at(o, 0, y), 0) << "column 0, row " << y;
  }
  for (int x = 0; x < 602; ++x) {
    if (x != 600) {
      EXPECT_EQ(at(o, x, 0), 0) << "row 0, column " << x;
    }
  }
}

// Stops: the point under way is finished, the rest stays black, and the
// closing prompt takes the next code.
struct Stop {
  const char *name;
  std::string keys;
  bool returns;  // a second code was there for the closing prompt
};

void PrintTo(const Stop &c, std::ostream *os) {
  *os << c.name;
}

class Stopped : public testing::TestWithParam<Stop> {};

TEST_P(Stopped, AfterTheFirstPoint) {
  Outcome o = run_draw(default_view, GetParam().keys);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.returned, GetParam().returns);
  if (o.returned) {
    EXPECT_FALSE(o.open_after) << "draw returns with graphics closed";
  }
  ASSERT_EQ(o.screen.size(), size_t(ref::width * ref::height));
  ref::expect_screen(o.screen.data(), ref::picture(default_view, 1));
  EXPECT_EQ(at(o, 2, 1), 15) << "the first point's marker stays";
  EXPECT_EQ(at(o, 600, 599), 15) << "the divider stays below the current row";
  ref::expect_prompt(o.screen.data());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Stopped,
    testing::Values(Stop{"KeyWaitingThenEnd", "x", false}, Stop{"TwoKeys", "xy", true},
                    // A cursor key's two codes: the 0 stops, the scan code answers.
                    Stop{"TwoCodeKey", std::string("\0H", 2), true}),
    [](const testing::TestParamInfo<Stop> &i) { return std::string(i.param.name); });

}  // namespace
