// The vector step against the x87 step: wherever it claims its result is
// certain, it must be the x87 result bit for bit, sign of zero included.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/escape.h"
#include "engine/lanes.h"

namespace {

struct In {
  double a, b, m, n;
};

struct Tally {
  int certified = 0, total = 0;
};

// Runs the inputs four at a time through the vector step and checks every
// certified lane against the x87 step.
Tally check(const std::vector<In> &ins) {
  Tally t;
  for (size_t i = 0; i < ins.size(); i += 4) {
    double a[4], b[4], m[4], n[4], an[4], bn[4];
    bool esc[4], cert[4];
    for (size_t j = 0; j < 4; ++j) {
      const In &p = ins[std::min(i + j, ins.size() - 1)];
      a[j] = p.a, b[j] = p.b, m[j] = p.m, n[j] = p.n;
    }
    engine::detail::simd_step4(a, b, m, n, an, bn, esc, cert);
    for (size_t j = 0; j < 4 && i + j < ins.size(); ++j) {
      ++t.total;
      if (!cert[j]) continue;
      ++t.certified;
      double xa = a[j], xb = b[j];
      bool xe = engine::step(xa, xb, m[j], n[j]);
      EXPECT_EQ(std::bit_cast<uint64_t>(an[j]), std::bit_cast<uint64_t>(xa))
          << std::hexfloat << "real part from a=" << a[j] << " b=" << b[j] << " m=" << m[j] << " n=" << n[j]
          << ": vector " << an[j] << ", x87 " << xa;
      EXPECT_EQ(std::bit_cast<uint64_t>(bn[j]), std::bit_cast<uint64_t>(xb))
          << std::hexfloat << "imaginary part from a=" << a[j] << " b=" << b[j] << " m=" << m[j] << " n=" << n[j]
          << ": vector " << bn[j] << ", x87 " << xb;
      EXPECT_EQ(esc[j], xe) << std::hexfloat << "escape from a=" << a[j] << " b=" << b[j] << " m=" << m[j]
                            << " n=" << n[j];
    }
  }
  return t;
}

class SimdStep : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!engine::simd_available()) GTEST_SKIP() << "no AVX2 with FMA on this processor";
  }
  std::mt19937_64 rng{20261222};
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
};

TEST_F(SimdStep, RandomOrbitValuesAreExactAndMostlyCertified) {
  std::vector<In> ins;
  for (int i = 0; i < 200000; ++i) ins.push_back({uniform(-2, 2), uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)});
  // Random bits: every significand pattern, the low ones included.
  for (int i = 0; i < 50000; ++i) {
    auto r = [&] { return std::ldexp(std::uniform_int_distribution<int64_t>(-(1LL << 53), 1LL << 53)(rng), -52); };
    ins.push_back({r(), r(), r(), r()});
  }
  Tally t = check(ins);
  // Otherwise the vector path would be proven right only on the few inputs
  // it accepts; it is meant to take nearly every step.
  EXPECT_GT(t.certified, t.total * 95 / 100);
}

TEST_F(SimdStep, RoundingTiesAndNearTies) {
  const double u28 = 0x1p-28, u27 = 0x1p-27;
  std::vector<In> ins = {
      // (3 u)^2 - u^2 + 1 = 1 + 2^-53: exactly half-way between two doubles.
      {3 * u28, u28, 1.0, 0.0},
      {3 * u28, u28, -1.0, 0.0},
      {u28, 3 * u28, -1.0, 0.0},
      {3 * u28, u28, 1.0 + 0x1p-52, 0.0},  // the tie rounds up to even
      // 2 a b + n = 1 + 2^-53, and the same across a power of two.
      {u27, u27, 0.0, 1.0},
      {u27, -u27, 0.0, -1.0},
      {u27, u27, 0.0, 2.0 - 0x1p-52},
      {u27, u27 / 2, 0.0, 1.0},
  };
  // One unit of the 64-bit significand either side of each tie.
  for (In p : std::vector<In>(ins)) {
    ins.push_back({std::nextafter(p.a, 1.0), p.b, p.m, p.n});
    ins.push_back({p.a, std::nextafter(p.b, 1.0), p.m, p.n});
    ins.push_back({std::nextafter(p.a, 0.0), p.b, p.m, p.n});
  }
  check(ins);
}

