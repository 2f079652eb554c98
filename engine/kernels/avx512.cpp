// The certified step on AVX-512: the vector kernel's operations in its
// order (certified.h holds the proof and its constants; this instance takes
// its tight radius, 2^-64 (1 + 2^-30), where the others keep the proven
// one), eight lanes to a register and three registers side by side, 24
// lanes in all. The three tests of a step (the real part's interval, the
// imaginary part's, the escape sum clear of 4) are compares into one mask;
// a lane proven to have escaped or proven not to is settled in the vector
// unit, the rest are redone on the x87. A lane whose point is finished takes the next point on
// the spot: the call's new points are listed and loaded into the finished
// lanes with expanding loads, so that no lane waits for the others.
//
// Only the functions marked AVX512 below are built for AVX-512, and all of
// them but the entry point have internal linkage: an inline function of a
// header built here for AVX-512 and merged by the linker with the plain
// units' copy would run on processors without it.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "engine/hooks.h"
#include "engine/kernels/entries.h"
#include "engine/kernels/lanes.h"

// The step's template is built here for AVX-512: everything from here on.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512vl,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,fma")
#endif

#include "engine/kernels/certified.h"

#define AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,fma")))
#define AVX512_INLINE __attribute__((target("avx512f,avx512dq,avx512vl,fma"), always_inline)) inline
#define AVX512_LAMBDA __attribute__((target("avx512f,avx512dq,avx512vl,fma"), always_inline))

namespace engine::detail {

namespace {

using V = __m512d;
using Mask = __mmask8;

// The certified step's operations, eight lanes to a register; the three
// tests of a step are compares into masks.
struct Avx512 {
  using V = __m512d;
  using Mask = __mmask8;
  static constexpr int width = 8;
  // The tighter bound of certified.h: half the lanes in doubt of the proven
  // one's, and the x87's redo is what this kernel waits on most.
  static constexpr bool tight_radius = true;
  AVX512_INLINE static V splat(double x) { return _mm512_set1_pd(x); }
  AVX512_INLINE static V add(V x, V y) { return _mm512_add_pd(x, y); }
  AVX512_INLINE static V sub(V x, V y) { return _mm512_sub_pd(x, y); }
  AVX512_INLINE static V mul(V x, V y) { return _mm512_mul_pd(x, y); }
  AVX512_INLINE static V abs(V x) { return _mm512_abs_pd(x); }
  // Masked with every lane on: the unmasked form reads an undefined
  // register that GCC 12 warns of.
  AVX512_INLINE static V max(V x, V y) { return _mm512_maskz_max_pd(0xFF, x, y); }
  AVX512_INLINE static V mul_add(V x, V y, V z) { return _mm512_fmadd_pd(x, y, z); }
  AVX512_INLINE static void two_product(V x, V y, V &hi, V &lo) {
    hi = _mm512_mul_pd(x, y);
    lo = _mm512_fmsub_pd(x, y, hi);
  }
  AVX512_INLINE static V half_gap(V x) {
    __m512i bits = _mm512_castpd_si512(x);
    V ex = _mm512_castsi512_pd(_mm512_and_si512(bits, _mm512_set1_epi64(0x7FF0000000000000)));
    Mask pow2 = _mm512_testn_epi64_mask(bits, _mm512_set1_epi64(0x000FFFFFFFFFFFFF));
    V f = _mm512_mask_blend_pd(pow2, splat(certified::half_gap_above), splat(certified::half_gap_below));
    return _mm512_mul_pd(ex, f);
  }
  AVX512_INLINE static Mask less(V x, V y) { return _mm512_cmp_pd_mask(x, y, _CMP_LT_OQ); }
  AVX512_INLINE static Mask greater(V x, V y) { return _mm512_cmp_pd_mask(x, y, _CMP_GT_OQ); }
  AVX512_INLINE static Mask both(Mask x, Mask y) { return x & y; }
  AVX512_INLINE static Mask either(Mask x, Mask y) { return x | y; }
  AVX512_INLINE static int bits(Mask x) { return x; }
  AVX512_INLINE static V load(const double *p) { return _mm512_loadu_pd(p); }
  AVX512_INLINE static void store(double *p, V x) { _mm512_storeu_pd(p, x); }
};

constexpr int per = Avx512::width, groups = 3, width = per * groups;
static_assert(renewal_after(first_renewal) == first_renewal + first_renewal, "the renewals below double the count");
static_assert(width <= lane_count && width < 31);

std::atomic<uint64_t> calls{0};

using State = certified::State<Avx512, groups>;

AVX512_INLINE void vstep(const State &st, State &nx, const V *m, const V *n, int &escaped, int &uncertain) {
  certified::step<Avx512, groups>(st, nx, m, n, escaped, uncertain);
}

AVX512_INLINE void load_squares(State &st, int g) { certified::squares(st, g); }

AVX512_INLINE void keep(const State &st, double *a, double *b) { certified::keep<Avx512, groups>(st, a, b); }

// The points a call starts in lanes that finished, in the order of the
// lanes they go to.
struct Fresh {
  alignas(64) double a[width], b[width], m[width], n[width];
};

}  // namespace

bool avx512_available() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma");
  return yes;
}

