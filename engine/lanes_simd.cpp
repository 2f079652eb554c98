// The certified vector step: the x87 result of a step, computed without the
// x87, proven equal lane by lane, and redone on the x87 where it cannot be.
//
// The proof, its constants and the keeping of escaped lanes are the
// portable kernel's too: engine/certified.h.
#include <immintrin.h>

#include <algorithm>

#include "engine/lanes.h"

// The step's template is built here for AVX2 with FMA.
#pragma GCC push_options
#pragma GCC target("avx2,fma")

#include "engine/certified.h"

#define SIMD __attribute__((target("avx2,fma")))
// The step must melt into the loop: as a call it returns through memory and
// the two groups could not overlap.
#define SIMD_INLINE __attribute__((target("avx2,fma"), always_inline)) inline
#define SIMD_INLINE_LAMBDA __attribute__((target("avx2,fma"), always_inline))

namespace engine::detail {

namespace {

using V = __m256d;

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
};

// Groups of four lanes stepped together.
constexpr int lanes = 8, groups = lanes / Avx2::width;

using State = certified::State<Avx2, groups>;

SIMD_INLINE void vstep(const State &st, State &nx, const V *m, const V *n, int *escaped, int *uncertain) {
  certified::step<Avx2, groups>(st, nx, m, n, *escaped, *uncertain);
}

SIMD_INLINE void squares(V a, V &h, V &l) { Avx2::two_product(a, a, h, l); }

}  // namespace

SIMD void simd_step4(const double a[4], const double b[4], const double m[4], const double n[4],
                     double an[4], double bn[4], bool escaped[4], bool certified[4]) {
  State st, nx;
  V vm[groups], vn[groups];
  _Pragma("GCC unroll 4")
  for (int g = 0; g < groups; ++g) {
    st.a[g] = _mm256_loadu_pd(a);
    st.b[g] = _mm256_loadu_pd(b);
    squares(st.a[g], st.aah[g], st.aal[g]);
    squares(st.b[g], st.bbh[g], st.bbl[g]);
    vm[g] = _mm256_loadu_pd(m);
    vn[g] = _mm256_loadu_pd(n);
  }
  int esc, unc;
  vstep(st, nx, vm, vn, &esc, &unc);
  _mm256_storeu_pd(an, nx.a[0]);
  _mm256_storeu_pd(bn, nx.b[0]);
  for (int j = 0; j < 4; ++j) {
    escaped[j] = (esc >> j) & 1;
    certified[j] = !((unc >> j) & 1);
  }
}

// The z of every lane, for the lane-by-lane work after the loop.
SIMD_INLINE void keep(const State &st, double *a, double *b) {
  _Pragma("GCC unroll 4")
  for (int g = 0; g < groups; ++g) {
    _mm256_store_pd(a + 4 * g, st.a[g]);
    _mm256_store_pd(b + 4 * g, st.b[g]);
  }
}

SIMD bool run_simd(Lanes &L, const Plane &plane, Feed &feed) {
  int limit;
  int live = refill(L, plane, feed, lanes, true, certified::slice, limit);
  if (!live) return false;

  State s0, s1;
  V m[groups], n[groups];
  _Pragma("GCC unroll 4")
  for (int g = 0; g < groups; ++g) {
    m[g] = _mm256_loadu_pd(L.m + 4 * g);
    n[g] = _mm256_loadu_pd(L.n + 4 * g);
    s0.a[g] = _mm256_loadu_pd(L.a + 4 * g);
    s0.b[g] = _mm256_loadu_pd(L.b + 4 * g);
    squares(s0.a[g], s0.aah[g], s0.aal[g]);
    squares(s0.b[g], s0.bbh[g], s0.bbl[g]);
  }

  int steps = 0, esc = 0, unc = 0;
  // Lanes in doubt are redone on the x87 on the spot, without leaving the
  // loop: in views with many short orbits one step in a hundred or so is.
  auto redo = [&](const State &before, State &after) SIMD_INLINE_LAMBDA {
    alignas(32) double oa[lanes], ob[lanes], xa[lanes], xb[lanes];
    _Pragma("GCC unroll 4")
    for (int g = 0; g < groups; ++g) {
      _mm256_store_pd(oa + 4 * g, before.a[g]);
      _mm256_store_pd(ob + 4 * g, before.b[g]);
      _mm256_store_pd(xa + 4 * g, after.a[g]);
      _mm256_store_pd(xb + 4 * g, after.b[g]);
    }
    for (int u = unc & live; u; u &= u - 1) {
      int j = __builtin_ctz(u);
      double a = oa[j], b = ob[j];
      bool out = step(a, b, L.m[j], L.n[j]);
      xa[j] = a;
      xb[j] = b;
      esc = out ? esc | (1 << j) : esc & ~(1 << j);
    }
    unc = 0;
    _Pragma("GCC unroll 4")
    for (int g = 0; g < groups; ++g) {
      after.a[g] = _mm256_load_pd(xa + 4 * g);
      after.b[g] = _mm256_load_pd(xb + 4 * g);
      squares(after.a[g], after.aah[g], after.aal[g]);
      squares(after.b[g], after.bbh[g], after.bbl[g]);
    }
  };

  // The earlier states, compared bit for bit with every new one, and
  // renewed in the rare steps where some lane's renewal falls.
  __m256i sa[groups], sb[groups];
  auto earlier = [&]() SIMD_INLINE_LAMBDA {
    _Pragma("GCC unroll 4")
    for (int g = 0; g < groups; ++g) {
      sa[g] = _mm256_castpd_si256(_mm256_loadu_pd(L.sa + 4 * g));
      sb[g] = _mm256_castpd_si256(_mm256_loadu_pd(L.sb + 4 * g));
    }
  };
  earlier();
  auto same = [&](const State &st) SIMD_INLINE_LAMBDA {
    int eq = 0;
    _Pragma("GCC unroll 4")
    for (int g = 0; g < groups; ++g) {
      __m256i ea = _mm256_cmpeq_epi64(_mm256_castpd_si256(st.a[g]), sa[g]);
      __m256i eb = _mm256_cmpeq_epi64(_mm256_castpd_si256(st.b[g]), sb[g]);
      eq |= _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_and_si256(ea, eb))) << (4 * g);
    }
    return eq;
  };
  int due = next_renewal(L, live);
  alignas(32) double na[lanes], nb[lanes];
  auto renewal = [&](const State &st) SIMD_INLINE_LAMBDA {
    keep(st, na, nb);
    due = renew(L, live, steps, na, nb);
    earlier();
  };

  certified::Parking park;
  // Two steps per turn, so that old and new state swap places without a copy.
  for (;;) {
    vstep(s0, s1, m, n, &esc, &unc);
    ++steps;
    if (unc & live) [[unlikely]]
      redo(s0, s1);
    int eq = same(s1);
    if (steps == due) [[unlikely]]
      renewal(s1);
    if (park.after(esc, eq, live, steps, limit)) {
      keep(s1, na, nb);
      break;
    }
    vstep(s1, s0, m, n, &esc, &unc);
    ++steps;
    if (unc & live) [[unlikely]]
      redo(s1, s0);
    eq = same(s0);
    if (steps == due) [[unlikely]]
      renewal(s0);
    if (park.after(esc, eq, live, steps, limit)) {
      keep(s0, na, nb);
      break;
    }
  }
  settle(L, feed, plane, live, steps, na, nb, park.parked, park.escaped_at, park.cycled);
  return true;
}

}  // namespace engine::detail

#pragma GCC pop_options
