// The certified vector step on AVX2 with FMA: the x87 result of a step,
// computed without the x87, proven equal lane by lane, and redone on the x87
// where it cannot be. The step, its proof and the call around it are
// certified.h's; this unit gives them AVX2's operations, eight lanes in two
// registers.
#include <immintrin.h>

#include <algorithm>

#include "engine/hooks.h"
#include "engine/kernels/entries.h"
#include "engine/kernels/kernel.h"
#include "engine/kernels/lanes.h"

// The step's template is built here for AVX2 with FMA.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#include "engine/kernels/certified.h"

#define SIMD __attribute__((target("avx2,fma")))
// The step must melt into the loop: as a call it returns through memory and
// the two groups could not overlap.
#define SIMD_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

namespace engine::detail {

namespace {

// The certified step's operations, four lanes to a register; a mask is a
// vector of all-ones and zeros.
struct Avx2 {
  using V = __m256d;
  using Mask = __m256d;
  static constexpr int width = 4;
  SIMD_INLINE static V splat(double x) { return _mm256_set1_pd(x); }
  SIMD_INLINE static V add(V x, V y) { return _mm256_add_pd(x, y); }
  SIMD_INLINE static V sub(V x, V y) { return _mm256_sub_pd(x, y); }
  SIMD_INLINE static V mul(V x, V y) { return _mm256_mul_pd(x, y); }
  SIMD_INLINE static V abs(V x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }
  SIMD_INLINE static V mul_add(V x, V y, V z) { return _mm256_fmadd_pd(x, y, z); }
  SIMD_INLINE static void two_product(V x, V y, V &hi, V &lo) {
    hi = _mm256_mul_pd(x, y);
    lo = _mm256_fmsub_pd(x, y, hi);
  }
  SIMD_INLINE static V half_gap(V x) {
    V ex = _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000)));
    __m256i mant = _mm256_and_si256(_mm256_castpd_si256(x), _mm256_set1_epi64x(0x000FFFFFFFFFFFFF));
    V pow2 = _mm256_castsi256_pd(_mm256_cmpeq_epi64(mant, _mm256_setzero_si256()));
    V f = _mm256_blendv_pd(splat(certified::half_gap_above), splat(certified::half_gap_below), pow2);
    return _mm256_mul_pd(ex, f);
  }
  SIMD_INLINE static Mask less(V x, V y) { return _mm256_cmp_pd(x, y, _CMP_LT_OQ); }
  SIMD_INLINE static Mask greater(V x, V y) { return _mm256_cmp_pd(x, y, _CMP_GT_OQ); }
  SIMD_INLINE static Mask both(Mask x, Mask y) { return _mm256_and_pd(x, y); }
  SIMD_INLINE static Mask either(Mask x, Mask y) { return _mm256_or_pd(x, y); }
  SIMD_INLINE static int bits(Mask x) { return _mm256_movemask_pd(x); }
  SIMD_INLINE static V load(const double *p) { return _mm256_loadu_pd(p); }
  SIMD_INLINE static void store(double *p, V x) { _mm256_storeu_pd(p, x); }
  SIMD_INLINE static Mask same_bits(V x, V y) {
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_castpd_si256(x), _mm256_castpd_si256(y)));
  }
  SIMD_INLINE static int same(V a, V b, V sa, V sb) {
    __m256i ea = _mm256_cmpeq_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(sa));
    __m256i eb = _mm256_cmpeq_epi64(_mm256_castpd_si256(b), _mm256_castpd_si256(sb));
    return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_and_si256(ea, eb)));
  }
};

// Groups of four lanes stepped together.
constexpr int lanes = 8, groups = lanes / Avx2::width;

}  // namespace

SIMD void simd_step4(const double a[4], const double b[4], const double m[4], const double n[4],
                     double an[4], double bn[4], bool escaped[4], bool certified[4]) {
  certified::step4<Avx2, groups>(a, b, m, n, an, bn, escaped, certified);
}

SIMD bool run_simd(Lanes &L, const Plane &plane, Feed &feed) {
  return certified::run<Avx2, groups, extended>(L, plane, feed);
}

}  // namespace engine::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
