// The certified vector step: the x87 result of a step, computed without the
// x87, proven equal lane by lane, and redone on the x87 where it cannot be.
//
// A step's x87 value is a chain of roundings to a 64-bit significand, then
// one rounding to double. Here every product is kept exactly (FMA gives its
// high part and its error) and every sum as a double-double, so the exact
// value V of each formula is known to about 2^-100. The x87 chain differs
// from V by at most its own roundings, each under 2^-64 of its operand:
//   real part  (a a - b b) + m :  2^-64 (|V| + 2 (a a + b b))
//   imaginary  (2 a b) + n     :  2^-64 (|V| + |2 a b|)
//   escape sum  a a + b b      :  2^-63 V
// When every number within that distance of V rounds to the same double,
// that double is what the x87 stores. Near a rounding boundary (about one
// step in a hundred) the lane is redone on the x87 instead. The bounds carry
// a relative margin of 2^-16 for the double-double's own error and the
// rounding of the bound, and an absolute 2^-1060 for products so small that
// their error terms fall below the double range; results too small to have a
// full significand never pass the test.
//
// Must be built with -ffp-contract=off: a fused multiply-add the source did
// not write would change the error terms.
#include <immintrin.h>

#include <algorithm>

#include "engine/lanes.h"

#define SIMD __attribute__((target("avx2,fma")))

namespace engine::detail {

namespace {

using V = __m256d;

struct Step {
  V a, b;          // the new z
  V aah, aal;      // a a of the new z, exactly as high + low
  V bbh, bbl;      // b b likewise
  V escaped;       // all ones where the new z escaped
  V uncertain;     // all ones where the lane must be redone on the x87
};

SIMD inline V vabs(V x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }

// Half the distance to the neighbouring doubles of x, the smaller one below
// a power of two: anything closer than this to x rounds to x. Zero for zeros
// and for results below the normal range.
SIMD inline V half_gap(V x) {
  V ex = _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000)));
  __m256i mant = _mm256_and_si256(_mm256_castpd_si256(x), _mm256_set1_epi64x(0x000FFFFFFFFFFFFF));
  V pow2 = _mm256_castsi256_pd(_mm256_cmpeq_epi64(mant, _mm256_setzero_si256()));
  V f = _mm256_blendv_pd(_mm256_set1_pd(0x1p-53), _mm256_set1_pd(0x1p-54), pow2);
  return _mm256_mul_pd(ex, f);
}

// x + y = s + e exactly.
SIMD inline void two_sum(V x, V y, V &s, V &e) {
  s = _mm256_add_pd(x, y);
  V bb = _mm256_sub_pd(s, x);
  e = _mm256_add_pd(_mm256_sub_pd(x, _mm256_sub_pd(s, bb)), _mm256_sub_pd(y, bb));
}

