// The certified steps at the edge of their radius: steps whose exact value V
// lies a hair's breadth from the midpoint between two doubles, where the
// x87's own roundings, at their largest, carry its stored result across the
// midpoint to the other double. A step that claims certainty there with a
// radius even slightly below the x87's true distance from V gives the wrong
// double, and these families are built to find it: the final rounding of the
// x87 chain at its full half unit (V just above a power of two, the
// products small beside it), at distances from the midpoint swept in steps
// of 2^-24 and, finer, 2^-47 of that half unit, on both sides of the
// midpoint, both signs, the real part and the imaginary part.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/escape.h"
#include "engine/lanes.h"

namespace {

struct In {
  double a, b, m, n;
};

struct Count {
  int total = 0, proven = 0;
  // Steps whose x87 result is not the double nearest V: the x87 crossed the
  // midpoint, so the family does reach the edge.
  int crossed = 0;
  int wrong = 0;
};

using Step4 = void (*)(const double *, const double *, const double *, const double *, double *, double *, bool *,
                       bool *);

// Every input through the step, four at a time; a proven lane must be the
// x87's bit for bit. The kernel's result, proven or not, is the double
// nearest V (its double-double rounded), which tells where the x87 crossed.
Count run(const std::vector<In> &ins, Step4 step4) {
  Count c;
  for (size_t i = 0; i < ins.size(); i += 4) {
    double a[4], b[4], m[4], n[4], an[4], bn[4];
    bool esc[4], proven[4];
    for (size_t j = 0; j < 4; ++j) {
      const In &p = ins[std::min(i + j, ins.size() - 1)];
      a[j] = p.a, b[j] = p.b, m[j] = p.m, n[j] = p.n;
    }
    step4(a, b, m, n, an, bn, esc, proven);
    for (size_t j = 0; j < 4 && i + j < ins.size(); ++j) {
      const In &p = ins[i + j];
      double xa = p.a, xb = p.b;
      bool xe = engine::step(xa, xb, p.m, p.n);
      bool same = std::bit_cast<uint64_t>(xa) == std::bit_cast<uint64_t>(an[j]) &&
                  std::bit_cast<uint64_t>(xb) == std::bit_cast<uint64_t>(bn[j]);
      ++c.total;
      if (!same) ++c.crossed;
      if (!proven[j]) continue;
      ++c.proven;
      if (same && xe == esc[j]) continue;
      if (++c.wrong <= 5) {
        ADD_FAILURE() << std::hexfloat << "proven but not the x87's: a=" << p.a << " b=" << p.b << " m=" << p.m
                      << " n=" << p.n << ": kernel " << an[j] << ", " << bn[j] << "; x87 " << xa << ", " << xb;
      }
    }
  }
  return c;
}

// Inputs whose real part's exact value is V = mid + side d, d = 2^(e-64)
// (1 + f), where mid is the midpoint above m = 2^e (1 + j 2^-52): z's
// squares a a - b b make up 2^(e-53) + side d, with b fine-tuning it (its
// square is 2^-52 of itself off at most, 2^(e-114) for the fine steps). j's parity makes
// the midpoint's tie go to the double across it from V, so the x87, whose
// last rounding moves V up to half a unit of its 64 bits toward the
// midpoint, stores the other double once d is at most that half unit,
// 2^(e-64). The imaginary part, 0.75 + 2 a b, is far from any edge.
// `mirror` swaps a and b and negates m: the same steps with V negated.
In real_edge(int e, int j, int side, double f, double b_scale, bool mirror, std::mt19937_64 &rng) {
  const double m = std::ldexp(1.0 + j * 0x1p-52, e);
  const double d = std::ldexp(1.0 + f, e - 64);
  const long double w = std::ldexp(1.0L, e - 53) + side * static_cast<long double>(d);
  const double b0 = std::sqrt(std::ldexp(b_scale, e)) * std::uniform_real_distribution<double>(1.0, 1.5)(rng);
  const double a = static_cast<double>(std::sqrt(w + static_cast<long double>(b0) * b0));
  // a a exactly, as high + low, less w: what b b must be.
  const double ah = a * a, al = std::fma(a, a, -ah);
  const long double bb = (static_cast<long double>(ah) - w) + al;
  const double b = static_cast<double>(std::sqrt(bb));
  if (mirror) return {b, a, -m, 0.75};
  return {a, b, m, 0.75};
}

// The imaginary part's edge: V = n + 2 a b with n and d as above, the real
// part a a - b b + 0.75 far from any edge. 2 a b can be placed to 2^-53 of
// itself only, about 2^(e-106): enough for the steps of 2^-24.
In imaginary_edge(int e, int j, int side, double f, bool negate, std::mt19937_64 &rng) {
  const double n = std::ldexp(1.0 + j * 0x1p-52, e);
  const double d = std::ldexp(1.0 + f, e - 64);
  const long double w = std::ldexp(1.0L, e - 53) + side * static_cast<long double>(d);
  const double a = std::sqrt(std::ldexp(1.0, e - 54)) * std::uniform_real_distribution<double>(0.7, 1.4)(rng);
  const double b = static_cast<double>(w / (2.0L * a));
  if (negate) return {a, -b, 0.75, -n};
  return {a, b, 0.75, n};
}

// The midpoint's tie goes to the even double: below V's nearest (side +1)
// when j is even, above it (side -1) when j is odd. j is small: V just
// above 2^e, where the x87's half unit is the largest share of V, 2^-64.
int parity_for(int side, std::mt19937_64 &rng) {
  int j = 2 * std::uniform_int_distribution<int>(0, 3)(rng);
  return side > 0 ? j : j + 1;
}

class Radius : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == 0 && !engine::detail::avx512_available()) GTEST_SKIP() << "no AVX-512 on this processor";
    if (GetParam() == 1 && !engine::simd_available()) GTEST_SKIP() << "no AVX2 with FMA on this processor";
    if (GetParam() == 2 && !engine::portable_available()) GTEST_SKIP() << "no IEEE doubles here";
    if (!engine::detail::x87_available()) GTEST_SKIP() << "the edge is the x87's";
  }
  Step4 step4() const {
    if (GetParam() == 0) return engine::detail::avx512_step4;
    if (GetParam() == 1) return engine::detail::simd_step4;
    return engine::detail::portable_step4;
  }
  std::mt19937_64 rng{20261225};
};