uint64_t avx512_calls() { return calls.load(std::memory_order_relaxed); }

AVX512 void avx512_step4(const double a[4], const double b[4], const double m[4], const double n[4], double an[4],
                         double bn[4], bool escaped[4], bool certified[4]) {
  certified::step4<Avx512, groups>(a, b, m, n, an, bn, escaped, certified);
}

AVX512 bool run_avx512(Lanes &L, const Plane &plane, Feed &feed) {
  calls.fetch_add(1, std::memory_order_relaxed);
  int limit;
  int live = refill(L, plane, feed, width, true, certified::slice, limit);
  if (!live) return false;

  // Each lane's own count of steps, the count at which its earlier state is
  // renewed next, and that state, in the vector unit: the compare, the
  // renewal and the test for the last step are masked operations of every
  // step, and only a finished point leaves the vector unit.
  State s0, s1;
  V m[groups], n[groups];
  __m512i count[groups], renewal[groups], sa[groups], sb[groups];
  _Pragma("GCC unroll 3")
  for (int g = 0; g < groups; ++g) {
    m[g] = _mm512_loadu_pd(L.m + per * g);
    n[g] = _mm512_loadu_pd(L.n + per * g);
    s0.a[g] = _mm512_loadu_pd(L.a + per * g);
    s0.b[g] = _mm512_loadu_pd(L.b + per * g);
    load_squares(s0, g);
    count[g] = _mm512_maskz_cvtepi32_epi64(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(L.done + per * g)));
    renewal[g] = _mm512_maskz_cvtepi32_epi64(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(L.renew + per * g)));
    sa[g] = _mm512_loadu_si512(L.sa + per * g);
    sb[g] = _mm512_loadu_si512(L.sb + per * g);
  }
  const __m512i one = _mm512_set1_epi64(1), last = _mm512_set1_epi64(plane.r() - 1);

  int steps = 0, esc = 0, unc = 0;
  alignas(64) double na[width], nb[width];

  // Lanes in doubt are redone on the x87 on the spot.
  auto redo = [&](const State &before, State &after) AVX512_LAMBDA {
    certified::redo<Avx512, groups, extended>(before, after, unc & live, L, esc, na, nb);
  };

  // After a step: the lanes back at their earlier state or at their last
  // step; then the renewals. The compare comes before the renewal.
  auto after_step = [&](const State &st) AVX512_LAMBDA {
    int fin = 0;
    _Pragma("GCC unroll 3")
    for (int g = 0; g < groups; ++g) {
      count[g] = _mm512_add_epi64(count[g], one);
      __m512i a = _mm512_castpd_si512(st.a[g]), b = _mm512_castpd_si512(st.b[g]);
      Mask same = _mm512_mask_cmpeq_epi64_mask(_mm512_cmpeq_epi64_mask(a, sa[g]), b, sb[g]);
      Mask end = _mm512_cmpeq_epi64_mask(count[g], last);
      Mask renew = _mm512_cmpeq_epi64_mask(count[g], renewal[g]);
      sa[g] = _mm512_mask_mov_epi64(sa[g], renew, a);
      sb[g] = _mm512_mask_mov_epi64(sb[g], renew, b);
      // renewal_after(): the count doubles.
      renewal[g] = _mm512_mask_add_epi64(renewal[g], renew, renewal[g], renewal[g]);
      fin |= static_cast<int>(same | end) << (per * g);
    }
    return fin;
  };

  // Finished points handed back and their lanes given new points; true
  // when the call is over.
  auto turn = [&](State &now, int fin) AVX512_LAMBDA {
    alignas(64) int64_t made[width];
    _Pragma("GCC unroll 3")
    for (int g = 0; g < groups; ++g) _mm512_storeu_si512(made + per * g, count[g]);
    // Each lane's point is handed back and its next taken at once, so that
    // the lane is written once; once the feed gives nothing, the rest empty.
    const bool over = steps >= certified::slice;
    bool dry = over;
    Fresh fresh;
    int filled = 0, taken = 0;
    for (int f = fin; f; f &= f - 1) {
      int j = __builtin_ctz(f);
      int at = static_cast<int>(made[j]);
      hand_back(L, feed, L.k[j], static_cast<int16_t>((esc >> j) & 1 ? at : 0), at);
      Start p;
      int k = dry ? -1 : admit(L, plane, feed, true, p);
      if (k < 0) {
        dry = true;
        empty(L, j);
        continue;
      }
      start_lane(L, j, k, p);
      fresh.a[taken] = p.a;
      fresh.b[taken] = p.b;
      fresh.m[taken] = p.m;
      fresh.n[taken] = p.n;
      ++taken;
      filled |= 1 << j;
    }
    live &= ~fin;
    if (over) return true;
    live |= filled;
    const V zero = _mm512_setzero_pd();
    const __m512i first = _mm512_set1_epi64(first_renewal);
    int from = 0;
    _Pragma("GCC unroll 3")
    for (int g = 0; g < groups; ++g) {
      Mask in = static_cast<Mask>(filled >> (per * g)), off = static_cast<Mask>((fin & ~filled) >> (per * g));
      if (!(in | off)) continue;
      now.a[g] = _mm512_mask_mov_pd(_mm512_mask_expandloadu_pd(now.a[g], in, fresh.a + from), off, zero);
      now.b[g] = _mm512_mask_mov_pd(_mm512_mask_expandloadu_pd(now.b[g], in, fresh.b + from), off, zero);
      m[g] = _mm512_mask_mov_pd(_mm512_mask_expandloadu_pd(m[g], in, fresh.m + from), off, zero);
      n[g] = _mm512_mask_mov_pd(_mm512_mask_expandloadu_pd(n[g], in, fresh.n + from), off, zero);
      sa[g] = _mm512_castpd_si512(_mm512_mask_mov_pd(_mm512_castsi512_pd(sa[g]), in, now.a[g]));
      sb[g] = _mm512_castpd_si512(_mm512_mask_mov_pd(_mm512_castsi512_pd(sb[g]), in, now.b[g]));
      count[g] = _mm512_maskz_mov_epi64(static_cast<Mask>(~in), count[g]);
      renewal[g] = _mm512_mask_mov_epi64(renewal[g], in, first);
      load_squares(now, g);
      from += __builtin_popcount(in);
    }
    return !live;
  };

  // Two steps per turn, so that old and new state swap places without a copy.
  State *cur = &s0;
  for (;;) {
    vstep(s0, s1, m, n, esc, unc);
    ++steps;
    if (unc & live) [[unlikely]]
      redo(s0, s1);
    int fin = (esc | after_step(s1)) & live;
    if ((fin || steps >= certified::slice) && turn(s1, fin)) {
      cur = &s1;
      break;
    }
    vstep(s1, s0, m, n, esc, unc);
    ++steps;
    if (unc & live) [[unlikely]]
      redo(s1, s0);
    fin = (esc | after_step(s0)) & live;
    if ((fin || steps >= certified::slice) && turn(s0, fin)) {
      cur = &s0;
      break;
    }
  }
  keep(*cur, na, nb);
  alignas(64) int64_t done[width], renew_at[width];
  alignas(64) double ea[width], eb[width];
  _Pragma("GCC unroll 3")
  for (int g = 0; g < groups; ++g) {
    _mm512_storeu_si512(done + per * g, count[g]);
    _mm512_storeu_si512(renew_at + per * g, renewal[g]);
    _mm512_storeu_pd(ea + per * g, _mm512_castsi512_pd(sa[g]));
    _mm512_storeu_pd(eb + per * g, _mm512_castsi512_pd(sb[g]));
  }
  for (int l = live; l; l &= l - 1) {
    int j = __builtin_ctz(l);
    L.a[j] = na[j];
    L.b[j] = nb[j];
    L.done[j] = static_cast<int32_t>(done[j]);
    L.renew[j] = static_cast<int32_t>(renew_at[j]);
    L.sa[j] = ea[j];
    L.sb[j] = eb[j];
  }
  return true;
}

}  // namespace engine::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
