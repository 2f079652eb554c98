// What the two certified kernels share: the proof that lets a step computed
// in doubles stand for the x87's, its constants, and the keeping of lanes
// whose points have escaped or whose orbits repeat (lanes.h says why a
// repeated state settles a point). The vector kernel (lanes_simd.cpp) applies it
// four lanes to a register, the portable one (lanes_portable.cpp) two lanes
// to a generic vector with std::fma; both write the same operations in the
// same order.
//
// A step's x87 value is a chain of roundings to a 64-bit significand, then
// one rounding to double. Here every product is kept exactly (FMA gives its
// high part and its error) and every sum as a double-double, so the exact
// value V of each formula is known to about 2^-100. The x87 chain differs
// from V by at most its own roundings, each under 2^-64 of its operand:
//   real part  (a a - b b) + m :  2^-64 (|V| + 2 (a a + b b))
//   imaginary  (2 a b) + n     :  2^-64 (|V| + |2 a b|)
//   escape sum  a a + b b      :  2^-63 V
// When every number within that distance of V rounds to the same double,
// that double is what the x87 stores. Near a rounding boundary (about one
// step in a hundred) the lane is redone exactly instead. The bounds carry a
// relative margin of 2^-16 for the double-double's own error and the
// rounding of the bound, and an absolute 2^-1060 for products so small that
// their error terms fall below the double range; results too small to have a
// full significand never pass the test.
//
// The escape test. The stored sum exceeds 4 exactly when the x87 sum lies
// above 4 + 2^-51, the midpoint to the next double, which rounds to 4. The
// double sum of the two rounded squares is within 3 2^-51 of the exact
// a a + b b near 4, the x87 sum within 2^-60 of it: beyond 2^-47 from 4 the
// answer is certain either way.
//
// The proof needs IEEE doubles, every operation rounded once to double as
// written: built with -ffp-contract=off (a fused multiply-add the source did
// not write would change the error terms) and FLT_EVAL_METHOD 0.
#pragma once

#include "engine/lanes.h"

namespace engine::detail::certified {

// 2^-64 with the relative margin: the weight of the x87's roundings.
inline constexpr double rounding = 0x1.0001p-64;
// The absolute margin, for error terms below the double range.
inline constexpr double tiny = 0x1p-1060;
// Half the gap between neighbouring doubles, as a share of the power of two
// at or below them: the gap below a power of two is half the one above.
inline constexpr double half_gap_above = 0x1p-53, half_gap_below = 0x1p-54;
// Sums this far or farther from 4 settle the escape test.
inline constexpr double escape_above = 4.0 + 0x1p-47, escape_below = 4.0 - 0x1p-47;

// Steps per call at most, so that callers can cancel.
inline constexpr int slice = 1024;
// A lane whose point escapes is parked rather than refilled at once: the
// refill leaves the loop, and leaving costs as much as several steps, so it
// waits for company, this many steps at most.
inline constexpr int park_steps = 8;

// The lanes parked so far in a call, and the step each one escaped at (or
// was found back at an earlier state at: the lanes of `cycled`).
struct Parking {
  int parked = 0, since = 0, cycled = 0;
  int escaped_at[lane_count];

  // After the call's step `steps`, at which the lanes `escaped` escaped and
  // the lanes `same` are back at their earlier states: parks the live ones
  // among them, an escape counting first. True when the loop is to stop: no
  // lane left live, two parked, one parked long enough, or the limit reached.
  [[gnu::always_inline]] bool after(int escaped, int same, int &live, int steps, int limit) {
    if (int fresh = (escaped | same) & live) {
      if (!parked) since = steps;
      cycled |= fresh & ~escaped;
      parked |= fresh;
      live &= ~fresh;
      for (; fresh; fresh &= fresh - 1) escaped_at[__builtin_ctz(fresh)] = steps;
      if (!live || (parked & (parked - 1))) return true;
    }
    return steps == limit || (parked && steps - since >= park_steps);
  }
};

}  // namespace engine::detail::certified
