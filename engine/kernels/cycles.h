// Exact cycle detection, shared by every kernel: the earlier state each
// lane keeps, when it is renewed, and how states are compared.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace engine {

struct Lanes;

namespace detail {

// Exact cycle detection. A point's future is fixed by its state, the pair
// of doubles (a, b): m and n do not change, and every step is a function of
// the two doubles alone (the x87's roundings are deterministic). So when the
// state after step i is, bit for bit, the state after an earlier step j (or
// the start, j = 0), the states after steps i + 1, i + 2, ... are those after
// j + 1, j + 2, ..., i, i + 1, ... again: every one of them already passed the
// escape test of steps j + 1 to i without escaping, so the point never
// escapes and its result is 0, exactly as if it had been iterated to r - 1.
// The states are compared as integers: +0 and -0 are different states (the
// sign of 2 a b can follow the sign of a zero), and a NaN is equal to itself.
// The escape test of step i comes first; only a state that did not escape is
// compared. Each lane keeps one earlier state and replaces it by the current
// one when its step count reaches a power of two, from first_renewal on
// (Brent's method): once the kept state lies on the cycle and the cycle is
// no longer than the gap to the next renewal, the cycle is found within one
// turn of it. The compare comes before the renewal of the same step.
// A state with a NaN never escapes (every later sum is NaN, and a NaN is not
// above 4); from a start without one, no state reaches NaN before escaping,
// so starts with a NaN are settled at once as never escaping.
inline constexpr int32_t first_renewal = 16;
// The step count of a lane's next renewal after the one at `at`.
constexpr int32_t renewal_after(int32_t at) { return 2 * at; }

// The bits of a double, for the comparison of states.
inline uint64_t bits_of(double x) { return std::bit_cast<uint64_t>(x); }
inline bool same_state(double a, double b, double sa, double sb) {
  return bits_of(a) == bits_of(sa) && bits_of(b) == bits_of(sb);
}

// The step of the call, counted from its start, at which the first of the
// lanes `live` renews its earlier state (a large value when none is live).
int next_renewal(const Lanes &lanes, int live);
// Renews the earlier state of every lane of `live` whose renewal falls on
// the call's step `steps`, from the current states a and b; returns the
// call step of the next renewal, as next_renewal() does.
int renew(Lanes &lanes, int live, int steps, const double *a, const double *b);

// The earlier state of an empty lane: empty lanes step from zero to zero,
// and the x87 kernel compares them too, so it must be a state they never
// reach.
inline constexpr double no_state = std::numeric_limits<double>::quiet_NaN();

}  // namespace detail

}  // namespace engine
