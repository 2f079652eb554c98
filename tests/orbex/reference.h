// A second evaluation of the explorer's picture, written apart from the
// renderer so that the two check each other: stored values are forced
// through volatile doubles, and the escape test compares the squared radius
// with 4 instead of taking a root. Also the checks of the closing prompt and
// of whole screens that the renderer's tests and the program's tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/xmath.h"

namespace ref {

constexpr int width = 800, height = 600;
using Screen = std::vector<uint8_t>;  // width * height, row-major

struct View {
  double x0, y0, sz;
  int16_t r;
};

// The step at which c escapes, or 0 when it never does within r - 1 steps.
inline int step(double m, double n, int r) {
  volatile double a = 0, b = 0;
  for (int i = 1; i < r; ++i) {
    extended old_a = a, old_b = b;
    volatile double next_a = (old_a * old_a - old_b * old_b) + m;
    b = ((extended)2.0 * old_a * old_b) + n;
    a = next_a;
    extended na = a, nb = b;
    volatile double s = na * na + nb * nb;
    if (s > 4.0) return i;
  }
  return 0;
}

// The screen after the first `count` points of the view are drawn (all of
// them by default), without the closing prompt.
inline Screen picture(const View &v, int count = 600 * 600) {
  Screen s(width * height, 0);
  auto put = [&s](int x, int y, int colour) {
    if (x >= 0 && x < width && y >= 0 && y < height)
      s[y * width + x] = static_cast<uint8_t>(colour);
  };
  for (int y = 0; y <= 600; ++y) put(600, y, 15);
  int divisor = v.r / 256 == 0 ? 1 : v.r / 256;
  for (int k = 0; k < count; ++k) {
    int x = k % 600, y = k / 600;
    volatile double m = (static_cast<extended>(x) * v.sz) / 600 + v.x0;
    volatile double n = (static_cast<extended>(y) * -v.sz) / 600 + v.y0;
    int i = step(m, n, v.r);
    put(x + 1, y + 1, i == 0 ? 0 : i / divisor);
    if (i != 0) put(x + 2, y + 1, 15);
  }
  return s;
}

// The two lines of the closing prompt: text, top-left corner.
struct Line {
  const char *text;
  int x, y;
};
constexpr Line prompt[] = {{"Press any key to", 620, 0}, {"continue...", 602, 10}};

inline bool in_prompt(int x, int y) {
  for (const Line &l : prompt) {
    int len = static_cast<int>(std::string(l.text).size());
    if (x >= l.x && x < l.x + 8 * len && y >= l.y && y < l.y + 8) return true;
  }
  return false;
}

// The closing prompt is there: white ink only, in every character cell that
// holds a letter or a dot, and none in the cells of the blanks.
inline void expect_prompt(const uint8_t *screen) {
  for (const Line &l : prompt) {
    std::string text = l.text;
    for (size_t c = 0; c < text.size(); ++c) {
      int ink = 0;
      for (int y = l.y; y < l.y + 8; ++y)
        for (int x = l.x + 8 * static_cast<int>(c); x < l.x + 8 * static_cast<int>(c) + 8; ++x) {
          uint8_t p = screen[y * width + x];
          EXPECT_TRUE(p == 0 || p == 15) << "colour " << int(p) << " at (" << x << "," << y << ")";
          ink += p != 0;
        }
      if (text[c] == ' ')
        EXPECT_EQ(ink, 0) << "ink in the blank cell " << c << " of \"" << text << "\"";
      else
        EXPECT_GT(ink, 0) << "no ink for '" << text[c] << "' of \"" << text << "\"";
    }
  }
}

// Every pixel outside the prompt as the reference has it; on a mismatch the
// first few differences are named and, given a path, a diff image is written:
// white where the pixels agree, red where they do not.
inline void expect_screen(const uint8_t *screen, const Screen &want,
                          const std::string &diff_path = "") {
  int wrong = 0;
  std::string first;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (in_prompt(x, y) || screen[y * width + x] == want[y * width + x]) continue;
      if (++wrong <= 5)
        first += " (" + std::to_string(x) + "," + std::to_string(y) +
                 ")=" + std::to_string(screen[y * width + x]) + " not " +
                 std::to_string(want[y * width + x]);
    }
  EXPECT_EQ(wrong, 0) << "pixels differ, first:" << first;
  if (wrong == 0 || diff_path.empty()) return;
  if (FILE *f = std::fopen(diff_path.c_str(), "wb")) {
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (int k = 0; k < width * height; ++k) {
      bool same = in_prompt(k % width, k / width) || screen[k] == want[k];
      unsigned char rgb[3] = {255, static_cast<unsigned char>(same ? 255 : 0),
                              static_cast<unsigned char>(same ? 255 : 0)};
      std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
    ADD_FAILURE() << "diff image written to " << diff_path;
  }
}

}  // namespace ref
