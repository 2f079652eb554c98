// The certified steps at the edge of their radius: steps whose exact value V
// lies a hair's breadth from the midpoint between two doubles, where the
// x87's own roundings, at their largest, carry its stored result across the
// midpoint to the other double. A step that claims certainty there with a
// radius even slightly below the x87's true distance from V gives the wrong
// double, and these families are built to find it. Two put the last
// rounding of the x87 chain at its full half unit (V just above a power of
// two, the products small beside it) and sweep V's distance from the
// midpoint in steps of 2^-24 and, finer, 2^-47 of that half unit, on both
// sides, both signs, in the real part and in the imaginary part; two more
// put every rounding of the chain at nearly its largest at once (the
// squares, their difference and the sum in the real part; the product and
// the sum in the imaginary part), for the terms of the bound that the
// products make.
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

struct Count {
  int total = 0, proven = 0;
  // Steps whose x87 result is not the double nearest V: the x87 crossed the
  // midpoint, so the family does reach the edge.
  int crossed = 0;
  int wrong = 0;
};

using Step4 = void (*)(const double *, const double *, const double *, const double *, double *,
                       double *, bool *, bool *);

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
        ADD_FAILURE() << std::hexfloat << "proven but not the x87's: a=" << p.a << " b=" << p.b
                      << " m=" << p.m << " n=" << p.n << ": kernel " << an[j] << ", " << bn[j]
                      << "; x87 " << xa << ", " << xb;
      }
    }
  }
  return c;
}