TEST_F(SimdStep, ResultsNextToPowersOfTwo) {
  // Below a power of two the doubles lie twice as close: a result just under
  // 2^k rounds down sooner than one just over it.
  std::vector<In> ins;
  for (int i = 0; i < 200000; ++i) {
    double a = uniform(-2, 2), b = uniform(-2, 2);
    double target = std::ldexp(i % 2 ? 1.0 : -1.0, i % 6 - 3);
    double m = target - (a * a - b * b), n = target - 2 * a * b;
    for (int k = 0; k < (i / 2) % 3; ++k) {
      m = std::nextafter(m, 0.0);
      n = std::nextafter(n, 10.0);
    }
    ins.push_back({a, b, m, n});
  }
  check(ins);
}

TEST_F(SimdStep, SignedZeros) {
  std::vector<In> ins;
  for (double a : {0.0, -0.0})
    for (double b : {0.0, -0.0})
      for (double m : {0.0, -0.0, 1.0})
        for (double n : {0.0, -0.0, -1.0}) ins.push_back({a, b, m, n});
  // Results that cancel to zero exactly.
  ins.push_back({1.0, 1.0, 0.0, -2.0});
  ins.push_back({-1.5, 1.5, -0.0, 4.5});
  ins.push_back({0.5, -0.25, -0.1875, 0.25});
  check(ins);
}

TEST_F(SimdStep, SubnormalAndUnderflowingValues) {
  std::vector<In> ins;
  const double sub = 0x1p-1060, tiny = 0x1p-540, least = 0x1p-1074;
  // 0x1.5p-538 squared falls just below half the least subnormal and is lost,
  // 0x1.8p-538 squared just above it and rounds up: together they move a
  // real part near the bottom of the normal range by most of a unit.
  for (double a : {sub, -least, tiny, 3 * tiny, 0x1p-511, 1e-160, 0x1.5p-538})
    for (double b : {0.0, sub, -tiny, 1e-160, 0x1.8p-538})
      for (double m : {least, -sub, 0x1p-1022, 0x1.8p-1022, 0x1p-1021, 3e-308, -2.5e-320, 1e-300, 0.25})
        for (double n : {-least, sub, 0x1.8p-1022, 1e-310, 0.0}) ins.push_back({a, b, m, n});
  check(ins);
}

TEST_F(SimdStep, NearTheEscapeCircle) {
  // New values placed on |z| = 2 give sums at and around 4.0, where the
  // stored sum and the escape decision turn on the last bit.
  std::vector<In> ins;
  for (int i = 0; i < 40000; ++i) {
    double a = uniform(-1.5, 1.5), b = uniform(-1.5, 1.5), th = uniform(0, 6.283185307179586);
    double ta = 2 * std::cos(th), tb = 2 * std::sin(th);
    double m = ta - (a * a - b * b), n = tb - 2 * a * b;
    for (int k = 0; k < (i % 5); ++k) m = std::nextafter(m, i % 2 ? 10.0 : -10.0);
    ins.push_back({a, b, m, n});
  }
  // Exactly 4: z = 2, 2i, -2 (no escape), and just beyond.
  ins.push_back({0.0, 0.0, 2.0, 0.0});
  ins.push_back({0.0, 0.0, 0.0, 2.0});
  ins.push_back({0.0, 0.0, -2.0, 0.0});
  ins.push_back({0.0, 0.0, std::nextafter(2.0, 3.0), 0.0});
  ins.push_back({2.0, 0.0, -2.0, 0.0});
  ins.push_back({0.0, 0.0, 1.2, 1.6});
  check(ins);
}

}  // namespace
