// The certified step in portable C++: the vector kernel's arithmetic, two
// lanes to a vector, with std::fma for the exact products, so that it runs
// on any processor whose doubles are IEEE binary64 (on ARM64 the compiler
// makes NEON's fused multiply-add of it; in WebAssembly, which has none,
// Dekker's product stands in). Steps it cannot settle are redone
// exactly in a double-extended type: `extended` in the table's entry, the
// software type in run_portable_software(). The proof and its constants:
// certified.h.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "arith/extended.h"
#include "engine/kernels/certified.h"
#if defined(__EMSCRIPTEN__)
#include "engine/kernels/dekker.h"
#endif
#include "engine/hooks.h"
#include "engine/kernels/entries.h"
#include "engine/kernels/kernel.h"
#include "engine/kernels/lanes.h"

// Where the fused multiply-add is not part of the base instruction set, a
// second copy of the kernel is built for processors that have it, picked
// when the program loads; the base copy calls the C library's exact fma.
// Not under ThreadSanitizer: the loader runs the copies' resolver before the
// sanitizer's run time is set up, and it crashes there.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PORTABLE_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define PORTABLE_UNDER_TSAN 1
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__FMA__) && !defined(PORTABLE_UNDER_TSAN)
#define PORTABLE_CLONES __attribute__((target_clones("fma", "default")))
#else
#define PORTABLE_CLONES
#endif
#define PORTABLE_INLINE [[gnu::always_inline]] inline

namespace engine {

namespace {

// The proof takes every operation rounded once to double as written.
constexpr bool exact = std::numeric_limits<double>::is_iec559 && std::numeric_limits<double>::digits == 53 &&
                       FLT_EVAL_METHOD == 0;

}  // namespace

bool portable_available() { return exact; }

namespace detail {

namespace {

// Two lanes to a vector of doubles: the width of SSE2 and of NEON, and
// plain pairs of doubles where a processor has neither. The compiler's
// generic vectors keep the source the same on every processor.
constexpr int width = 2;
constexpr int lanes = 8, groups = lanes / width;
using D = double __attribute__((vector_size(width * sizeof(double))));
using M = int64_t __attribute__((vector_size(width * sizeof(double))));  // all ones where true

PORTABLE_INLINE D splat(double x) { return D{x, x}; }

#if defined(__EMSCRIPTEN__)
// WebAssembly has no fused multiply-add and its std::fma is a slow library
// routine: the exact products come from Dekker's method, and the bounds'
// multiply-adds round twice, which their margin of 2^-16 covers.
PORTABLE_INLINE D fma(D x, D y, D z) { return x * y + z; }
PORTABLE_INLINE D product_error(D x, D y, D p) { return dekker::product_error(x, y, p); }
#else
// Rounded once, as the fused multiply-add rounds. Written lane by lane, the
// compiler makes one vector instruction of it wherever there is one.
PORTABLE_INLINE D fma(D x, D y, D z) {
  static_assert(width == 2);
  return D{std::fma(x[0], y[0], z[0]), std::fma(x[1], y[1], z[1])};
}
PORTABLE_INLINE D product_error(D x, D y, D p) { return fma(x, y, -p); }
#endif

// Bit i for lane i of a mask.
PORTABLE_INLINE int bits(M m) { return static_cast<int>((m[0] & 1) | (m[1] & 2)); }

// The certified step's operations on the compiler's generic vectors, with
// std::fma (or Dekker's product) for the exact products.
struct Generic {
  using V = D;
  using Mask = M;
  static constexpr int width = detail::width;
  PORTABLE_INLINE static V splat(double x) { return detail::splat(x); }
  PORTABLE_INLINE static V add(V x, V y) { return x + y; }
  PORTABLE_INLINE static V sub(V x, V y) { return x - y; }
  PORTABLE_INLINE static V mul(V x, V y) { return x * y; }
  PORTABLE_INLINE static V abs(V x) { return std::bit_cast<D>(std::bit_cast<M>(x) & 0x7FFFFFFFFFFFFFFF); }
  PORTABLE_INLINE static V mul_add(V x, V y, V z) { return fma(x, y, z); }
  PORTABLE_INLINE static void two_product(V x, V y, V &hi, V &lo) {
    hi = x * y;
    lo = product_error(x, y, hi);
  }
  PORTABLE_INLINE static V half_gap(V x) {
    M b = std::bit_cast<M>(x);
    D ex = std::bit_cast<D>(b & 0x7FF0000000000000);
    M pow2 = (b & 0x000FFFFFFFFFFFFF) == 0;
    return ex * (pow2 ? splat(certified::half_gap_below) : splat(certified::half_gap_above));
  }
  PORTABLE_INLINE static Mask less(V x, V y) { return x < y; }
  PORTABLE_INLINE static Mask greater(V x, V y) { return x > y; }
  PORTABLE_INLINE static Mask both(Mask x, Mask y) { return x & y; }
  PORTABLE_INLINE static Mask either(Mask x, Mask y) { return x | y; }
  PORTABLE_INLINE static int bits(Mask x) { return detail::bits(x); }
  PORTABLE_INLINE static V load(const double *p) { return D{p[0], p[1]}; }
  PORTABLE_INLINE static void store(double *p, V x) { p[0] = x[0], p[1] = x[1]; }
  PORTABLE_INLINE static Mask same_bits(V x, V y) { return std::bit_cast<M>(x) == std::bit_cast<M>(y); }
  PORTABLE_INLINE static int same(V a, V b, V sa, V sb) {
    return bits((std::bit_cast<M>(a) == std::bit_cast<M>(sa)) & (std::bit_cast<M>(b) == std::bit_cast<M>(sb)));
  }
};

// The kernel, with the steps in doubt redone in X.
template <class X>
PORTABLE_INLINE bool run(Lanes &L, const Plane &plane, Feed &feed) {
  if constexpr (!exact) {
    return run_lanes(L, plane, feed);
  } else {
    return certified::run<Generic, groups, X>(L, plane, feed);
  }
}

}  // namespace

PORTABLE_CLONES void portable_step4(const double a[4], const double b[4], const double m[4], const double n[4],
                                    double an[4], double bn[4], bool escaped[4], bool certified[4]) {
  certified::step4<Generic, groups>(a, b, m, n, an, bn, escaped, certified);
  for (int j = 0; j < 4; ++j) certified[j] = certified[j] && exact;
}

PORTABLE_CLONES bool run_portable(Lanes &L, const Plane &plane, Feed &feed) {
  return run<extended>(L, plane, feed);
}

PORTABLE_CLONES bool run_portable_software(Lanes &L, const Plane &plane, Feed &feed) {
  return run<arith::Extended>(L, plane, feed);
}

}  // namespace detail

}  // namespace engine
