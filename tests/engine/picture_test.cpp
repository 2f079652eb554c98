// Whole pictures from the engine against the straightforward loops, point for
// point, with every kernel on one thread and on several.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/hooks.h"
#include "engine/kernels/entries.h"
#include "engine/kernels/kernel.h"
#include "engine/kernels/lanes.h"
#include "engine/stream/stream.h"
#include "platform/xmath.h"

namespace {

using Picture = std::vector<int16_t>;

// The explorer's loop, written as it is described: the escape colour aside,
// the step at which each point escaped, or 0.
Picture reference_mandelbrot(double x0, double y0, double sz, int16_t r) {
  Picture p;
  p.reserve(360000);
  for (int16_t y = 0; y < 600; y++) {
    for (int16_t x = 0; x < 600; x++) {
      double m = ((extended)x * sz) / 600.0 + x0;
      double n = ((extended)y * -sz) / 600.0 + y0;
      double a = 0, b = 0, an;
      int16_t out = 0;
      for (int16_t i = 1; i < r; i++) {
        an = ((extended)a * a - (extended)b * b) + m;
        b = (((extended)2.0 * a) * b) + n;
        a = an;
        double s = (extended)a * a + (extended)b * b;
        if (plat::sqrt(s) > 2.0) {
          out = i;
          break;
        }
      }
      p.push_back(out);
    }
  }
  return p;
}

// The Julia program's loop, with its double counters.
Picture reference_julia(double m, double n, int16_t r) {
  Picture p;
  p.reserve(360000);
  for (double y = 0.0; y < 600.0; y = y + 1.0) {
    for (double x = 0.0; x < 600.0; x = x + 1.0) {
      double a = (extended)x / 150.0 - 2.0;
      double b = 2.0 - (extended)y / 150.0;
      double an;
      int16_t out = 0;
      for (int16_t i = 1; i < r; i++) {
        an = ((extended)a * a - (extended)b * b) + m;
        b = ((extended)2.0 * a) * b + n;
        a = an;
        if (plat::sqrt((double)((extended)a * a + (extended)b * b)) > 2.0) {
          out = i;
          break;
        }
      }
      p.push_back(out);
    }
  }
  return p;
}

Picture from_stream(const engine::Job &job, int threads, engine::Kernel kernel) {
  engine::Stream s(job, threads, kernel);
  Picture p(360000);
  for (auto &v : p) v = s.next();
  return p;
}

// First difference as "(x, y): engine e, reference r", or "" when equal.
std::string first_difference(const Picture &got, const Picture &want) {
  for (size_t k = 0; k < want.size(); ++k)
    if (got[k] != want[k])
      return "(" + std::to_string(k % 600) + ", " + std::to_string(k / 600) + "): engine " + std::to_string(got[k]) +
             ", reference " + std::to_string(want[k]);
  return "";
}

struct View {
  const char *name;
  engine::Job job;
};

const double nan = std::numeric_limits<double>::quiet_NaN();

// Views where a single rounding anywhere shows: deep or boundary-rich views,
// results below the normal range, a flipped view, degenerate limits.
const View views[] = {
    {"seahorse", engine::Job::mandelbrot(-0.7454, 0.113, 8e-4, 512)},
    {"boundary", engine::Job::mandelbrot(-0.8, 0.2, 0.1, 512)},
    {"julia", engine::Job::julia(-0.8, 0.156, 512)},
    {"julia_dendrite", engine::Job::julia(0.0, 1.0, 256)},
    // Orbits longer than a kernel's call, escaping at every step count.
    {"julia_long", engine::Job::julia(-0.8, 0.156, 32512)},
    // A real c: the middle row's orbits stay on the real axis, where the
    // vector steps take a form of their own; and c's imaginary part -0.
    {"julia_real_c", engine::Job::julia(-1.25, 0.0, 2048)},
    {"julia_real_c_negative_zero", engine::Job::julia(-0.75, -0.0, 256)},
    {"subnormal_c", engine::Job::mandelbrot(-3e-310, 3e-310, 6e-310, 64)},
    {"underflowing_squares", engine::Job::mandelbrot(-1e-160, 1e-160, 2e-160, 64)},
    {"negative_size", engine::Job::mandelbrot(-0.74, 0.12, -0.01, 512)},
    {"deep_zoom", engine::Job::mandelbrot(-0.743643887037, 0.131825904205, 3e-11, 512)},
    {"huge_view", engine::Job::mandelbrot(-1e200, 1e200, 2e200, 256)},
    {"nan_corner", engine::Job::mandelbrot(nan, 0.5, 1.0, 16)},
    {"no_steps", engine::Job::mandelbrot(-2, 2, 4, 1)},
    {"negative_limit", engine::Job::mandelbrot(-2, 2, 4, -256)},
    {"one_step", engine::Job::mandelbrot(-2, 2, 4, 2)},
};

const Picture &reference(const View &v) {
  static std::map<std::string, Picture> cache;
  auto it = cache.find(v.name);
  if (it != cache.end()) return it->second;
  const engine::Job &j = v.job;
  Picture p = j.kind == engine::Kind::julia ? reference_julia(j.m, j.n, j.r) : reference_mandelbrot(j.x0, j.y0, j.sz, j.r);
  return cache.emplace(v.name, std::move(p)).first->second;
}

using Case = std::tuple<int, int>;  // view, setup

// Every kernel, forced, on one thread and on several; and the run's choice.
const std::vector<std::tuple<int, engine::Kernel>> setups = [] {
  std::vector<std::tuple<int, engine::Kernel>> out;
  for (const engine::KernelEntry &e : engine::kernels()) {
    out.emplace_back(1, e.kernel);
    out.emplace_back(5, e.kernel);
  }
  out.emplace_back(3, engine::Kernel::automatic);
  return out;
}();

class EnginePicture : public ::testing::TestWithParam<Case> {};

TEST_P(EnginePicture, MatchesTheStraightforwardLoop) {
  auto [vi, setup] = GetParam();
  auto [threads, kernel] = setups[setup];
  if (kernel != engine::Kernel::automatic && !engine::entry(kernel).available())
    GTEST_SKIP() << engine::entry(kernel).name << " kernel not available here";
  const View &v = views[vi];
  Picture got = from_stream(v.job, threads, kernel);
  EXPECT_EQ(first_difference(got, reference(v)), "") << v.name;
}

std::string case_name(const ::testing::TestParamInfo<Case> &info) {
  auto [vi, setup] = info.param;
  auto [threads, kernel] = setups[setup];
  return std::string(views[vi].name) + "_" + std::to_string(threads) + "threads_" +
         (kernel == engine::Kernel::automatic ? "chosen" : engine::entry(kernel).name);
}

INSTANTIATE_TEST_SUITE_P(Views, EnginePicture,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(views))),
                                            ::testing::Range(0, static_cast<int>(std::size(setups)))),
                         case_name);

