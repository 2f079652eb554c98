// The certified steps (AVX-512, AVX2 and portable) and the hand-scheduled x87
// kernel against the x87 step of the straightforward loop: wherever a
// certified step claims its result is certain, and everywhere for the x87
// kernel, the result must be the loop's bit for bit, sign of zero included,
// and so must the escape decision.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/escape.h"
#include "engine/hooks.h"
#include "engine/kernels/entries.h"
#include "engine/kernels/kernel.h"

namespace {

struct In {
  double a, b, m, n;
};

struct Tally {
  int certified = 0, total = 0;
};

// A step under test: a certified kernel's of the table, or the x87
// kernel's with its estimate made with FMA or without.
struct Under {
  std::string name;
  bool (*available)();
  engine::Step4 step4;  // none for the x87 kernel's
  bool fma;
};

void PrintTo(const Under &u, std::ostream *os) { *os << u.name; }

std::vector<Under> steps_under_test() {
  std::vector<Under> out;
  for (const engine::KernelEntry &e : engine::kernels())
    if (e.step4) out.push_back({e.name, e.available, e.step4, false});
  out.push_back({"x87_fma", engine::detail::x87_fma, nullptr, true});
  out.push_back({"x87_sse2", engine::detail::x87_available, nullptr, false});
  return out;
}

void expect_step(const In &p, double an, double bn, bool esc) {
  double xa = p.a, xb = p.b;
  bool xe = engine::step(xa, xb, p.m, p.n);
  EXPECT_EQ(std::bit_cast<uint64_t>(an), std::bit_cast<uint64_t>(xa))
      << std::hexfloat << "real part from a=" << p.a << " b=" << p.b << " m=" << p.m << " n=" << p.n << ": kernel "
      << an << ", x87 " << xa;
  EXPECT_EQ(std::bit_cast<uint64_t>(bn), std::bit_cast<uint64_t>(xb))
      << std::hexfloat << "imaginary part from a=" << p.a << " b=" << p.b << " m=" << p.m << " n=" << p.n
      << ": kernel " << bn << ", x87 " << xb;
  EXPECT_EQ(esc, xe) << std::hexfloat << "escape from a=" << p.a << " b=" << p.b << " m=" << p.m << " n=" << p.n;
}

using Step4 = void (*)(const double *, const double *, const double *, const double *, double *, double *, bool *,
                       bool *);

// Runs the inputs four at a time through a certified step and checks every
// certified lane against the x87 step.
Tally check_certified(const std::vector<In> &ins, Step4 step4) {
  Tally t;
  for (size_t i = 0; i < ins.size(); i += 4) {
    double a[4], b[4], m[4], n[4], an[4], bn[4];
    bool esc[4], cert[4];
    for (size_t j = 0; j < 4; ++j) {
      const In &p = ins[std::min(i + j, ins.size() - 1)];
      a[j] = p.a, b[j] = p.b, m[j] = p.m, n[j] = p.n;
    }
    step4(a, b, m, n, an, bn, esc, cert);
    for (size_t j = 0; j < 4 && i + j < ins.size(); ++j) {
      ++t.total;
      if (!cert[j]) continue;
      ++t.certified;
      expect_step(ins[i + j], an[j], bn[j], esc[j]);
    }
  }
  return t;
}

constexpr size_t x87_width = engine::detail::x87_width;

// One step of the x87 kernel on a block of its lanes. Returns whether the
// estimate left the block to the exact test.
bool x87_block(const In *ins, bool fma) {
  double a[x87_width], b[x87_width], m[x87_width], n[x87_width], an[x87_width], bn[x87_width];
  bool esc[x87_width];
  for (size_t j = 0; j < x87_width; ++j) a[j] = ins[j].a, b[j] = ins[j].b, m[j] = ins[j].m, n[j] = ins[j].n;
  bool unsure = engine::detail::x87_step(a, b, m, n, an, bn, esc, fma);
  for (size_t j = 0; j < x87_width; ++j) expect_step(ins[j], an[j], bn[j], esc[j]);
  return unsure;
}

// The x87 kernel on every input twice: in blocks of neighbours, where a lane
// in doubt sends the whole block to the exact test, and alone among zeros
// (in each lane in turn), where only its own estimate decides. `certified`
// counts the inputs the estimate settled alone.
Tally check_x87(const std::vector<In> &ins, bool fma) {
  Tally t;
  for (size_t i = 0; i < ins.size(); i += x87_width) {
    In block[x87_width] = {};
    for (size_t j = 0; j < x87_width && i + j < ins.size(); ++j) block[j] = ins[i + j];
    x87_block(block, fma);
  }
  for (size_t i = 0; i < ins.size(); ++i) {
    In block[x87_width] = {};
    block[i % x87_width] = ins[i];
    ++t.total;
    if (!x87_block(block, fma)) ++t.certified;
  }
  return t;
}

class KernelStep : public ::testing::TestWithParam<Under> {
 protected:
  void SetUp() override {
    if (!certified() && !engine::detail::x87_available()) GTEST_SKIP() << "no x87 on this processor";
    if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " not available on this processor";
  }
  bool certified() const { return GetParam().step4 != nullptr; }
  Tally check(const std::vector<In> &ins) {
    if (certified()) return check_certified(ins, GetParam().step4);
    return check_x87(ins, GetParam().fma);
  }
  std::mt19937_64 rng{20261222};
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
};

TEST_P(KernelStep, RandomOrbitValuesAreExactAndMostlyCertified) {
  std::vector<In> ins;
  for (int i = 0; i < 200000; ++i) ins.push_back({uniform(-2, 2), uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)});
  // Random bits: every significand pattern, the low ones included.
  for (int i = 0; i < 50000; ++i) {
    auto r = [&] { return std::ldexp(std::uniform_int_distribution<int64_t>(-(1LL << 53), 1LL << 53)(rng), -52); };
    ins.push_back({r(), r(), r(), r()});
  }
  Tally t = check(ins);
  // Otherwise a certified step would be proven right only on the few inputs
  // it accepts; it is meant to take nearly every step.
  if (certified()) {
    EXPECT_GT(t.certified, t.total * 95 / 100);
  }
}

