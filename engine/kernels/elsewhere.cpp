// Stand-ins for the x86-64 kernels on other processors.
#include "engine/hooks.h"
#include "engine/kernels/entries.h"

namespace engine {

#if !defined(__x86_64__)
// Neither the vector steps (AVX2, AVX-512) nor the x87 kernel exists on
// this processor: their entries in the table of kernels say they are not
// available, so none is ever run; these stand-ins only keep the table and
// the tests whole.
namespace detail {
bool run_simd(Lanes &lanes, const Plane &plane, Feed &feed) { return run_lanes(lanes, plane, feed); }
bool run_x87(Lanes &lanes, const Plane &plane, Feed &feed) { return run_lanes(lanes, plane, feed); }
bool run_avx512(Lanes &lanes, const Plane &plane, Feed &feed) { return run_lanes(lanes, plane, feed); }
bool run_avx512_short_orbits(Lanes &lanes, const Plane &plane, Feed &feed) { return run_lanes(lanes, plane, feed); }
bool run_avx512_long_orbits(Lanes &lanes, const Plane &plane, Feed &feed) { return run_lanes(lanes, plane, feed); }
bool run_avx512_straight(Lanes &lanes, const Plane &plane, Feed &feed) { return run_lanes(lanes, plane, feed); }
bool avx512_available() { return false; }
void avx512_step4(const double a[4], const double b[4], const double m[4], const double n[4], double an[4],
                  double bn[4], bool escaped[4], bool certified[4]) {
  simd_step4(a, b, m, n, an, bn, escaped, certified);
}
uint64_t avx512_calls() { return 0; }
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