// Inputs whose real part's exact value is V = mid + side d, d = 2^(e-64)
// (1 + f), where mid is the midpoint above m = 2^e (1 + j 2^-52): z's
// squares a a - b b make up 2^(e-53) + side d, with b fine-tuning it (its
// square is 2^-52 of itself off at most, 2^(e-114) for the fine steps).
// j's parity makes the midpoint's tie go to the double across it from V, so
// the x87, whose last rounding moves V up to half a unit of its 64 bits
// toward the midpoint, stores the other double once d is at most that half
// unit, 2^(e-64). The imaginary part, 0.75 + 2 a b, is far from any edge.
// `mirror` swaps a and b and negates m: the same steps with V negated.
In real_edge(int e, int j, int side, double f, double b_scale, bool mirror, std::mt19937_64 &rng) {
  const double m = std::ldexp(1.0 + j * 0x1p-52, e);
  const double d = std::ldexp(1.0 + f, e - 64);
  const long double w = std::ldexp(1.0L, e - 53) + side * static_cast<long double>(d);
  const double b0 =
      std::sqrt(std::ldexp(b_scale, e)) * std::uniform_real_distribution<double>(1.0, 1.5)(rng);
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
  const double a =
      std::sqrt(std::ldexp(1.0, e - 54)) * std::uniform_real_distribution<double>(0.7, 1.4)(rng);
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

// The real part with all four x87 roundings at work: a a just above 1/4
// and rounded by nearly half a unit of its 64 bits, a a - b b rounded by
// nearly as much the same way, and the last rounding a tie (the sum 2^-64
// from a midpoint, which goes to the midpoint, even in 64 bits), so that V
// lies 2^-64 + 2^-65 from the midpoint, all but 2^-22 of the bound 2^-64
// (|V| + 2 max(a a, b b)). b b, near 2^-53, tunes the rounding of the
// difference; m puts the tie at the midpoint. towards is +1 or -1: the side
// of the midpoint V lies on.
std::vector<In> squares_edge(int towards, bool mirror, std::mt19937_64 &rng) {
  using L = long double;
  // a = 1/2 (1 + x 2^-52): a a = 2^-106 (2^104 + x 2^53 + x x), whose
  // rounding to 64 bits (to multiples of 2^41 of these units) is x x's
  // distance from the nearest multiple: nearly half, 2^40, when x x is
  // within 2^20 of q 2^41 + 2^40. x is that square root's floor, a a
  // rounding down, where V lies above the midpoint, or its ceiling, rounding
  // up, where V lies below: either way the x87 moves toward the midpoint.
  std::vector<uint64_t> xs;
  for (uint64_t q = 1; q < 2048; ++q) {
    const uint64_t t = (q << 41) + (1ULL << 40);
    uint64_t x = static_cast<uint64_t>(std::sqrt(static_cast<long double>(t)));
    while (x * x > t) --x;
    while ((x + 1) * (x + 1) <= t) ++x;
    if (towards < 0) ++x;
    const uint64_t off = x * x > t ? x * x - t : t - x * x;
    if (off < 1 << 20) xs.push_back(x);
  }
  if (xs.empty()) return {};
  const uint64_t x = xs[std::uniform_int_distribution<size_t>(0, xs.size() - 1)(rng)];
  const double a = 0.5 + std::ldexp(static_cast<double>(x), -53);
  const L p64 = static_cast<L>(a) * a;
  // The difference, rounded to D = P' - Q' + nearly half a unit of 2^-65
  // away from V's side, with D 2^-64 from a multiple of 2^-53 on V's side.
  const L base = std::floor(std::ldexp(p64, 53)) * 0x1p-53L - 0x1p-53L + towards * 0x1p-64L;
  std::vector<In> ins;
  for (L slack : {0x1p-90L, 0x1p-80L, 0x1p-74L}) {
    // P' - Q' is to be base + towards (2^-66 - slack): Q' taken from the
    // difference P' - base, exact and small, so that 2^-66 is not lost.
    const double b = static_cast<double>(std::sqrt((p64 - base) - towards * (0x1p-66L - slack)));
    const L d = static_cast<L>(a) * a - static_cast<L>(b) * b;
    if (d != base) continue;
    // m sets D + m at the midpoint M = 1 + (2 i + 1) 2^-53, plus V's side's
    // 2^-64; the midpoint's tie goes away from a = 1 + 2^-52, V's nearest.
    const L mid = 1.0L + (towards > 0 ? 1 : 3) * 0x1p-53L;
    const double m = static_cast<double>(mid + towards * 0x1p-64L - d);
    if (mirror) {
      ins.push_back({b, a, -m, 0.3});
    } else {
      ins.push_back({a, b, m, 0.3});
    }
  }
  return ins;
}

// The imaginary part with both x87 roundings at their largest: 2 a b just
// above 1/4 and rounded by nearly half a unit of its 64 bits away from V's
// side, to a T that lies 2^-64 from a multiple of 2^-53, so that the last
// rounding is a tie that goes to the midpoint: V lies 2^-64 + 2^-66 from it,
// all but 2^-26 of the bound 2^-64 (|V| + |2 a b|). With a = 1/2 (1 +
// x 2^-52) and b = 1/4 (1 + y 2^-52), 2 a b is 2^-106 (2^104 + (x + y) 2^52
// + x y): x y and the parity of x + y set its last 53 bits.
In product_edge(int towards, bool negate, std::mt19937_64 &rng) {
  // The last 53 bits of 2^106 (2 a b): T's residue, towards 2^42, less the
  // rounding, towards (2^40 - e), 0 < e < 2^18.
  const uint64_t below = towards > 0 ? (1ULL << 42) + (1ULL << 40) - 1
                                     : (1ULL << 52) - (1ULL << 42) - (1ULL << 40) + (1 << 18);
  const int odd = towards > 0 ? 0 : 1;
  uint64_t x, y;
  do {
    x = std::uniform_int_distribution<uint64_t>(towards > 0 ? 1 << 19 : 1 << 25,
                                                towards > 0 ? 1 << 20 : 1 << 26)(rng);
    y = below / x;
  } while (((x + y) & 1) != static_cast<uint64_t>(odd) || below - x * y >= 1 << 18);
  const double a = 0.5 + std::ldexp(static_cast<double>(x), -53);
  const double b = 0.25 + std::ldexp(static_cast<double>(y), -54);
  const long double t = (2.0L * a) * b;
  const long double mid = 1.0L + (towards > 0 ? 1 : 3) * 0x1p-53L;
  const double n = static_cast<double>(mid + towards * 0x1p-64L - t);
  if (negate) return {a, -b, 0.3, -n};
  return {a, b, 0.3, n};
}

// The kernels of the table that are a certified step.
std::vector<const engine::KernelEntry *> certified_kernels() {
  std::vector<const engine::KernelEntry *> out;
  for (const engine::KernelEntry &e : engine::kernels())
    if (e.step4) out.push_back(&e);
  return out;
}

class Radius : public ::testing::TestWithParam<const engine::KernelEntry *> {
 protected:
  void SetUp() override {
    if (!GetParam()->available()) GTEST_SKIP() << GetParam()->name << " kernel not available here";
    if (!engine::detail::x87_available()) GTEST_SKIP() << "the edge is the x87's";
  }
  Step4 step4() const { return GetParam()->step4; }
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

TEST_P(Radius, RealPartWithEveryRoundingAtItsLargest) {
  std::vector<In> ins;
  for (int towards : {1, -1})
    for (bool mirror : {false, true})
      for (int round = 0; round < 64; ++round)
        for (const In &p : squares_edge(towards, mirror, rng)) ins.push_back(p);
  ASSERT_GT(ins.size(), 400u);
  Count c = run(ins, step4());
  EXPECT_EQ(c.wrong, 0);
  // Every one of them crossed: the x87's distance from V is beyond the
  // half unit of the last rounding alone.
  EXPECT_EQ(c.crossed, c.total);
}

TEST_P(Radius, ImaginaryPartWithBothRoundingsAtTheirLargest) {
  std::vector<In> ins;
  for (int towards : {1, -1})
    for (bool negate : {false, true})
      for (int round = 0; round < 64; ++round) ins.push_back(product_edge(towards, negate, rng));
  Count c = run(ins, step4());
  EXPECT_EQ(c.wrong, 0);
  EXPECT_EQ(c.crossed, c.total);
}

std::string step_name(const ::testing::TestParamInfo<const engine::KernelEntry *> &info) {
  return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(Steps, Radius, ::testing::ValuesIn(certified_kernels()), step_name);

}  // namespace