TEST_P(KernelStep, RoundingTiesAndNearTies) {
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

TEST_P(KernelStep, ResultsNextToPowersOfTwo) {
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

TEST_P(KernelStep, SignedZeros) {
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

TEST_P(KernelStep, SubnormalAndUnderflowingValues) {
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

TEST_P(KernelStep, NearTheEscapeCircle) {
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

TEST_P(KernelStep, AcrossTheThresholdOfTheEscapeEstimate) {
  // From z = 0 the new z is c itself: new sums a few units of 2^-50 either
  // side of 4 - 2^-44, where the x87 kernel's estimate stops settling the
  // test, and from there up to 4.
  std::vector<In> ins;
  for (int i = 0; i < 4000; ++i) {
    double th = uniform(0, 1.5707963267948966);
    int k = i % 2 ? 60 + i % 9 : i % 70;  // units of 2^-50 below 4
    double r2 = 4.0 - k * 0x1p-50;
    double m = std::sqrt(r2) * std::cos(th);
    double n = std::sqrt(r2 - m * m);
    for (int s = 0; s < i % 3; ++s) n = std::nextafter(n, 0.0);
    ins.push_back({0.0, 0.0, i % 4 < 2 ? m : -m, i % 2 ? n : -n});
  }
  // Along the axis: 2 - k 2^-52 squares to 4 - k 2^-50, to within 2^-100.
  for (int k = 0; k < 80; ++k) ins.push_back({0.0, 0.0, 2.0 - k * 0x1p-52, 0.0});
  Tally t = check(ins);
  if (!certified()) {
    // Both sides of the threshold were reached.
    EXPECT_GT(t.certified, 0);
    EXPECT_LT(t.certified, t.total);
  }
}

TEST_P(KernelStep, AcrossTheEdgesOfTheEscapeBand) {
  // The certified steps settle the escape test in the vector unit beyond
  // 2^-47 from 4, on both sides: new sums a few units of 2^-50 either side
  // of 4 - 2^-47 and of 4 + 2^-47, where a certified lane goes from settled
  // to redone, and the escape decision of every certified lane must be the
  // x87's. Along the axis, (2 + k 2^-52)^2 = 4 + k 2^-50 + k^2 2^-104.
  std::vector<In> ins;
  for (int k = -80; k <= 80; ++k) {
    double c = 2.0 + k * 0x1p-52;
    ins.push_back({0.0, 0.0, c, 0.0});
    ins.push_back({0.0, 0.0, -c, 0.0});
    ins.push_back({0.0, 0.0, 0.0, c});
    // And off the axis: the same sums with both parts at work.
    for (int i = 0; i < 8; ++i) {
      double th = uniform(0.1, 1.4);
      double m = c * std::cos(th);
      double n = std::sqrt(c * c - m * m);
      ins.push_back({0.0, 0.0, m, i % 2 ? n : -n});
    }
  }
  Tally t = check(ins);
  if (certified()) {
    // Both sides of the band were settled in the vector unit somewhere.
    EXPECT_GT(t.certified, t.total / 4);
    EXPECT_LT(t.certified, t.total);
  }
}

std::string under_name(const ::testing::TestParamInfo<Under> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Kernels, KernelStep, ::testing::ValuesIn(steps_under_test()), under_name);

}  // namespace
