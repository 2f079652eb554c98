// What every kernel shares: filling lanes from the feed, keeping the
// earlier states of their orbits, and handing finished points back.
#include "engine/kernels/lanes.h"

#include "engine/kernels/kernel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine {

bool simd_available() {
#if defined(__x86_64__)
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
#else
  return false;
#endif
}

void clear(Lanes &lanes) {
  for (int j = 0; j < lane_count; ++j) {
    detail::empty(lanes, j);
    lanes.done[j] = 0;
    lanes.renew[j] = detail::first_renewal;
  }
  lanes.steps = 0;
}

namespace detail {

int next_renewal(const Lanes &L, int live) {
  int due = std::numeric_limits<int>::max();
  for (; live; live &= live - 1) {
    int j = __builtin_ctz(live);
    due = std::min(due, L.renew[j] - L.done[j]);
  }
  return due;
}

int renew(Lanes &L, int live, int steps, const double *a, const double *b) {
  for (int l = live; l; l &= l - 1) {
    int j = __builtin_ctz(l);
    if (L.renew[j] - L.done[j] == steps) renew_lane(L, j, a[j], b[j]);
  }
  return next_renewal(L, live);
}

// True when point p may go through the vector step at all. Below this bound
// every intermediate of a step from a non-escaped z stays far inside the
// double range; NaN fails the test and goes to the x87. The magnitudes are
// compared as integers, which order non-negative doubles as their values
// and put every NaN above the bound, without a branch per part: the test is
// made for every point a vector kernel takes.
static bool simd_safe(const Start &p) {
  constexpr uint64_t magnitude = ~(uint64_t{1} << 63), bound = std::bit_cast<uint64_t>(0x1p100);
  auto small = [](double x) -> unsigned { return (bits_of(x) & magnitude) < bound; };
  return (small(p.m) & small(p.n) & small(p.a) & small(p.b)) != 0;
}

// True when m m + n n, rounded in any way the x87 rounds it, exceeds 4: the
// double sum is within 2^-51 of the exact one, the x87 sum within 2^-62.
static bool outside(double m, double n) { return m * m + n * n > 4.0 + 0x1p-45; }

// True when the first step from z = a + b i escapes, however the x87 rounds
// it: for the Julia sets' starts beyond the circle, which would otherwise
// take a lane for a single step. With every part below 2^100 (simd_safe),
// the x87 computes a' = a a - b b + m within 2^-62 (a a + b b + |m|) of its
// exact value before the store to double moves it by 2^-53 of itself, and
// b' = 2 a b + n within 2^-63 (2 |a b| + |n|) and 2^-53; so the new z is
// within 2^-61 W + 2^-52 |z'| of the exact z z + c, W = |z|^2 + |m| + |n|,
// whose modulus is at least |z|^2 - |m| - |n|. The sum a' a' + b' b', in the
// x87 and stored to double, is above 4 once |z'| > 2 (1 + 2^-52). So the
// step escapes whenever |z|^2 - |m| - |n| > 2 (1 + 2^-50) + 2^-60 W. Below,
// q and t are |z|^2 and |m| + |n| in doubles, each within 2^-52 of its
// value, and the margin 2^-40 (q + t + 2) is far above these errors, the
// test's own roundings and the 2^-60 W.
static bool leaves_at_once(const Start &p) {
  double q = p.a * p.a + p.b * p.b, t = std::fabs(p.m) + std::fabs(p.n);
  return q > t + 2.0 + 0x1p-40 * (q + t + 2.0);
}

int admit(Lanes &lanes, const Plane &plane, Feed &feed, bool screen, Start &p) {
  const int16_t r = plane.r();
  for (;;) {
    int k = feed.take();
    if (k < 0) return -1;
    p = plane.at(k);
    // The common case first, in one test: a point the vector step may take
    // (a NaN is not one), of a picture that makes steps at all.
    if (screen && r > 1 && simd_safe(p)) [[likely]] {
      // z = 0, +0 or -0 in both parts: the sign bits shifted out. From
      // z = 0 the first step gives z = c: a c beyond the circle escapes at
      // step 1 without taking a lane, as does a z far enough beyond it.
      const bool at_zero = ((bits_of(p.a) | bits_of(p.b)) << 1) == 0;
      if (at_zero ? outside(p.m, p.n) : leaves_at_once(p)) {
        hand_back(lanes, feed, k, 1, 1);
        continue;
      }
      return k;
    }
    if (r <= 1 || std::isnan(p.a) || std::isnan(p.b) || std::isnan(p.m) || std::isnan(p.n)) {
      hand_back(lanes, feed, k, 0, 0);
      continue;
    }
    if (screen) {
      int16_t result = iterate(p, r);
      hand_back(lanes, feed, k, result, result ? result : r - 1);
      continue;
    }
    return k;
  }
}

bool fill_lane(Lanes &lanes, int j, const Plane &plane, Feed &feed, bool screen) {
  Start p;
  int k = admit(lanes, plane, feed, screen, p);
  if (k < 0) {
    empty(lanes, j);
    return false;
  }
  start_lane(lanes, j, k, p);
  return true;
}

// Lane j's point, left by a wider kernel than the one now called, finished
// on its own with the straightforward step and the same compare of states.
static void finish_alone(Lanes &L, int j, const Plane &plane, Feed &feed) {
  const int last = plane.r() - 1;
  double a = L.a[j], b = L.b[j];
  for (int done = L.done[j] + 1; done <= last; ++done) {
    if (step(a, b, L.m[j], L.n[j])) {
      hand_back(L, feed, L.k[j], static_cast<int16_t>(done), done);
      return empty(L, j);
    }
    if (same_state(a, b, L.sa[j], L.sb[j])) {
      hand_back(L, feed, L.k[j], 0, done);
      return empty(L, j);
    }
    if (done == L.renew[j]) renew_lane(L, j, a, b);
  }
  hand_back(L, feed, L.k[j], 0, last);
  empty(L, j);
}

int refill(Lanes &lanes, const Plane &plane, Feed &feed, int width, bool screen, int slice, int &limit) {
  // A call of the lanes leaves them full; the next call may be another
  // kernel's, one that steps fewer lanes.
  for (int j = width; j < lane_count; ++j)
    if (lanes.k[j] >= 0) [[unlikely]]
      finish_alone(lanes, j, plane, feed);
  int live = 0;
  for (int j = 0; j < width; ++j) {
    if (lanes.k[j] < 0) fill_lane(lanes, j, plane, feed, screen);
    if (lanes.k[j] >= 0) live |= 1 << j;
  }
  limit = slice;
  for (int j = 0; j < width; ++j)
    if (lanes.k[j] >= 0) limit = std::min(limit, plane.r() - 1 - lanes.done[j]);
  return live;
}

void settle(Lanes &L, Feed &feed, const Plane &plane, int live, int steps, const double *a, const double *b,
            int parked, const int *escaped_at, int cycled) {
  const int last = plane.r() - 1;
  for (int j = 0; j < lane_count; ++j) {
    if ((parked >> j) & 1) {
      int at = L.done[j] + escaped_at[j];
      hand_back(L, feed, L.k[j], static_cast<int16_t>((cycled >> j) & 1 ? 0 : at), at);
    } else if ((live >> j) & 1) {
      L.done[j] += steps;
      if (L.done[j] < last) {
        L.a[j] = a[j];
        L.b[j] = b[j];
        continue;
      }
      hand_back(L, feed, L.k[j], 0, last);
    } else {
      continue;
    }
    empty(L, j);
  }
}

}  // namespace detail

}  // namespace engine
