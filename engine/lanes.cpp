// Lanes on the x87 in C++, and what every kernel shares: filling lanes
// from the feed and handing finished points back.
#include "engine/lanes.h"

#include <algorithm>
#include <cmath>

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
    lanes.a[j] = lanes.b[j] = lanes.m[j] = lanes.n[j] = 0.0;
    lanes.k[j] = -1;
    lanes.done[j] = 0;
  }
}

namespace detail {

// True when point p may go through the vector step at all. Below this bound
// every intermediate of a step from a non-escaped z stays far inside the
// double range; NaN fails the test and goes to the x87.
static bool simd_safe(const Start &p) {
  constexpr double bound = 0x1p100;
  return std::fabs(p.m) < bound && std::fabs(p.n) < bound && std::fabs(p.a) < bound &&
         std::fabs(p.b) < bound;
}

// True when m m + n n, rounded in any way the x87 rounds it, exceeds 4: the
// double sum is within 2^-51 of the exact one, the x87 sum within 2^-62.
static bool outside(double m, double n) { return m * m + n * n > 4.0 + 0x1p-45; }

bool fill_lane(Lanes &lanes, int j, const Plane &plane, Feed &feed, bool screen) {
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
    if (screen && !simd_safe(p)) {
      feed.put(k, iterate(p, plane.r()));
      continue;
    }
    if (screen && p.a == 0.0 && p.b == 0.0 && outside(p.m, p.n)) {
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


int refill(Lanes &lanes, const Plane &plane, Feed &feed, int width, bool screen, int slice, int &limit) {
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

void settle(Lanes &L, Feed &feed, const Plane &plane, int live, int out, int steps, const double *a,
            const double *b) {
  const int last = plane.r() - 1;
  for (int j = 0; j < lane_count; ++j) {
    if (!((live >> j) & 1)) continue;
    L.done[j] += steps;
    if ((out >> j) & 1) {
      feed.put(L.k[j], static_cast<int16_t>(L.done[j]));
    } else if (L.done[j] == last) {
      feed.put(L.k[j], 0);
    } else {
      L.a[j] = a[j];
      L.b[j] = b[j];
      continue;
    }
    L.k[j] = -1;
    L.a[j] = L.b[j] = L.m[j] = L.n[j] = 0.0;
  }
}

// All eight lanes step side by side until one of them escapes or reaches
// the limit: one point's chain of x87 operations is bound by latency, and
// independent chains next to each other fill the unit's pipeline. A slice of
// steps at a time at most, so that a caller checking for cancellation between
// calls never waits long. Empty lanes hold zeros, which stay zero.
bool run_lanes(Lanes &L, const Plane &plane, Feed &feed) {
  constexpr int slice = 4096;
  int limit;
  int live = refill(L, plane, feed, lane_count, false, slice, limit);
  if (!live) return false;

  double a[lane_count], b[lane_count], m[lane_count], n[lane_count];
  for (int j = 0; j < lane_count; ++j) {
    a[j] = L.a[j];
    b[j] = L.b[j];
    m[j] = L.m[j];
    n[j] = L.n[j];
  }
  int steps = 0, out = 0;
  while (!out && steps < limit) {
    ++steps;
    _Pragma("GCC unroll 8")
    for (int j = 0; j < lane_count; ++j)
      if (step(a[j], b[j], m[j], n[j])) [[unlikely]]
        out |= 1 << j;
  }
  settle(L, feed, plane, live, out & live, steps, a, b);
  return true;
}

}  // namespace detail

#if !defined(__x86_64__)
// Neither the vector step nor the x87 kernel exists on this processor: their
// entries in the table of kernels say they are not available, so neither is
// ever run; these stand-ins only keep the table and the tests whole.
namespace detail {
bool run_simd(Lanes &lanes, const Plane &plane, Feed &feed) { return run_lanes(lanes, plane, feed); }
bool run_x87(Lanes &lanes, const Plane &plane, Feed &feed) { return run_lanes(lanes, plane, feed); }
bool x87_available() { return false; }
bool x87_fma() { return false; }
void simd_step4(const double a[4], const double b[4], const double m[4], const double n[4],
                double an[4], double bn[4], bool escaped[4], bool certified[4]) {
  for (int j = 0; j < 4; ++j) {
    an[j] = a[j];
    bn[j] = b[j];
    escaped[j] = step(an[j], bn[j], m[j], n[j]);
    certified[j] = false;
  }
}
bool x87_step(const double a[x87_width], const double b[x87_width], const double m[x87_width],
              const double n[x87_width], double an[x87_width], double bn[x87_width], bool escaped[x87_width],
              bool) {
  for (int j = 0; j < x87_width; ++j) {
    an[j] = a[j];
    bn[j] = b[j];
    escaped[j] = step(an[j], bn[j], m[j], n[j]);
  }
  return true;
}
}  // namespace detail
#endif

}  // namespace engine
