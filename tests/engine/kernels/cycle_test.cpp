// Orbits that come back to an earlier state: every kernel settles such a
// point as never escaping, and must do so at exactly the step where its
// state, bit for bit, equals the one it kept, never sooner (a state equal
// only as a double, +0 against -0, is another state) and never where the
// step escapes. The steps the lanes count for the points handed back show
// where each point was settled; they are checked against a one-point
// reference of the same method, whose results are checked against the
// straightforward loop.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engine/hooks.h"
#include "engine/kernels/entries.h"
#include "engine/kernels/kernel.h"
#include "engine/kernels/lanes.h"

namespace {

struct Outcome {
  int16_t result;
  int32_t steps;
};

// One point: the straightforward step, its state kept at the steps 16, 32,
// 64, ... and compared after every step that did not escape.
Outcome reference(engine::Start p, int16_t r) {
  if (r <= 1 || std::isnan(p.a) || std::isnan(p.b) || std::isnan(p.m) || std::isnan(p.n)) return {0, 0};
  double a = p.a, b = p.b, sa = a, sb = b;
  int32_t renew = engine::detail::first_renewal;
  for (int16_t i = 1; i < r; ++i) {
    if (engine::step(a, b, p.m, p.n)) return {i, i};
    if (std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(sa) &&
        std::bit_cast<uint64_t>(b) == std::bit_cast<uint64_t>(sb))
      return {0, i};
    if (i == renew) {
      sa = a;
      sb = b;
      renew *= 2;
    }
  }
  return {0, static_cast<int32_t>(r - 1)};
}

// The given points of a job, in order; results by point.
struct Points final : engine::Feed {
  std::vector<int> ks;
  std::vector<int16_t> got = std::vector<int16_t>(engine::points_per_picture, -1);
  size_t next = 0;
  int puts = 0;
  int take() override { return next < ks.size() ? ks[next++] : -1; }
  void put(int k, int16_t result) override {
    got[static_cast<size_t>(k)] = result;
    ++puts;
  }
};

struct Run {
  const char *name;
  bool (*available)();
  bool (*run)(engine::Lanes &, const engine::Plane &, engine::Feed &);
};

void PrintTo(const Run &run, std::ostream *os) { *os << run.name; }

// Every kernel of the table; after the portable one its steps in doubt
// redone in the software type, and after the AVX-512 one each of its two
// forms alone.
std::vector<Run> every_run() {
  std::vector<Run> out;
  for (const engine::KernelEntry &e : engine::kernels()) {
    out.push_back({e.name, e.available, e.run});
    if (e.kernel == engine::Kernel::portable)
      out.push_back({"portable_software", e.available, engine::detail::run_portable_software});
    if (e.kernel == engine::Kernel::avx512) {
      out.push_back({"avx512_short_orbits", e.available, engine::detail::run_avx512_short_orbits});
      out.push_back({"avx512_long_orbits", e.available, engine::detail::run_avx512_long_orbits});
    }
  }
  return out;
}
const std::vector<Run> runs = every_run();

// The points' results and the steps counted for them, from one kernel.
struct Got {
  std::vector<int16_t> results;
  int64_t steps;
};

Got run_points(const Run &run, const engine::Job &job, const std::vector<int> &ks) {
  engine::Plane plane(job);
  Points feed;
  feed.ks = ks;
  engine::Lanes lanes;
  engine::clear(lanes);
  for (int calls = 0; run.run(lanes, plane, feed); ++calls)
    if (calls > 100000000) break;
  Got g{{}, lanes.steps};
  for (int k : ks) g.results.push_back(feed.got[static_cast<size_t>(k)]);
  EXPECT_EQ(feed.puts, static_cast<int>(ks.size())) << "each point handed back once";
  return g;
}

class KernelCycles : public ::testing::TestWithParam<Run> {
 protected:
  void SetUp() override {
    if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " not available here";
  }
  // The points against the reference, one by one, and the reference's
  // results against the straightforward loop; returns the reference's.
  std::vector<Outcome> check(const engine::Job &job, const std::vector<int> &ks, const std::string &what) {
    engine::Plane plane(job);
    std::vector<Outcome> want;
    int64_t steps = 0;
    for (int k : ks) {
      want.push_back(reference(plane.at(k), job.r));
      steps += want.back().steps;
    }
    Got got = run_points(GetParam(), job, ks);
    for (size_t i = 0; i < ks.size(); ++i) {
      EXPECT_EQ(want[i].result, engine::iterate(plane.at(ks[i]), job.r)) << what << " point " << ks[i];
      EXPECT_EQ(got.results[i], want[i].result) << what << " point " << ks[i];
      if (got.results[i] != want[i].result) break;
    }
    EXPECT_EQ(got.steps, steps) << what << ": steps made";
    return want;
  }
  // Every point alone, so that its steps show on their own.
  void check_each(const engine::Job &job, const std::vector<int> &ks, const std::string &what) {
    for (int k : ks) check(job, {k}, what);
  }
};

std::vector<int> every(int stride, int from = 0) {
  std::vector<int> ks;
  for (int k = from; k < engine::points_per_picture; k += stride) ks.push_back(k);
  return ks;
}

struct View {
  const char *name;
  engine::Job job;
  int stride;
};

const double nan = std::numeric_limits<double>::quiet_NaN();

// The engine's views, and views of long cycles: all inside, the boundary
// deep, a Julia set whose orbits outlast many calls.
const View views[] = {
    {"default", engine::Job::mandelbrot(-2, 2, 4, 256), 1},
    {"inside", engine::Job::mandelbrot(-0.5, 0.25, 0.5, 4096), 7},
    {"boundary", engine::Job::mandelbrot(-0.8, 0.2, 0.1, 32512), 61},
    {"seahorse", engine::Job::mandelbrot(-0.7454, 0.113, 8e-4, 4096), 13},
    {"julia", engine::Job::julia(-0.8, 0.156, 512), 3},
    {"heavy_julia", engine::Job::julia(-0.4, 0.3, 8192), 29},
    // A real c, whose middle row stays on the real axis: its zeros' signs
    // are the x87's, or its repeats are seen at other steps.
    {"real_julia", engine::Job::julia(-1.25, -0.0, 8192), 7},
    {"subnormal_c", engine::Job::mandelbrot(-3e-310, 3e-310, 6e-310, 64), 5},
    {"tiny_scale", engine::Job::mandelbrot(-3e-200, 3e-200, 6e-200, 64), 5},
    {"nan_corner", engine::Job::mandelbrot(nan, 0.5, 1.0, 16), 3},
};

TEST_P(KernelCycles, ViewsSettledWhereTheReferenceSettlesThem) {
  for (const View &v : views) check(v.job, every(v.stride), v.name);
}

TEST_P(KernelCycles, LongCyclesAcrossCalls) {
  // Points of the boundary view whose orbits repeat only after thousands of
  // steps, a few calls' worth: the kept state and its renewal go on from
  // call to call.
  const engine::Job job = engine::Job::mandelbrot(-0.8, 0.2, 0.1, 32512);
  engine::Plane plane(job);
  std::vector<int> late;
  for (int k : every(37))
    if (Outcome o = reference(plane.at(k), job.r); o.result == 0 && o.steps > 3000) late.push_back(k);
  ASSERT_GE(late.size(), 8u) << "the fixture has no late cycles";
  late.resize(40 < late.size() ? 40 : late.size());
  check(job, late, "late cycles together");
  check_each(job, std::vector<int>(late.begin(), late.begin() + 8), "late cycle alone");
}

TEST_P(KernelCycles, ThroughPlusAndMinusZero) {
  // c = -1 - 0i from z = 0: (+0, +0), (-1, +0), (+0, -0), (-1, -0), (+0, +0).
  // As doubles the third state equals the first; as states it does not: the
  // cycle is found at step 4, not 2.
  const engine::Job job = engine::Job::mandelbrot(-1.0, -0.0, 0x1p-40, 4096);
  engine::Plane plane(job);
  ASSERT_EQ(std::bit_cast<uint64_t>(plane.at(0).n), std::bit_cast<uint64_t>(-0.0));
  std::vector<Outcome> want = check(job, {0}, "c = -1 - 0i");
  EXPECT_EQ(want[0].steps, 4);
  // Its neighbours, c = -1 + k 2^-40 - 0i, in lanes together and alone.
  check(job, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "near c = -1 - 0i");
  check_each(job, {1, 2, 3}, "near c = -1 - 0i alone");
}

TEST_P(KernelCycles, AStateThatEscapesIsNotACycle) {
  // z = -2 + 2i with c = -2 + 10i is a fixed point outside the circle: the
  // first step returns to the start and escapes there.
  const engine::Job job = engine::Job::julia(-2.0, 10.0, 256);
  std::vector<Outcome> want = check(job, {0}, "fixed point outside");
  EXPECT_EQ(want[0].result, 1);
  check(job, {0, 1, 600, 601}, "around it");
}

TEST_P(KernelCycles, FixedPointsAndTies) {
  // c = -2 stays at s = 4 exactly: (-2, 0), (2, 0), (2, 0), ...; c = 0
  // stays at 0 from the first step; c = 1/4 creeps towards 1/2.
  for (double c : {-2.0, 0.0, 0.25, -0.75, -1.75})
    check_each(engine::Job::mandelbrot(c, 0.0, 0x1p-50, 4096), {0, 1}, "c = " + std::to_string(c));
}

TEST_P(KernelCycles, NaNIsSettledAtOnce) {
  for (const engine::Job &job :
       {engine::Job::julia(nan, 0.0, 512), engine::Job::julia(0.3, nan, 512), engine::Job::mandelbrot(nan, nan, 1, 512)}) {
    check(job, every(997), "NaN");
    Got g = run_points(GetParam(), job, every(997));
    EXPECT_EQ(g.steps, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelCycles, ::testing::ValuesIn(runs),
                         [](const ::testing::TestParamInfo<Run> &p) { return std::string(p.param.name); });

}  // namespace