SIMD inline Step vstep(V a, V b, V aah, V aal, V bbh, V bbl, V m, V n) {
  const V c1 = _mm256_set1_pd(0x1.0001p-64), c2 = _mm256_set1_pd(0x1.0001p-63);
  const V tiny = _mm256_set1_pd(0x1p-1060);
  Step o;

  // Real part: (a a - b b) + m as xh + xl.
  V s1, e1, s2, e2;
  two_sum(aah, _mm256_sub_pd(_mm256_setzero_pd(), bbh), s1, e1);
  two_sum(s1, m, s2, e2);
  V low = _mm256_add_pd(_mm256_add_pd(e1, e2), _mm256_sub_pd(aal, bbl));
  // Where |low| > |s2| this split is not exact, but then s2 came from a
  // cancellation so deep that the bound below exceeds the gap and the lane
  // is redone anyway.
  V xh = _mm256_add_pd(s2, low);
  V xl = _mm256_sub_pd(low, _mm256_sub_pd(xh, s2));
  V sq = _mm256_add_pd(aah, bbh);
  V ea = _mm256_fmadd_pd(c1, _mm256_add_pd(_mm256_add_pd(sq, sq), vabs(xh)), tiny);
  V oka = _mm256_cmp_pd(_mm256_add_pd(vabs(xl), ea), half_gap(xh), _CMP_LT_OQ);

  // Imaginary part: (2 a) b + n as yh + yl.
  V ta = _mm256_add_pd(a, a);
  V ph = _mm256_mul_pd(ta, b);
  V pl = _mm256_fmsub_pd(ta, b, ph);
  V t, e3;
  two_sum(ph, n, t, e3);
  V low2 = _mm256_add_pd(pl, e3);
  V yh = _mm256_add_pd(t, low2);
  V yl = _mm256_sub_pd(low2, _mm256_sub_pd(yh, t));
  V eb = _mm256_fmadd_pd(c1, _mm256_add_pd(vabs(ph), vabs(yh)), tiny);
  V okb = _mm256_cmp_pd(_mm256_add_pd(vabs(yl), eb), half_gap(yh), _CMP_LT_OQ);

  // Escape test on the new z; its squares are the next step's products.
  o.a = xh;
  o.b = yh;
  o.aah = _mm256_mul_pd(xh, xh);
  o.aal = _mm256_fmsub_pd(xh, xh, o.aah);
  o.bbh = _mm256_mul_pd(yh, yh);
  o.bbl = _mm256_fmsub_pd(yh, yh, o.bbh);
  V sh, e4;
  two_sum(o.aah, o.bbh, sh, e4);
  V lows = _mm256_add_pd(e4, _mm256_add_pd(o.aal, o.bbl));
  // The stored sum exceeds 4 exactly when the x87 sum lies above the midpoint
  // 4 + 2^-51 between 4 and the next double (the midpoint rounds to 4).
  V d = _mm256_add_pd(_mm256_sub_pd(sh, _mm256_set1_pd(4.0)), _mm256_sub_pd(lows, _mm256_set1_pd(0x1p-51)));
  V es = _mm256_fmadd_pd(c2, sh, tiny);
  o.escaped = _mm256_cmp_pd(d, es, _CMP_GT_OQ);
  V stays = _mm256_cmp_pd(d, _mm256_sub_pd(_mm256_setzero_pd(), es), _CMP_LT_OQ);
  V ok = _mm256_and_pd(_mm256_and_pd(oka, okb), _mm256_or_pd(o.escaped, stays));
  o.uncertain = _mm256_xor_pd(ok, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
  return o;
}

SIMD inline void squares(V a, V &h, V &l) {
  h = _mm256_mul_pd(a, a);
  l = _mm256_fmsub_pd(a, a, h);
}

}  // namespace

SIMD void simd_step4(const double a[4], const double b[4], const double m[4], const double n[4],
                     double an[4], double bn[4], bool escaped[4], bool certified[4]) {
  V va = _mm256_loadu_pd(a), vb = _mm256_loadu_pd(b);
  V ah, al, bh, bl;
  squares(va, ah, al);
  squares(vb, bh, bl);
  Step s = vstep(va, vb, ah, al, bh, bl, _mm256_loadu_pd(m), _mm256_loadu_pd(n));
  _mm256_storeu_pd(an, s.a);
  _mm256_storeu_pd(bn, s.b);
  int esc = _mm256_movemask_pd(s.escaped), unc = _mm256_movemask_pd(s.uncertain);
  for (int j = 0; j < 4; ++j) {
    escaped[j] = (esc >> j) & 1;
    certified[j] = !((unc >> j) & 1);
  }
}

