// A click's keys typed into the real explorer: the clicked point becomes the
// centre of the view the keys reach, zoomed by 2, whether the keys come
// while the picture still draws or after it has been drawn.
#include "platform/frame/click.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace {

struct View {
  double x0, y0, sz;
};

// The view of the last menu shown before the last picture.
bool last_view(const std::string &out, View *v) {
  size_t at = out.rfind("Upper left corner at (");
  if (at == std::string::npos) return false;
  return std::sscanf(out.c_str() + at, "Upper left corner at (%lf,%lf).\nSize of the window is %lf.",
                     &v->x0, &v->y0, &v->sz) == 3;
}

// The point of the plane that frame pixel (x, y) shows.
void point(const View &v, int x, int y, double *re, double *im) {
  *re = v.x0 + (x - 1) * v.sz / 600;
  *im = v.y0 - (y - 1) * v.sz / 600;
}

struct Click {
  int x, y;
  plat::ClickZoom zoom;
};

struct Case {
  const char *name;
  std::vector<Click> clicks;
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

class Clicks : public testing::TestWithParam<Case> {};

constexpr auto in = plat::ClickZoom::in;
constexpr auto out = plat::ClickZoom::out;

// The program's state after "6" and every click before the last, through a
// pipe with the keys seen only after each picture (SVGA_KEYS=after) or
// stopping each picture at its first point.
std::string run(const std::string &input, bool keys_after, int *status) {
  harness::TempDir dir;
  dir.copy_driver();
  harness::Env env = {{"SVGA_SNAPSHOT", dir.file("shot.png")}, {"FRACTALS_THREADS", "2"}};
  if (keys_after) env.push_back({"SVGA_KEYS", "after"});
  harness::RunResult r = harness::run_piped({harness::program("orbex")}, dir.path(), input, env);
  *status = r.status.exited ? r.status.code : -1;
  EXPECT_TRUE(harness::read_png(dir.file("shot.png")).ok) << "the last picture was not drawn";
  return r.out;
}

TEST_P(Clicks, CentreTheClickedPointAndZoomByTwo) {
  for (bool keys_after : {true, false}) {
    SCOPED_TRACE(keys_after ? "keys after each picture" : "keys stopping each picture");
    std::string input = "6";
    View view{-2, 2, 4};
    int status = -1;
    for (const Click &c : GetParam().clicks) {
      double re, im;
      point(view, c.x, c.y, &re, &im);
      input += plat::click_keys(c.x, c.y, c.zoom, true);
      std::string shown = run(input, keys_after, &status);
      EXPECT_EQ(status, 0);
      View next{};
      ASSERT_TRUE(last_view(shown, &next)) << shown;
      EXPECT_NEAR(next.sz, c.zoom == in ? view.sz / 2 : view.sz * 2, 1e-6);
      // Half a pixel: a click taken one pixel off would show.
      double pixel = view.sz / 600 / 2;
      EXPECT_NEAR(next.x0 + next.sz / 2, re, pixel) << "click at " << c.x << "," << c.y;
      EXPECT_NEAR(next.y0 - next.sz / 2, im, pixel) << "click at " << c.x << "," << c.y;
      view = next;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Views, Clicks,
    testing::Values(Case{"Centre", {{301, 301, in}}}, Case{"UpperLeft", {{1, 0, in}}},
                    Case{"LowerRight", {{600, 599, in}}}, Case{"OffCentre", {{123, 456, in}}},
                    Case{"OutAboutAPoint", {{450, 200, out}}},
                    Case{"InTwiceThenOut", {{220, 300, in}, {500, 80, in}, {10, 590, out}}}),
    [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The picture a click on the default view leads to, kept as a golden image:
// the page's click is checked against the same file, so a click there and
// the same keys here give one picture.
TEST(ClickKeys, LeadToTheGoldenPicture) {
  harness::TempDir dir;
  dir.copy_driver();
  harness::RunResult r =
      harness::run_piped({harness::program("orbex")}, dir.path(), "6" + plat::click_keys(180, 300, in, true),
                         {{"SVGA_SNAPSHOT", dir.file("shot.png")}, {"SVGA_KEYS", "after"}});
  EXPECT_TRUE(r.status.exited);
  harness::IndexedImage got = harness::read_png(dir.file("shot.png"));
  harness::IndexedImage want =
      harness::read_png(std::string(FRACTALS_SOURCE_DIR) + "/tests/orbex/golden/clicked.png");
  ASSERT_TRUE(got.ok);
  ASSERT_TRUE(want.ok);
  EXPECT_EQ(got.pixels, want.pixels);
}

TEST(ClickKeys, OnlyThePictureTakesClicks) {
  for (auto [x, y] : {std::pair{-1, 10}, {601, 10}, {799, 300}, {10, -1}, {10, 600}})
    EXPECT_EQ(plat::click_keys(x, y, in, true), "") << x << "," << y;
}

TEST(ClickKeys, TheMenuNeedsNoKeyToLeaveThePicture) {
  // The point a quarter of the way in stays the corner's distance away: no shift.
  EXPECT_EQ(plat::click_keys(151, 151, in, false), "22\n6");
  EXPECT_EQ(plat::click_keys(151, 151, in, true), "  22\n6");
}

}  // namespace
