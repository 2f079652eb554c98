// Lanes on the x87: one point after another, and the choice of kernel.
#include "engine/lanes.h"

#include <cmath>

namespace engine {

bool simd_available() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
}

Kernel resolve(Kernel k) {
  if (k == Kernel::automatic || (k == Kernel::simd && !simd_available()))
    return simd_available() ? Kernel::simd : Kernel::x87;
  return k;
}

void clear(Lanes &lanes) {
  for (int j = 0; j < lane_count; ++j) {
    lanes.a[j] = lanes.b[j] = lanes.m[j] = lanes.n[j] = 0.0;
    lanes.k[j] = -1;
    lanes.done[j] = 0;
  }
}

namespace detail {

bool simd_safe(const Start &p) {
  // Below this bound every intermediate of a step from a non-escaped z stays
  // far inside the double range; NaN fails the test and goes to the x87.
  constexpr double bound = 0x1p100;
  return std::fabs(p.m) < bound && std::fabs(p.n) < bound && std::fabs(p.a) < bound &&
         std::fabs(p.b) < bound;
}

// True when m m + n n, rounded in any way the x87 rounds it, exceeds 4: the
// double sum is within 2^-51 of the exact one, the x87 sum within 2^-62.
static bool outside(double m, double n) { return m * m + n * n > 4.0 + 0x1p-45; }

static bool fill_lane(Lanes &lanes, int j, const Plane &plane, Feed &feed, bool vector) {
  for (;;) {
    int k = feed.take();
    if (k < 0) {
      lanes.k[j] = -1;
      return false;
    }
    Start p = plane.at(k);
    if (plane.r() <= 1) {
      feed.put(k, 0);
      continue;
    }
    if (vector && !simd_safe(p)) {
      feed.put(k, iterate(p, plane.r()));
      continue;
    }
    if (vector && p.a == 0.0 && p.b == 0.0 && outside(p.m, p.n)) {
      // From z = 0 the first step gives z = c: a c beyond the circle
      // escapes at step 1 without taking a lane.
      feed.put(k, 1);
      continue;
    }
    lanes.a[j] = p.a;
    lanes.b[j] = p.b;
    lanes.m[j] = p.m;
    lanes.n[j] = p.n;
    lanes.k[j] = k;
    lanes.done[j] = 0;
    return true;
  }
}

bool fill(Lanes &lanes, int j, const Plane &plane, Feed &feed) { return fill_lane(lanes, j, plane, feed, true); }

}  // namespace detail

// A lane's point runs for a slice of steps at a time, so that a caller
// checking for cancellation between calls never waits long.
static bool run_x87(Lanes &lanes, const Plane &plane, Feed &feed) {
  constexpr int slice = 4096;
  bool any = false;
  for (int j = 0; j < lane_count; ++j) {
    if (lanes.k[j] < 0 && !detail::fill_lane(lanes, j, plane, feed, false)) continue;
    any = true;
    double a = lanes.a[j], b = lanes.b[j], m = lanes.m[j], n = lanes.n[j];
    int done = lanes.done[j], last = plane.r() - 1, until = done + slice;
    bool finished = false;
    while (done < until) {
      ++done;
      if (step(a, b, m, n)) {
        feed.put(lanes.k[j], static_cast<int16_t>(done));
        finished = true;
        break;
      }
      if (done == last) {
        feed.put(lanes.k[j], 0);
        finished = true;
        break;
      }
    }
    if (finished) {
      lanes.k[j] = -1;
    } else {
      lanes.a[j] = a;
      lanes.b[j] = b;
      lanes.done[j] = done;
    }
  }
  return any;
}

bool run(Lanes &lanes, const Plane &plane, Feed &feed, Kernel kernel) {
  if (resolve(kernel) == Kernel::simd) return detail::run_simd(lanes, plane, feed);
  return run_x87(lanes, plane, feed);
}

}  // namespace engine