// The half unit the x87 may move V by, approached from both sides: within
// 2^-20 of it (where a radius of 2^-64 (1 - 2^-20) is too small), and a
// little beyond 2^-30 of it, where the tight radius of 2^-64 (1 + 2^-30)
// proves the step.
const std::vector<double> coarse = [] {
  std::vector<double> fs;
  for (int k = -24; k <= 4; ++k) fs.push_back(k * 0x1p-24);
  for (int k : {1, 2, 3, 8}) fs.push_back(k * 0x1p-29);
  // And well beyond, where the proven radius of the other steps proves them.
  for (int k : {12, 8, 4}) fs.push_back(std::ldexp(1.0, -k));
  return fs;
}();

// Within 2^-41 of the half unit, in steps of 2^-47: where what decides is
// the step's own estimate of V (its low part's roundings, about 2^-106 of
// V) and the roundings of its bound.
const std::vector<double> fine = [] {
  std::vector<double> fs;
  for (int k = -64; k <= 16; ++k) fs.push_back(k * 0x1p-47);
  return fs;
}();

TEST_P(Radius, RealPartAtTheEdgeOfTheX87sRoundings) {
  std::vector<In> ins;
  for (int e = -2; e <= 1; ++e)
    for (int side : {1, -1})
      for (bool mirror : {false, true})
        for (int round = 0; round < 24; ++round) {
          int j = parity_for(side, rng);
          for (double f : coarse) ins.push_back(real_edge(e, j, side, f, 0x1p-50, mirror, rng));
          for (double f : fine) ins.push_back(real_edge(e, j, side, f, 0x1p-62, mirror, rng));
        }
  Count c = run(ins, step4());
  EXPECT_EQ(c.wrong, 0);
  // The family reaches the edge: the x87 crossed the midpoint on many of
  // its steps, and steps just past the radius were proven.
  EXPECT_GT(c.crossed, c.total / 4);
  EXPECT_GT(c.proven, 0);
}

TEST_P(Radius, ImaginaryPartAtTheEdgeOfTheX87sRoundings) {
  std::vector<In> ins;
  for (int e = -2; e <= 1; ++e)
    for (int side : {1, -1})
      for (bool negate : {false, true})
        for (int round = 0; round < 24; ++round) {
          int j = parity_for(side, rng);
          for (double f : coarse) ins.push_back(imaginary_edge(e, j, side, f, negate, rng));
        }
  Count c = run(ins, step4());
  EXPECT_EQ(c.wrong, 0);
  EXPECT_GT(c.crossed, c.total / 4);
  EXPECT_GT(c.proven, 0);
}

std::string step_name(const ::testing::TestParamInfo<int> &info) {
  return info.param == 0 ? "avx512" : info.param == 1 ? "vector" : "portable";
}

INSTANTIATE_TEST_SUITE_P(Steps, Radius, ::testing::Values(0, 1, 2), step_name);

}  // namespace
