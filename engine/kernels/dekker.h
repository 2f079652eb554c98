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
// The result is bit for bit what std::fma(x, y, -p) gives, lane by lane, for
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
// which is a valid split too.) Below that bound, and above zero, the lanes
// take std::fma instead: the products of views zoomed into the origin,
// never those of the views people draw. A zero operand
// needs no help: its split, its partial products and its error are zero.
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
      if (std::fabs(p[i]) < exact_from && x[i] != 0 && y[i] != 0)
        e[i] = std::fma(x[i], y[i], -p[i]);
  return e;
}

}  // namespace engine::dekker
