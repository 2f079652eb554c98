// The certified vector step: the x87 result of a step, computed without the
// x87, proven equal lane by lane, and redone on the x87 where it cannot be.
//
// The proof, its constants and the keeping of escaped lanes are the
// portable kernel's too: engine/certified.h.
#include <immintrin.h>

#include <algorithm>

#include "engine/certified.h"
#include "engine/lanes.h"

#define SIMD __attribute__((target("avx2,fma")))
// The step must melt into the loop: as a call it returns through memory and
// the two groups could not overlap.
#define SIMD_INLINE __attribute__((target("avx2,fma"), always_inline)) inline
#define SIMD_INLINE_LAMBDA __attribute__((target("avx2,fma"), always_inline))

namespace engine::detail {

namespace {

using V = __m256d;

// Groups of four lanes stepped together. Each operation is written for all
// groups at once, so that the processor sees independent work side by side:
// one group's step is a long dependent chain.
constexpr int lanes = 8, groups = lanes / 4;

struct State {
  V a[groups], b[groups];      // z
  V aah[groups], aal[groups];  // a a exactly, as high + low
  V bbh[groups], bbl[groups];  // b b likewise
};

SIMD_INLINE V vabs(V x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }

// Half the distance to the neighbouring doubles of x, the smaller one below
// a power of two: anything closer than this to x rounds to x. Zero for zeros
// and for results below the normal range.
SIMD_INLINE V half_gap(V x) {
  V ex = _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000)));
  __m256i mant = _mm256_and_si256(_mm256_castpd_si256(x), _mm256_set1_epi64x(0x000FFFFFFFFFFFFF));
  V pow2 = _mm256_castsi256_pd(_mm256_cmpeq_epi64(mant, _mm256_setzero_si256()));
  V f = _mm256_blendv_pd(_mm256_set1_pd(certified::half_gap_above), _mm256_set1_pd(certified::half_gap_below), pow2);
  return _mm256_mul_pd(ex, f);
}

SIMD_INLINE V add(V x, V y) { return _mm256_add_pd(x, y); }
SIMD_INLINE V sub(V x, V y) { return _mm256_sub_pd(x, y); }

// One step for every group, from st to nx. Sets bit (4 g + j) of *uncertain
// for lane j of group g when its result is not proven, and of *escaped when
// its new z is proven to escape.
SIMD_INLINE void vstep(const State &st, State &nx, const V *m, const V *n, int *escaped, int *uncertain) {
  const V c1 = _mm256_set1_pd(certified::rounding), tiny = _mm256_set1_pd(certified::tiny);
  const V two = _mm256_set1_pd(2.0), three = _mm256_set1_pd(3.0);
  V s1[groups], bb[groups], e1[groups], s2[groups], e2[groups], low[groups], xl[groups], ea[groups];
  V ta[groups], ph[groups], pl[groups], t[groups], e3[groups], yl[groups], eb[groups], ok[groups];
  V sh[groups];
  _Pragma("GCC unroll 4")
  for (int g = 0; g < groups; ++g) {
    // Real part: (a a - b b) + m, exactly, as xh + xl.
    s1[g] = sub(st.aah[g], st.bbh[g]);
    bb[g] = sub(s1[g], st.aah[g]);
    ta[g] = _mm256_mul_pd(st.a[g], two);
  }
  _Pragma("GCC unroll 4")
  for (int g = 0; g < groups; ++g) {
    e1[g] = sub(sub(st.aah[g], sub(s1[g], bb[g])), add(st.bbh[g], bb[g]));
    s2[g] = add(s1[g], m[g]);
    ph[g] = _mm256_mul_pd(ta[g], st.b[g]);
  }
  _Pragma("GCC unroll 4")
  for (int g = 0; g < groups; ++g) {
    bb[g] = sub(s2[g], s1[g]);
    pl[g] = _mm256_fmsub_pd(ta[g], st.b[g], ph[g]);
    t[g] = add(ph[g], n[g]);
  }
  _Pragma("GCC unroll 4")
  for (int g = 0; g < groups; ++g) {
    e2[g] = add(sub(s1[g], sub(s2[g], bb[g])), sub(m[g], bb[g]));
    bb[g] = sub(t[g], ph[g]);
  }
  _Pragma("GCC unroll 4")
  for (int g = 0; g < groups; ++g) {
    low[g] = add(add(e1[g], e2[g]), sub(st.aal[g], st.bbl[g]));
    e3[g] = add(sub(ph[g], sub(t[g], bb[g])), sub(n[g], bb[g]));
  }
  _Pragma("GCC unroll 4")
  for (int g = 0; g < groups; ++g) {
    // Where |low| > |s2| this split is not exact, but then s2 came from a
    // cancellation so deep that the bound exceeds the gap and the lane is
    // redone anyway. The same holds for the imaginary part.
    nx.a[g] = add(s2[g], low[g]);
    V low2 = add(pl[g], e3[g]);
    nx.b[g] = add(t[g], low2);
    xl[g] = sub(low[g], sub(nx.a[g], s2[g]));
    yl[g] = sub(low2, sub(nx.b[g], t[g]));
  }
  _Pragma("GCC unroll 4")
  for (int g = 0; g < groups; ++g) {
    // The x87 chain's distance from the exact value, over-estimated: |V| is
    // at most a a + b b + |m| and |2 a b| + |n|.
    V sq = add(st.aah[g], st.bbh[g]);
    ea[g] = _mm256_fmadd_pd(c1, _mm256_fmadd_pd(sq, three, vabs(m[g])), tiny);
    eb[g] = _mm256_fmadd_pd(c1, _mm256_fmadd_pd(vabs(ph[g]), two, vabs(n[g])), tiny);
  }
  _Pragma("GCC unroll 4")
  for (int g = 0; g < groups; ++g) {
    V oka = _mm256_cmp_pd(add(vabs(xl[g]), ea[g]), half_gap(nx.a[g]), _CMP_LT_OQ);
    V okb = _mm256_cmp_pd(add(vabs(yl[g]), eb[g]), half_gap(nx.b[g]), _CMP_LT_OQ);
    ok[g] = _mm256_and_pd(oka, okb);
    // The new squares: the escape test's, and the next step's products.
    nx.aah[g] = _mm256_mul_pd(nx.a[g], nx.a[g]);
    nx.aal[g] = _mm256_fmsub_pd(nx.a[g], nx.a[g], nx.aah[g]);
    nx.bbh[g] = _mm256_mul_pd(nx.b[g], nx.b[g]);
    nx.bbl[g] = _mm256_fmsub_pd(nx.b[g], nx.b[g], nx.bbh[g]);
    sh[g] = add(nx.aah[g], nx.bbh[g]);
  }
  // Escape test: certain beyond 2^-47 from 4.
  const V above = _mm256_set1_pd(certified::escape_above), below = _mm256_set1_pd(certified::escape_below);
  int esc = 0, unc = 0;
  _Pragma("GCC unroll 4")
  for (int g = 0; g < groups; ++g) {
    V out = _mm256_cmp_pd(sh[g], above, _CMP_GT_OQ);
    V in = _mm256_cmp_pd(sh[g], below, _CMP_LT_OQ);
    V sure = _mm256_and_pd(ok[g], _mm256_or_pd(out, in));
    esc |= _mm256_movemask_pd(out) << (4 * g);
    unc |= (~_mm256_movemask_pd(sure) & 15) << (4 * g);
  }
  *escaped = esc;
  *uncertain = unc;
}

SIMD_INLINE void squares(V a, V &h, V &l) {
  h = _mm256_mul_pd(a, a);
  l = _mm256_fmsub_pd(a, a, h);
}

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
