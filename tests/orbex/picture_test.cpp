// Whole pictures drawn by the program, its menu driven through a pipe that
// ends right after "6": the picture runs to the end, the closing prompt meets
// the end of the input, and the snapshot keeps what the screen showed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/harness/harness.h"
#include "tests/orbex/reference.h"

namespace {

harness::IndexedImage picture(const std::string &input, harness::RunResult *run = nullptr) {
  harness::TempDir dir;
  dir.copy_driver();
  harness::RunResult r = harness::run_piped({harness::program("orbex")}, dir.path(), input,
                                            {{"SVGA_SNAPSHOT", dir.file("shot.png")}});
  EXPECT_TRUE(r.status.exited);
  EXPECT_EQ(r.status.code, 0);
  if (run) *run = r;
  return harness::read_png(dir.file("shot.png"));
}

// The default picture, kept as a golden image made once by the renderer and
// checked then against every pixel the reference gives.
TEST(Golden, DefaultPictureMatchesPixelForPixel) {
  harness::IndexedImage got = picture("6");
  harness::IndexedImage want =
      harness::read_png(std::string(FRACTALS_SOURCE_DIR) + "/tests/orbex/golden/default.png");
  ASSERT_TRUE(got.ok);
  ASSERT_TRUE(want.ok);
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  ref::Screen golden(want.pixels.begin(), want.pixels.end());
  ref::expect_screen(got.pixels.data(), golden,
                     harness::bin_dir() + "/orbex_golden_default.diff.ppm");
  // The prompt is compared too, letter by letter as the font draws it.
  int prompt_wrong = 0;
  for (int y = 0; y < ref::height; ++y)
    for (int x = 0; x < ref::width; ++x)
      if (ref::in_prompt(x, y)) prompt_wrong += got.at(x, y) != want.at(x, y);
  EXPECT_EQ(prompt_wrong, 0);
  ref::expect_screen(want.pixels.data(), ref::picture({-2, 2, 4, 256}));
  ref::expect_prompt(want.pixels.data());
}

// Views set through the menu: the picture is that of the view that the
// arithmetic of the commands gives.
struct Case {
  const char *name;
  std::string input;  // keys and number lines, as the pipe delivers them
  ref::View view;
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

class Menu : public testing::TestWithParam<Case> {};

// The window size after zooming in by 3, and a corner moved by pixels of it,
// as the commands form them: product, then quotient, then sum.
const double third = static_cast<double>((extended)4.0 / 3.0f);
double by_pixels(double corner, float pixels) {
  return static_cast<double>((static_cast<extended>(pixels) * third) / 600 + corner);
}

TEST_P(Menu, DrawsTheViewItSet) {
  harness::IndexedImage got = picture(GetParam().input + "6");
  ASSERT_TRUE(got.ok);
  ASSERT_EQ(got.width, ref::width);
  ASSERT_EQ(got.height, ref::height);
  ref::expect_screen(got.pixels.data(), ref::picture(GetParam().view),
                     harness::bin_dir() + "/orbex_menu_" + GetParam().name + ".diff.ppm");
  ref::expect_prompt(got.pixels.data());
}

INSTANTIATE_TEST_SUITE_P(
    Views, Menu,
    testing::Values(
        // Zoom in by 4, then half a screen right and a quarter screen down.
        Case{"quarter", "24\n320.5\n42-.25\n", {-1.5, 1.75, 1.0, 256}},
        Case{"precision2", "52\n", {-2, 2, 4, 512}},
        // 0.1 reaches the corner as the float nearest to it.
        Case{"tenth", "310.1\n", {-1.899999998509883880615234375, 2, 4, 256}},
        Case{"precision0", "50\n", {-2, 2, 4, 0}},
        // A single-precision factor and a pixel shift, each rounded as typed.
        Case{"pixels", "23\n3354\n4330\n", {by_pixels(-2, 54), by_pixels(2, 30), third, 256}},
        Case{"seahorse",
             "240\n311.2\n41-1.8\n53\n",
             {static_cast<double>((extended)-2.0 + 1.2f), static_cast<double>((extended)2.0 + -1.8f),
              static_cast<double>((extended)4.0 / 40.0f), 768}},
        Case{"negative", "1-1\n", {-2, 2, -4, 256}}),
    [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Repeat, SecondPictureIsDrawnAfreshFromTheSameView) {
  // Zoom in by 2; draw, stopped at once by x and closed by y; draw again.
  harness::RunResult run;
  harness::IndexedImage second = picture("22\n6xy6", &run);
  EXPECT_EQ(run.out.find("BGI Error"), std::string::npos) << "the driver loads again";
  EXPECT_EQ(count(run.out, "Size of the window is 2.000000."), 2u);
  ASSERT_TRUE(second.ok);
  ref::expect_screen(second.pixels.data(), ref::picture({-2, 2, 2, 256}));
}

}  // namespace