// Two groups of four lanes run side by side: each step is a long dependent
// chain, and the second group fills the gaps the first leaves.
SIMD bool run_simd(Lanes &L, const Job &job, Feed &feed) {
  constexpr int slice = 1024;  // steps per call at most, so callers can cancel
  bool any = false;
  for (int j = 0; j < lane_count; ++j) {
    if (L.k[j] < 0) fill(L, j, job, feed);
    any |= L.k[j] >= 0;
  }
  if (!any) return false;

  const int last = job.r - 1;
  int limit = slice;
  alignas(32) double act[lane_count];
  for (int j = 0; j < lane_count; ++j) {
    act[j] = L.k[j] >= 0 ? -1.0 : 0.0;  // sign bit set: the lane is live
    if (L.k[j] >= 0) limit = std::min(limit, last - L.done[j]);
  }
  const V live0 = _mm256_load_pd(act), live1 = _mm256_load_pd(act + 4);
  const V m0 = _mm256_loadu_pd(L.m), m1 = _mm256_loadu_pd(L.m + 4);
  const V n0 = _mm256_loadu_pd(L.n), n1 = _mm256_loadu_pd(L.n + 4);
  V a0 = _mm256_loadu_pd(L.a), a1 = _mm256_loadu_pd(L.a + 4);
  V b0 = _mm256_loadu_pd(L.b), b1 = _mm256_loadu_pd(L.b + 4);
  V ah0, al0, bh0, bl0, ah1, al1, bh1, bl1;
  squares(a0, ah0, al0);
  squares(b0, bh0, bl0);
  squares(a1, ah1, al1);
  squares(b1, bh1, bl1);

  int steps = 0;
  Step s0, s1;
  for (;;) {
    s0 = vstep(a0, b0, ah0, al0, bh0, bl0, m0, n0);
    s1 = vstep(a1, b1, ah1, al1, bh1, bl1, m1, n1);
    ++steps;
    V ev0 = _mm256_and_pd(_mm256_or_pd(s0.escaped, s0.uncertain), live0);
    V ev1 = _mm256_and_pd(_mm256_or_pd(s1.escaped, s1.uncertain), live1);
    if (_mm256_movemask_pd(_mm256_or_pd(ev0, ev1)) != 0 || steps == limit) break;
    a0 = s0.a, b0 = s0.b, ah0 = s0.aah, al0 = s0.aal, bh0 = s0.bbh, bl0 = s0.bbl;
    a1 = s1.a, b1 = s1.b, ah1 = s1.aah, al1 = s1.aal, bh1 = s1.bbh, bl1 = s1.bbl;
  }

  // The last step, lane by lane: its old z is in L, its new z in na, nb.
  alignas(32) double na[lane_count], nb[lane_count];
  _mm256_storeu_pd(L.a, a0);
  _mm256_storeu_pd(L.a + 4, a1);
  _mm256_storeu_pd(L.b, b0);
  _mm256_storeu_pd(L.b + 4, b1);
  _mm256_store_pd(na, s0.a);
  _mm256_store_pd(na + 4, s1.a);
  _mm256_store_pd(nb, s0.b);
  _mm256_store_pd(nb + 4, s1.b);
  int esc = _mm256_movemask_pd(s0.escaped) | (_mm256_movemask_pd(s1.escaped) << 4);
  int unc = _mm256_movemask_pd(s0.uncertain) | (_mm256_movemask_pd(s1.uncertain) << 4);
  for (int j = 0; j < lane_count; ++j) {
    if (L.k[j] < 0) continue;
    L.done[j] += steps;
    bool out;
    if ((unc >> j) & 1) {
      out = step(L.a[j], L.b[j], L.m[j], L.n[j]);
    } else {
      L.a[j] = na[j];
      L.b[j] = nb[j];
      out = (esc >> j) & 1;
    }
    if (out || L.done[j] == last) {
      feed.put(L.k[j], out ? static_cast<int16_t>(L.done[j]) : int16_t{0});
      // An empty lane keeps computing with the rest; zeros keep it cheap
      // and free of infinities.
      L.k[j] = -1;
      L.a[j] = L.b[j] = L.m[j] = L.n[j] = 0.0;
    }
  }
  return true;
}

}  // namespace engine::detail
