// The exact product without FMA against std::fma's exact error: bit for bit
// on random operands from the whole admitted range, on the operands whose
// splits and roundings are hardest, at the bottom of the range where the
// lanes take their own paths, and with each lane of a vector on its own.
#include "engine/kernels/dekker.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using V2 = double __attribute__((vector_size(16)));

struct Pair {
  double x, y;
};

std::string show(const Pair &p) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "x=%a y=%a", p.x, p.y);
  return buf;
}

// x y - p, exact and rounded once: std::fma's, or where long double holds
// the exact product (WebAssembly's quad: its library fma gives a product
// that underflows to zero the sign of +0 where the exact value is below
// zero), the long double's.
double reference(double x, double y, double p) {
  if constexpr (std::numeric_limits<long double>::digits >= 106)
    return static_cast<double>(static_cast<long double>(x) * y - p);
  return std::fma(x, y, -p);
}

// Every pair once in each lane of a vector of `V`, the other lanes holding
// other pairs, so that one lane's fallback cannot hide another's error.
template <class V>
void expect_exact(const std::vector<Pair> &pairs) {
  constexpr int lanes = sizeof(V) / sizeof(double);
  for (size_t i = 0; i < pairs.size(); ++i) {
    V x, y;
    for (int l = 0; l < lanes; ++l) {
      const Pair &q = pairs[(i + static_cast<size_t>(l) * 7919) % pairs.size()];
      x[l] = q.x;
      y[l] = q.y;
    }
    V p = x * y;
    V e = engine::dekker::product_error(x, y, p);
    for (int l = 0; l < lanes; ++l) {
      double want = reference(x[l], y[l], p[l]);
      ASSERT_EQ(std::bit_cast<uint64_t>(e[l]), std::bit_cast<uint64_t>(want))
          << show({x[l], y[l]}) << " lane " << l << ": Dekker " << std::hexfloat << e[l] << ", fma "
          << want;
    }
  }
}

// Random doubles with every significand and exponents spread over [lo, hi].
std::vector<Pair> random_pairs(int lo, int hi, int count, uint64_t seed, bool squares = false) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> ex(lo, hi);
  std::vector<Pair> v;
  auto draw = [&] {
    double m = std::bit_cast<double>((rng() & 0x000FFFFFFFFFFFFF) | 0x3FF0000000000000);
    if (rng() & 1) m = -m;
    return std::ldexp(m, ex(rng));
  };
  for (int i = 0; i < count; ++i) {
    double x = draw();
    v.push_back({x, squares ? x : draw()});
  }
  return v;
}

TEST(DekkerProduct, MatchesFmaOnRandomOperandsOfTheEngine) {
  // The certified steps multiply numbers below 2^102, orbits mostly near 1.
  const struct {
    const char *what;
    int lo, hi;
    bool squares;
  } ranges[] = {
      {"orbit values", -4, 2, false},        {"orbit squares", -4, 2, true},
      {"zoomed corners", -60, 2, false},     {"admitted starts", -200, 101, false},
      {"admitted squares", -480, 101, true},
  };
  uint64_t seed = 1;
  for (const auto &r : ranges) {
    SCOPED_TRACE(r.what);
    auto pairs = random_pairs(r.lo, r.hi, 200000, seed++, r.squares);
    expect_exact<V2>(pairs);
  }
}

TEST(DekkerProduct, MatchesFmaOnEdgeOperands) {
  const double one_ulp = 0x1p-52, full = 0x1.fffffffffffffp0;
  std::vector<double> edges = {0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               2.0,
                               4.0,
                               full,
                               -full,
                               1.0 + one_ulp,
                               1.0 + 0x1p-26,
                               1.0 + 0x1p-27,
                               0x1.0000001p0,
                               0x1.fffffffp0,
                               0x1.ffffffe000001p0,
                               0x1.8p0,
                               0x1.5555555555555p0,
                               0x1.999999999999ap-4,
                               0x1p101,
                               full * 0x1p101,
                               0x1p994,
                               full * 0x1p994,
                               0x1p-484,
                               full * 0x1p-485,
                               0x1p-500,
                               0x1p-1022,
                               0x1.0000000000001p-1022,
                               0x1p-1074,
                               0x1.ffffffffffffep-1023,
                               0x1p-1049,
                               0x1.ffffp-1050,
                               3 * 0x1p-1074};
  std::vector<Pair> pairs;
  for (double x : edges)
    for (double y : edges)
      for (double sx : {1.0, -1.0})
        if (std::isfinite(x * y))
          pairs.push_back({sx * x, y});  // beyond the range the error means nothing
  expect_exact<V2>(pairs);
}

TEST(DekkerProduct, MatchesFmaAroundTheBottomOfItsRange) {
  // Products on both sides of 2^-968, where the lanes leave Dekker's sums,
  // and far below: normal ones, subnormal ones (the scaled product), those
  // on the edges between, and those that round to zero, down to products of
  // two subnormal operands.
  std::vector<Pair> pairs;
  for (int ex : {-975, -970, -969, -968, -967, -960, -1000, -1021, -1022, -1023, -1024, -1060, -1073, -1074, -1075,
                 -1076, -1100, -1500, -2100}) {
    auto some = random_pairs(ex / 2 - 1, ex / 2 + 1, 20000, static_cast<uint64_t>(-ex));
    pairs.insert(pairs.end(), some.begin(), some.end());
    auto lopsided = random_pairs(-3, 3, 20000, static_cast<uint64_t>(1000 - ex));
    for (auto &p : lopsided) p.y = std::ldexp(p.y, ex);
    pairs.insert(pairs.end(), lopsided.begin(), lopsided.end());
  }
  expect_exact<V2>(pairs);
}

}  // namespace
