// What the filigran tests hold the program to: a second evaluation of the
// picture, written apart from the program's own loop (it tests s > 4.0 where
// the program takes a root, and colours by the rule as stated for the two
// shell answers rather than by the program's divisions), and a way to run
// the built program on a set of answers and read back its picture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "platform/xmath.h"
#include "tests/harness/harness.h"

namespace julia {

constexpr int side = 600;

// The iteration at which the point of column `col`, row `row` escapes, or 0
// when it stays within radius 2 for all of its `repeats` - 1 steps.
inline int escape_step(double m, double n, int repeats, int col, int row) {
  // Every store into a double is written out, so that the rounding points
  // stand where the arithmetic puts them and nowhere else.
  double re = static_cast<double>(static_cast<extended>(col) / 150.0 - 2.0);
  double im = static_cast<double>(2.0 - static_cast<extended>(row) / 150.0);
  for (int step = 1; step < repeats; ++step) {
    extended re2 = static_cast<extended>(re) * re;
    extended im2 = static_cast<extended>(im) * im;
    double next_re = static_cast<double>((re2 - im2) + m);
    double next_im = static_cast<double>(static_cast<extended>(2.0) * re * im + n);
    re = next_re;
    im = next_im;
    double s =
        static_cast<double>(static_cast<extended>(re) * re + static_cast<extended>(im) * im);
    if (s > 4.0) return step;
  }
  return 0;
}

// The colour of an escape at `step` for repeats 256 * k: step / k, and black
// before step repeats / 16 when the shell is skipped.
inline uint8_t colour(int step, int repeats, bool skip_shell) {
  if (step == 0) return 0;
  int k = repeats / 256;
  if (skip_shell && step < repeats / 16) return 0;
  return static_cast<uint8_t>(step / k);
}

// The square as this evaluation sees it, [row][column], for the shell answers
// 0 and 1 and repeats already a multiple of 256.
inline std::vector<uint8_t> square(double m, double n, int repeats, bool skip_shell) {
  std::vector<uint8_t> px(static_cast<size_t>(side) * side);
  for (int row = 0; row < side; ++row)
    for (int col = 0; col < side; ++col)
      px[static_cast<size_t>(row) * side + col] =
          colour(escape_step(m, n, repeats, col, row), repeats, skip_shell);
  return px;
}

// Names the cases of a table by their `name` field.
struct ByName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case> &c) const {
    return c.param.name;
  }
};

// The answers to the four questions, one a line, as typed.
struct Answers {
  std::string m, n, repeats, shell;
  std::string lines() const { return m + "\n" + n + "\n" + repeats + "\n" + shell + "\n"; }
  friend void PrintTo(const Answers &a, std::ostream *os) {
    *os << "m=" << a.m << " n=" << a.n << " repeats=" << a.repeats << " shell=" << a.shell;
  }
};

// Runs filigran through a pipe with `input`, in a directory of its own that
// holds the driver, and reads back the picture it left. `status` gets how it
// ended; the image is not ok when no picture was written.
inline harness::IndexedImage run_for_picture(const std::string &input,
                                             harness::ExitStatus *status = nullptr,
                                             std::string *out = nullptr) {
  harness::TempDir dir;
  dir.copy_driver();
  std::string snap = dir.file("picture.png");
  harness::RunResult res = harness::run_piped({harness::program("filigran")}, dir.path(), input,
                                              {{"SVGA_SNAPSHOT", snap}});
  if (status != nullptr) *status = res.status;
  if (out != nullptr) *out = res.out;
  return harness::read_png(snap);
}

// The answers, then a key for the wait at the end; the run must end with 0.
inline harness::IndexedImage draw(const Answers &ans) {
  harness::ExitStatus st;
  harness::IndexedImage img = run_for_picture(ans.lines() + "k", &st);
  EXPECT_TRUE(st.exited && st.code == 0 && !st.timed_out)
      << "m=" << ans.m << " n=" << ans.n << " repeats=" << ans.repeats << " shell=" << ans.shell
      << ": exited " << st.exited << " code " << st.code << " signal " << st.signal;
  EXPECT_TRUE(img.ok) << "no picture written";
  EXPECT_EQ(img.width, 800);
  EXPECT_EQ(img.height, 600);
  return img;
}

// Where a picture differs from the square as expected (plotted one column
// right and one row down, its last row below the screen) or has anything
// drawn outside it: the count, and the first place in `first`.
inline int differences(const harness::IndexedImage &img, const std::vector<uint8_t> &sq,
                       std::string *first) {
  int count = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      bool inside = x >= 1 && x <= side && y >= 1 && y <= side;
      uint8_t want = inside ? sq[static_cast<size_t>(y - 1) * side + (x - 1)] : 0;
      if (img.at(x, y) != want) {
        if (count == 0 && first != nullptr)
          *first = "screen (" + std::to_string(x) + ", " + std::to_string(y) +
                   "): " + std::to_string(img.at(x, y)) + " instead of " + std::to_string(want);
        ++count;
      }
    }
  return count;
}

// Whether `img` is this evaluation's picture of c = m + ni, with nothing
// drawn outside the square; the first difference tells where it is not.
inline testing::AssertionResult is_picture(const harness::IndexedImage &img, double m, double n,
                                           int repeats, bool skip_shell) {
  if (!img.ok) return testing::AssertionFailure() << "no picture";
  std::string first;
  int count = differences(img, square(m, n, repeats, skip_shell), &first);
  if (count == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << count << " pixels differ, first at " << first;
}

// The same for c as typed.
inline testing::AssertionResult is_picture(const harness::IndexedImage &img, const Answers &ans,
                                           int repeats, bool skip_shell) {
  return is_picture(img, std::strtod(ans.m.c_str(), nullptr), std::strtod(ans.n.c_str(), nullptr),
                    repeats, skip_shell);
}

}  // namespace julia