// Every point of a picture, in order, for a kernel run on its own.
struct WholePicture final : engine::Feed {
  Picture got = Picture(360000, -1);
  int next = 0;
  int take() override { return next < engine::points_per_picture ? next++ : -1; }
  void put(int k, int16_t result) override { got[static_cast<size_t>(k)] = result; }
};

// The portable kernel with the steps it cannot settle redone in the software
// type, as a processor without an x87 runs it.
class PortableSoftware : public ::testing::TestWithParam<int> {};

TEST_P(PortableSoftware, MatchesTheStraightforwardLoop) {
  if (!engine::portable_available()) GTEST_SKIP() << "portable kernel not available here";
  const View &v = views[GetParam()];
  engine::Plane plane(v.job);
  engine::Lanes lanes;
  engine::clear(lanes);
  WholePicture feed;
  while (engine::detail::run_portable_software(lanes, plane, feed)) {
  }
  EXPECT_EQ(first_difference(feed.got, reference(v)), "") << v.name;
}

INSTANTIATE_TEST_SUITE_P(Views, PortableSoftware, ::testing::Range(0, static_cast<int>(std::size(views))),
                         [](const ::testing::TestParamInfo<int> &p) { return std::string(views[p.param].name); });

TEST(EnginePoints, OnePointAtATimeMatchesTheWholePicture) {
  // The call the programs can use where no stream is wanted.
  const View &v = views[0];
  const Picture &want = reference(v);
  for (int k : {0, 599, 600, 1234, 180300, 359999}) EXPECT_EQ(engine::iterate(v.job, k), want[k]) << k;
}

TEST(EnginePoints, KnownPointsOfTheDefaultView) {
  engine::Job j = engine::Job::mandelbrot(-2.0, 2.0, 4.0, 256);
  EXPECT_EQ(engine::iterate(j, 0), 1);        // -2 + 2i
  EXPECT_EQ(engine::iterate(j, 300), 2);      // 2i: s = 4 exactly, no escape at step 1
  EXPECT_EQ(engine::iterate(j, 300 * 600), 0);  // -2 stays at s = 4
  EXPECT_EQ(engine::iterate(j, 300 * 600 + 300), 0);
  engine::Job c0 = engine::Job::julia(0.0, 0.0, 256);
  EXPECT_EQ(engine::iterate(c0, 0), 1);  // -2 + 2i is not tested; -8i escapes
  engine::Job c2 = engine::Job::julia(-2.0, 0.0, 256);
  EXPECT_EQ(engine::iterate(c2, 300 * 600 + 300), 0);
  EXPECT_EQ(engine::iterate(c2, 300 * 600), 0);
}

}  // namespace
