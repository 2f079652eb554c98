// The x87 lanes in C++: eight points stepped side by side, each exactly as
// the straightforward loop steps it.
#include <algorithm>

#include "engine/kernels/entries.h"
#include "engine/kernels/lanes.h"

namespace engine::detail {

// Eight lanes step side by side until one of them escapes or reaches
// the limit: one point's chain of x87 operations is bound by latency, and
// independent chains next to each other fill the unit's pipeline. A slice of
// steps at a time at most, so that a caller checking for cancellation between
// calls never waits long. Empty lanes hold zeros, which stay zero.
bool run_lanes(Lanes &L, const Plane &plane, Feed &feed) {
  constexpr int slice = 4096, width = 8;
  int limit;
  int live = refill(L, plane, feed, width, false, slice, limit);
  if (!live) return false;

  double a[width], b[width], m[width], n[width];
  uint64_t sa[width], sb[width];
  for (int j = 0; j < width; ++j) {
    a[j] = L.a[j];
    b[j] = L.b[j];
    m[j] = L.m[j];
    n[j] = L.n[j];
    sa[j] = bits_of(L.sa[j]);
    sb[j] = bits_of(L.sb[j]);
  }
  int steps = 0, out = 0, cycled = 0, due = next_renewal(L, live);
  while (!(out | cycled) && steps < limit) {
    ++steps;
    _Pragma("GCC unroll 8")
    for (int j = 0; j < width; ++j) {
      if (step(a[j], b[j], m[j], n[j])) [[unlikely]]
        out |= 1 << j;
      else if (((bits_of(a[j]) ^ sa[j]) | (bits_of(b[j]) ^ sb[j])) == 0) [[unlikely]]
        cycled |= 1 << j;
    }
    if (steps == due) [[unlikely]] {
      due = renew(L, live, steps, a, b);
      for (int j = 0; j < width; ++j) {
        sa[j] = bits_of(L.sa[j]);
        sb[j] = bits_of(L.sb[j]);
      }
    }
  }
  int at[width];
  std::fill(at, at + width, steps);
  out &= live;
  cycled &= live;
  settle(L, feed, plane, live & ~(out | cycled), steps, a, b, out | cycled, at, cycled);
  return true;
}

}  // namespace engine::detail
