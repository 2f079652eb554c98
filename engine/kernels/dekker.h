// The exact error of a product of doubles without a fused multiply-add:
// Dekker's product with Veltkamp's split, for processors that have no FMA
// instruction (WebAssembly among them, where std::fma is a slow library
// routine). Generic over the compiler's vectors of doubles, so that one
// vector operation serves every lane: with `-msimd128` a vector of two
// doubles is WebAssembly's f64x2.
//
//   V p = x * y;
//   V e = engine::dekker::product_error(x, y, p);   // x y = p + e exactly
//
// The result is bit for bit what a correct fma(x, y, -p) gives (emscripten's
// std::fma gives some errors that round to zero the wrong sign), lane by lane, for
// every pair with |x|, |y| < 2^995 and p = x * y rounded to nearest and
// finite; the engine's certified steps multiply numbers below 2^102 (their
// starts are below 2^100 and a step from a z that has not escaped adds at
// most 8).
//
// Why it is exact. Veltkamp's split with C = 2^27 + 1 writes x as xh + xl
// exactly, xh with at most 26 significant bits and xl with at most 26 (its
// sign carries the 27th), as long as C x does not overflow: |x| < 2^995
// leaves a margin of 2^28. Then xh yh, xh yl, xl yh and xl yl each have at
// most 52 significant bits and are exact, and Dekker's sums
//   ((xh yh - p) + xh yl + xl yh) + xl yl
// are exact as well, which gives x y - p without a rounding. That is the
// proof with an unbounded exponent; with doubles' bounded one, note that
// every number in it is a whole multiple of ulp(x) ulp(y), which is at
// least 2^(e(x) + e(y) - 104) (e the binary exponent, x = 1.f 2^e(x)): each
// exact value of at most 53 bits and such a quantum is a double, subnormal
// or not, whenever e(x) + e(y) >= -970. A rounded product |p| >= 2^-968
// guarantees it, as |x y| > 2^-969 means 2^(e(x)+e(y)+2) > 2^-969. (An x
// so small that C x is subnormal, below 2^-1049, splits as x + 0 exactly,
// which is a valid split too.) A zero operand needs no help: its split, its
// partial products and its error are zero.
//
// Below 2^-968 (the products of views zoomed into the origin), lane by lane:
//  * p = 0: x y is at most 2^-1075 and rounds to p, so x y - p, which is
//    x y, rounds to p too, sign and all.
//  * p subnormal: the rounding's quantum is 2^-1074, so |x y - p| is at most
//    2^-1075 and rounds to a zero, of the sign of x y - p (+0 where it is
//    exactly zero, as an exact cancellation rounds). That sign comes from a
//    scaled Dekker product: the smaller operand times 2^1074 (two exact
//    multiplications by 2^537: it is below 2^-484, as |x y| < 2^-968 with the
//    larger operand at least as large, so nothing overflows), which puts
//    2^1074 x y exactly as P + E by the sums above, as e(x) + e(y) + 1074 is
//    at least -2 when p is not zero; H = 2^1074 p is exact too, and P, the
//    rounded 2^1074 x y, lies within [H / 2, 2 H] (x y lies within 2^-1075 of
//    p without reaching p / 2, and rounding is monotonic), so P - H is
//    exact (Sterbenz) and (P - H) + E, rounded, has the sign of
//    2^1074 (x y - p).
//  * p normal, from 2^-1022 to 2^-968: the error needs a rounding of its
//    own to the subnormal range; these lanes take std::fma, but for an error
//    that rounds to zero, whose sign comes from the scaled product as above
//    (the argument holds for these p too).
//
// Needs every operation rounded once to double as written: no contraction
// into fused multiply-adds (-ffp-contract=off) and FLT_EVAL_METHOD 0.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace engine::dekker {

// Rounded products at least this large have an exact error by Dekker's sums.
inline constexpr double exact_from = 0x1p-968;

namespace detail {

inline constexpr double veltkamp = 0x1p27 + 1.0;

template <class V>
inline constexpr int lanes = sizeof(V) / sizeof(double);

// The integer vector of V's shape, all ones where a comparison holds.
template <class V>
using Mask = decltype(V{} < V{});

template <class V>
[[gnu::always_inline]] inline V splat(double x) {
  V v;
  for (int i = 0; i < lanes<V>; ++i) v[i] = x;
  return v;
}

template <class V>
[[gnu::always_inline]] inline void split(V x, V &hi, V &lo) {
  V t = x * splat<V>(veltkamp);
  hi = t - (t - x);
  lo = x - hi;
}

template <class V>
[[gnu::always_inline]] inline bool any(Mask<V> m) {
  int64_t all = 0;
  for (int i = 0; i < lanes<V>; ++i) all |= m[i];
  return all != 0;
}

template <class V>
[[gnu::always_inline]] inline V vabs(V x) {
  return std::bit_cast<V>(std::bit_cast<Mask<V>>(x) & INT64_MAX);
}

// Dekker's sums for one lane: x y - p exactly where the argument above
// holds.
inline double error_of(double x, double y, double p) {
  auto split = [](double v, double &hi, double &lo) {
    double t = v * veltkamp;
    hi = t - (t - v);
    lo = v - hi;
  };
  double xh, xl, yh, yl;
  split(x, xh, xl);
  split(y, yh, yl);
  return (((xh * yh - p) + xh * yl) + xl * yh) + xl * yl;
}

// x y - p rounded, for a rounded product p below 2^-968 of operands that are
// not zero: see above.
inline double tiny_error(double x, double y, double p) {
  if (p == 0) return p;
  if (std::fabs(p) >= 0x1p-1022) [[unlikely]]
    if (double e = std::fma(x, y, -p); e != 0) return e;
  constexpr double up = 0x1p537;
  const bool x_larger = std::fabs(x) >= std::fabs(y);
  const double large = x_larger ? x : y, small = (x_larger ? y : x) * up * up;
  const double scaled = large * small, h = p * up * up;
  const double sum = (scaled - h) + error_of(large, small, scaled);
  return sum < 0 ? -0.0 : 0.0;
}

}  // namespace detail

// x y - p exactly, for p the rounded product x * y; see above.
template <class V>
[[gnu::always_inline]] inline V product_error(V x, V y, V p) {
  using namespace detail;
  V xh, xl, yh, yl;
  split(x, xh, xl);
  split(y, yh, yl);
  V e = (((xh * yh - p) + xh * yl) + xl * yh) + xl * yl;
  // Tiny products of operands that are not zero: the one case Dekker's sums
  // may round. Rare enough to take lane by lane; zero products (every
  // orbit's first step) come this way too, and keep Dekker's zero.
  if (any<V>(vabs(p) < splat<V>(exact_from))) [[unlikely]]
    for (int i = 0; i < lanes<V>; ++i)
      if (std::fabs(p[i]) < exact_from && x[i] != 0 && y[i] != 0) e[i] = tiny_error(x[i], y[i], p[i]);
  return e;
}

}  // namespace engine::dekker
