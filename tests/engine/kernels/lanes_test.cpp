// Every kernel on a feed of its own: a point that leaves its lane at the very
// end of a call must be handed back once, with its own result.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernels/kernel.h"
#include "engine/kernels/lanes.h"

namespace {

// Point k of a job alone.
struct OneOf final : engine::Feed {
  explicit OneOf(int point) : k(point) {}
  int k;
  bool given = false;
  int puts = 0;
  int16_t got = -1;
  int take() override {
    if (given) return -1;
    given = true;
    return k;
  }
  void put(int, int16_t result) override {
    got = result;
    ++puts;
  }
};

// One point alone, whose orbit escapes at exactly step `at`: every call of a
// kernel makes 1024 steps at the most (4096 for the C++ lanes), so such a
// point escapes at the last step of a call. Just beyond the cusp at 1/4 the
// escape step falls steadily as c moves out: bisection finds the c.
engine::Job escaping_at(int at) {
  const int16_t r = 32512;
  double lo = 0.25, hi = 0.26;  // escapes later than `at`, and sooner
  auto steps = [&](double c) { return engine::iterate(engine::Start{0.0, 0.0, c, 0.0}, r); };
  for (int i = 0; i < 200 && steps(hi) != at; ++i) {
    double mid = lo + (hi - lo) / 2;
    int16_t s = steps(mid);
    (s == 0 || s > at ? lo : hi) = mid;
  }
  // Point 0 of this view is c itself.
  return engine::Job::mandelbrot(hi, 0.0, 0x1p-1000, r);
}

class KernelCall : public ::testing::TestWithParam<engine::Kernel> {};

TEST_P(KernelCall, APointEscapingAtTheLastStepOfACall) {
  engine::Kernel kernel = GetParam();
  if (!engine::entry(kernel).available()) GTEST_SKIP() << engine::entry(kernel).name << " not available here";
  for (int at : {4096, 8192, 3 * 4096}) {
    engine::Job job = escaping_at(at);
    ASSERT_EQ(engine::iterate(job, 0), at) << "no c found";
    engine::Plane plane(job);
    OneOf feed(0);
    engine::Lanes lanes;
    engine::clear(lanes);
    for (int calls = 0; engine::run(lanes, plane, feed, kernel); ++calls) ASSERT_LT(calls, 100);
    EXPECT_EQ(feed.puts, 1) << at;
    EXPECT_EQ(feed.got, at);
  }
}

// Every point of a picture, in order, each handed back once.
struct WholePicture final : engine::Feed {
  std::vector<int16_t> got = std::vector<int16_t>(engine::points_per_picture, -1);
  int next = 0, twice = 0;
  int take() override { return next < engine::points_per_picture ? next++ : -1; }
  void put(int k, int16_t result) override {
    twice += got[static_cast<size_t>(k)] != -1;
    got[static_cast<size_t>(k)] = result;
  }
};

TEST_P(KernelCall, TakesOverLanesAnotherKernelLeftFull) {
  // The widest kernel leaves points in lanes the others do not step; the
  // next call, of another kernel, must finish them too.
  engine::Kernel kernel = GetParam();
  if (!engine::entry(kernel).available()) GTEST_SKIP() << engine::entry(kernel).name << " not available here";
  if (!engine::entry(engine::Kernel::avx512).available()) GTEST_SKIP() << "no wider kernel here";
  const engine::Job job = engine::Job::mandelbrot(-0.8, 0.2, 0.1, 2048);
  engine::Plane plane(job);
  WholePicture feed;
  engine::Lanes lanes;
  engine::clear(lanes);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(engine::entry(engine::Kernel::avx512).run(lanes, plane, feed));
    for (int call = 0; call < 20 && engine::entry(kernel).run(lanes, plane, feed); ++call) {
    }
  }
  while (engine::entry(kernel).run(lanes, plane, feed)) {
  }
  EXPECT_EQ(feed.twice, 0);
  for (int k = 0; k < engine::points_per_picture; ++k)
    ASSERT_EQ(feed.got[static_cast<size_t>(k)], engine::iterate(job, k)) << k;
}

TEST_P(KernelCall, JuliaStartsAtTheEdgeOfTheFirstStepsEscape) {
  // The kernels take starts whose first step escapes for certain without
  // a lane. Here z z + c lies on the circle, c opposite to z z, where the
  // bound |z z + c| >= |z|^2 - |c| is tight, and c is moved in and out by a
  // few units of its last place: the first step escapes on one side and not
  // on the other, and a screen a hair too bold takes a point that stays.
  engine::Kernel kernel = GetParam();
  if (!engine::entry(kernel).available()) GTEST_SKIP() << engine::entry(kernel).name << " not available here";
  int checked = 0, first = 0;
  for (int y : {300, 299, 150}) {
    for (int x : {0, 40, 63, 90, 510, 537, 560, 599}) {
      const int k = y * engine::side + x;
      engine::Start z = engine::start(engine::Job::julia(0.0, 0.0, 2), k);
      const double q = z.a * z.a + z.b * z.b;
      if (q < 2.2) continue;
      const double f = 2.0 / q - 1.0, wa = z.a * z.a - z.b * z.b, wb = 2.0 * z.a * z.b;
      for (int nudge = -12; nudge <= 12; ++nudge) {
        const double scale = 1.0 + nudge * 0x1p-52;
        const engine::Job job = engine::Job::julia(f * wa * scale, f * wb * scale, 64);
        engine::Plane plane(job);
        OneOf feed(k);
        engine::Lanes lanes;
        engine::clear(lanes);
        for (int calls = 0; engine::run(lanes, plane, feed, kernel); ++calls) ASSERT_LT(calls, 100);
        const int16_t want = engine::iterate(job, k);
        ASSERT_EQ(feed.puts, 1);
        ASSERT_EQ(feed.got, want) << "point " << k << ", c moved by " << nudge;
        ++checked;
        first += want == 1;
      }
    }
  }
  // Both sides of the edge were seen.
  EXPECT_GT(first, 0);
  EXPECT_LT(first, checked);
}

// Every kernel of the table.
std::vector<engine::Kernel> every_kernel() {
  std::vector<engine::Kernel> out;
  for (const engine::KernelEntry &e : engine::kernels()) out.push_back(e.kernel);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelCall, ::testing::ValuesIn(every_kernel()),
                         [](const ::testing::TestParamInfo<engine::Kernel> &p) {
                           return std::string(engine::entry(p.param).name);
                         });

}  // namespace
