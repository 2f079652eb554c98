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
#include <type_traits>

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
static_assert(groups == 3, "the compare of states below takes three registers");
static_assert(renewal_after(first_renewal) == first_renewal + first_renewal, "the renewals below double the count");
static_assert(width <= lane_count && width < 31);

std::atomic<uint64_t> calls{0};

using State = certified::State<Avx512, groups>;

template <bool Axis>
AVX512_INLINE void vstep(const State &st, State &nx, const V *m, const V *n, int &escaped, int &uncertain) {
  certified::step<Avx512, groups, Axis>(st, nx, m, n, escaped, uncertain);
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

namespace {

// Hands lane j's point back with its result, made in `at` steps, and,
// unless the feed is `dry`, takes the next point into the lane and into
// `fresh`; false (and `dry`) when the feed gave none: the lane is empty.
AVX512_INLINE bool hand_over(Lanes &L, const Plane &plane, Feed &feed, int j, int16_t result, int at, bool &dry,
                             Fresh &fresh, int &taken) {
  hand_back(L, feed, L.k[j], result, at);
  Start p;
  int k = dry ? -1 : admit(L, plane, feed, true, p);
  if (k < 0) {
    dry = true;
    empty(L, j);
    return false;
  }
  start_lane(L, j, k, p);
  fresh.a[taken] = p.a;
  fresh.b[taken] = p.b;
  fresh.m[taken] = p.m;
  fresh.n[taken] = p.n;
  ++taken;
  return true;
}

// Group g's lanes `in` take the next points of `fresh` from `from` on, with
// expanding loads, and its lanes `off` are emptied.
AVX512_INLINE void load_fresh(State &now, V *m, V *n, const Fresh &fresh, int g, Mask in, Mask off, int &from) {
  const V zero = _mm512_setzero_pd();
  now.a[g] = _mm512_mask_mov_pd(_mm512_mask_expandloadu_pd(now.a[g], in, fresh.a + from), off, zero);
  now.b[g] = _mm512_mask_mov_pd(_mm512_mask_expandloadu_pd(now.b[g], in, fresh.b + from), off, zero);
  m[g] = _mm512_mask_mov_pd(_mm512_mask_expandloadu_pd(m[g], in, fresh.m + from), off, zero);
  n[g] = _mm512_mask_mov_pd(_mm512_mask_expandloadu_pd(n[g], in, fresh.n + from), off, zero);
  from += __builtin_popcount(in);
}

// The call has two forms, with the same steps and results: one for lanes
// whose points settle within some hundreds of steps, where a lane finishes
// every few steps and renews its earlier state every third step or so, and
// one for lanes of long orbits, which neither escape nor repeat for
// thousands of steps. A call takes the first where its lanes have made
// fewer than `long_orbit` steps on average, the second from there on.
constexpr int long_orbit = 256;

// The form for short orbits. Each lane's count of steps, the count at which
// its earlier state is renewed next, and that state are kept in the vector
// unit: the compare, the renewal and the test for the last step are masked
// operations of every step, which costs little against a refill every few
// steps and a renewal at every third.
// With Axis, every lane starts on the real axis (certified.h): the call
// ends where it takes a point off it.
template <bool Axis>
AVX512_INLINE bool run_short_orbits(Lanes &L, const Plane &plane, Feed &feed, int live) {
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
      if (hand_over(L, plane, feed, j, static_cast<int16_t>((esc >> j) & 1 ? at : 0), at, dry, fresh, taken))
        filled |= 1 << j;
    }
    live &= ~fin;
    if (over) return true;
    // Points off the axis wait in their lanes for the next call.
    if (Axis && !certified::on_axis(fresh.b, fresh.n, taken)) return true;
    live |= filled;
    const __m512i first = _mm512_set1_epi64(first_renewal);
    int from = 0;
    _Pragma("GCC unroll 3")
    for (int g = 0; g < groups; ++g) {
      Mask in = static_cast<Mask>(filled >> (per * g)), off = static_cast<Mask>((fin & ~filled) >> (per * g));
      if (!(in | off)) continue;
      load_fresh(now, m, n, fresh, g, in, off, from);
      sa[g] = _mm512_castpd_si512(_mm512_mask_mov_pd(_mm512_castsi512_pd(sa[g]), in, now.a[g]));
      sb[g] = _mm512_castpd_si512(_mm512_mask_mov_pd(_mm512_castsi512_pd(sb[g]), in, now.b[g]));
      count[g] = _mm512_maskz_mov_epi64(static_cast<Mask>(~in), count[g]);
      renewal[g] = _mm512_mask_mov_epi64(renewal[g], in, first);
      load_squares(now, g);
    }
    return !live;
  };

  // Two steps per turn, so that old and new state swap places without a copy.
  State *cur = &s0;
  for (;;) {
    vstep<Axis>(s0, s1, m, n, esc, unc);
    ++steps;
    if (unc & live) [[unlikely]]
      redo(s0, s1);
    int fin = (esc | after_step(s1)) & live;
    if ((fin || steps >= certified::slice) && turn(s1, fin)) {
      cur = &s1;
      break;
    }
    vstep<Axis>(s1, s0, m, n, esc, unc);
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


// Lane i of x. (Masked with every lane on, as max() above.)
AVX512_INLINE double lane(V x, int i) {
  return _mm512_cvtsd_f64(_mm512_maskz_permutexvar_pd(0xFF, _mm512_set1_epi64(i), x));
}

// The form for long orbits; with `cycles` false, without the cycle test:
// the same steps for points that never repeat, for the benchmark's measure
// of what the test costs.
template <bool cycles, bool Axis>
AVX512_INLINE bool run_long_orbits(Lanes &L, const Plane &plane, Feed &feed, int live) {

  // What the cycle test and the last step need of a lane besides its state
  // is kept out of the vector registers, which the step's 24 lanes fill: the
  // earlier states in memory, which the compares read as operands, and the
  // steps as one count for the call, a lane's own being the call's count
  // less the lane's base. The ends and the renewals come at steps known in
  // advance, `due` the first of them; only there does the loop look at the
  // lanes one by one.
  const int last = plane.r() - 1;
  alignas(64) double ka[width], kb[width];
  alignas(32) int32_t base[width], renew_at[width];
  // s1 zeroed only for the compiler, which cannot see that the first step
  // writes it before the redo reads it.
  State s0, s1{};
  V m[groups], n[groups];
  _Pragma("GCC unroll 3")
  for (int g = 0; g < groups; ++g) {
    m[g] = _mm512_loadu_pd(L.m + per * g);
    n[g] = _mm512_loadu_pd(L.n + per * g);
    s0.a[g] = _mm512_loadu_pd(L.a + per * g);
    s0.b[g] = _mm512_loadu_pd(L.b + per * g);
    _mm512_store_pd(ka + per * g, _mm512_loadu_pd(L.sa + per * g));
    _mm512_store_pd(kb + per * g, _mm512_loadu_pd(L.sb + per * g));
    load_squares(s0, g);
  }
  for (int j = 0; j < width; ++j) {
    base[j] = -L.done[j];
    renew_at[j] = L.renew[j];
  }
  int steps = 0, esc = 0, unc = 0;
  // A lane's next end or renewal, as a step of the call.
  auto deadline = [&](__m256i b, __m256i r) AVX512_LAMBDA {
    const __m256i to_last = _mm256_set1_epi32(last);
    return _mm256_add_epi32(b, cycles ? _mm256_min_epi32(to_last, r) : to_last);
  };
  // The first of the lanes' deadlines `t` after this step, at most the
  // slice's end (a lane at its end now is handed back at this step).
  auto first_after = [&](const __m256i (&t)[groups]) AVX512_LAMBDA {
    const __m256i now = _mm256_set1_epi32(steps);
    __m256i d = _mm256_set1_epi32(certified::slice);
    _Pragma("GCC unroll 3")
    for (int g = 0; g < groups; ++g)
      d = _mm256_mask_min_epi32(d, _mm256_mask_cmpgt_epi32_mask(static_cast<Mask>(live >> (per * g)), t[g], now),
                                d, t[g]);
    __m128i x = _mm_min_epi32(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1));
    x = _mm_min_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_min_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return _mm_cvtsi128_si32(x);
  };
  auto next_due = [&]() AVX512_LAMBDA {
    __m256i t[groups];
    _Pragma("GCC unroll 3")
    for (int g = 0; g < groups; ++g)
      t[g] = deadline(_mm256_load_si256(reinterpret_cast<const __m256i *>(base + per * g)),
                      _mm256_load_si256(reinterpret_cast<const __m256i *>(renew_at + per * g)));
    return first_after(t);
  };
  int due = next_due();
  alignas(64) double na[width], nb[width];

  // Lanes in doubt are redone on the x87 one step late. About one step in
  // six has a lane in doubt, at random, and the doubt is known only at the
  // end of the step's chain: a branch on it, mispredicted at nearly every
  // such step, threw the vector unit's next step away each time. So the
  // states before every step are stored, and a lane in doubt (held) sits
  // out the next step: its lane goes on with what the vector unit made of
  // the state in doubt, while the branch to redo it, taken after that step
  // has been issued, tests a doubt known for a whole step. The x87 then makes
  // the lane's step from its stored state, and the new state goes into its
  // lane in place of what the vector unit made (its count one step behind
  // the call's, its base one later). A lane held takes no part in a step's
  // escape, compare, renewal or end; at the end of the call it keeps its
  // state before the step in doubt, which the next call makes.
  alignas(64) double fa[width], fb[width];  // the states before the step
  int held = 0;
  auto redo_held = [&](State &to) AVX512_LAMBDA {
    const V above = _mm512_set1_pd(certified::escape_above), below = _mm512_set1_pd(certified::escape_below);
    _Pragma("GCC unroll 3")
    for (int g = 0; g < groups; ++g) {
      const int mine = (held >> (per * g)) & 0xFF;
      if (!mine) continue;
      V a = to.a[g], b = to.b[g];
      for (int u = mine; u; u &= u - 1) {
        int i = __builtin_ctz(u), j = per * g + i;
        double x = fa[j], y = fb[j];
        advance(x, y, L.m[j], L.n[j]);
        a = _mm512_mask_broadcastsd_pd(a, static_cast<Mask>(1 << i), _mm_set_sd(x));
        b = _mm512_mask_broadcastsd_pd(b, static_cast<Mask>(1 << i), _mm_set_sd(y));
        // Its step is this one: an end or renewal at its new count is due
        // now.
        ++base[j];
        if (int t = base[j] + std::min(last, cycles ? renew_at[j] : last); t >= steps) due = std::min(due, t);
      }
      to.a[g] = a;
      to.b[g] = b;
      load_squares(to, g);
      // The escape test on the new squares: certain for the new state as
      // for any, unless the sum lies within 2^-47 of 4.
      V sh = _mm512_add_pd(to.aah[g], to.bbh[g]);
      int out = _mm512_cmp_pd_mask(sh, above, _CMP_GT_OQ);
      int sure = out | _mm512_cmp_pd_mask(sh, below, _CMP_LT_OQ);
      for (int u = mine & ~sure; u; u &= u - 1) {
        int i = __builtin_ctz(u);
        if (outside_circle(lane(a, i), lane(b, i))) out |= 1 << i;
      }
      esc = (esc & ~(mine << (per * g))) | ((out & mine) << (per * g));
    }
  };

  // The live lanes back at their earlier states: the states' bits compared
  // as integers, the real parts first, and the imaginary parts only where
  // some real part matched.
  auto repeated = [&](const State &st, int out) AVX512_LAMBDA {
    if constexpr (!cycles) return 0;
    Mask ea[groups];
    _Pragma("GCC unroll 3")
    for (int g = 0; g < groups; ++g)
      ea[g] = _mm512_cmpeq_epi64_mask(_mm512_castpd_si512(st.a[g]), _mm512_load_si512(ka + per * g));
    if (_kortestz_mask8_u8(_kor_mask8(ea[0], ea[1]), ea[2])) [[likely]]
      return 0;
    int eq = 0;
    _Pragma("GCC unroll 3")
    for (int g = 0; g < groups; ++g)
      eq |= static_cast<int>(_mm512_mask_cmpeq_epi64_mask(ea[g], _mm512_castpd_si512(st.b[g]),
                                                          _mm512_load_si512(kb + per * g)))
            << (per * g);
    return eq & live & ~out;
  };

  // At the step `due`: the lanes at their last step, and the renewals of the
  // earlier states, after the compare of the same step. A lane held at this
  // step made its end or renewal at the step before, if it was due.
  auto at_due = [&](const State &st) AVX512_LAMBDA {
    const __m256i now = _mm256_set1_epi32(steps), to_last = _mm256_set1_epi32(last);
    int end = 0;
    __m256i t[groups];
    _Pragma("GCC unroll 3")
    for (int g = 0; g < groups; ++g) {
      const Mask on = static_cast<Mask>((live & ~held) >> (per * g));
      __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i *>(base + per * g));
      __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i *>(renew_at + per * g));
      __m256i done = _mm256_sub_epi32(now, b);
      end |= static_cast<int>(_mm256_mask_cmpeq_epi32_mask(on, done, to_last)) << (per * g);
      if constexpr (cycles) {
        const Mask renew = _mm256_mask_cmpeq_epi32_mask(on, done, r);
        _mm512_mask_store_pd(ka + per * g, renew, st.a[g]);
        _mm512_mask_store_pd(kb + per * g, renew, st.b[g]);
        // renewal_after(): the count doubles.
        r = _mm256_mask_add_epi32(r, renew, r, r);
        _mm256_store_si256(reinterpret_cast<__m256i *>(renew_at + per * g), r);
      }
      t[g] = deadline(b, r);
    }
    due = first_after(t);
    return end;
  };

  // Finished points handed back and their lanes given new points; true
  // when the call is over.
  auto turn = [&](State &now, int fin) AVX512_LAMBDA {
    // Each lane's point is handed back and its next taken at once, so that
    // the lane is written once; once the feed gives nothing, the rest empty.
    const bool over = steps >= certified::slice;
    bool dry = over;
    Fresh fresh;
    int filled = 0, taken = 0;
    for (int f = fin; f; f &= f - 1) {
      int j = __builtin_ctz(f);
      int at = steps - base[j];
      if (!hand_over(L, plane, feed, j, static_cast<int16_t>((esc >> j) & 1 ? at : 0), at, dry, fresh, taken)) {
        ka[j] = kb[j] = no_state;
        continue;
      }
      filled |= 1 << j;
      ka[j] = L.sa[j];
      kb[j] = L.sb[j];
      base[j] = steps;
      renew_at[j] = first_renewal;
    }
    live &= ~fin;
    if (over) return true;
    // Points off the axis wait in their lanes for the next call.
    if (Axis && !certified::on_axis(fresh.b, fresh.n, taken)) return true;
    live |= filled;
    if (filled) due = std::min(due, steps + std::min(last, cycles ? int{first_renewal} : last));
    int from = 0;
    _Pragma("GCC unroll 3")
    for (int g = 0; g < groups; ++g) {
      Mask in = static_cast<Mask>(filled >> (per * g)), off = static_cast<Mask>((fin & ~filled) >> (per * g));
      if (!(in | off)) continue;
      load_fresh(now, m, n, fresh, g, in, off, from);
      load_squares(now, g);
    }
    return !live;
  };

  // One step from `from` to `to`; true when the call is over.
  auto advance_all = [&](const State &from, State &to) AVX512_LAMBDA {
    vstep<Axis>(from, to, m, n, esc, unc);
    ++steps;
    const int back = held;
    if (back) [[unlikely]]
      redo_held(to);
    const int doubt = unc & live & ~back;
    _Pragma("GCC unroll 3")
    for (int g = 0; g < groups; ++g) {
      _mm512_store_pd(fa + per * g, from.a[g]);
      _mm512_store_pd(fb + per * g, from.b[g]);
    }
    held = doubt;
    int fin = (esc & live & ~doubt) | repeated(to, doubt);
    if (steps == due) [[unlikely]]
      fin |= at_due(to);
    return (fin || steps >= certified::slice) && turn(to, fin);
  };

  // Two steps per round, so that old and new state swap places without a
  // copy.
  State *cur = &s0;
  for (;;) {
    if (advance_all(s0, s1)) {
      cur = &s1;
      break;
    }
    if (advance_all(s1, s0)) {
      cur = &s0;
      break;
    }
  }
  keep(*cur, na, nb);
  for (int l = live; l; l &= l - 1) {
    int j = __builtin_ctz(l);
    const bool back = (held >> j) & 1;
    L.a[j] = back ? fa[j] : na[j];
    L.b[j] = back ? fb[j] : nb[j];
    L.done[j] = steps - base[j] - back;
    L.renew[j] = renew_at[j];
    L.sa[j] = ka[j];
    L.sb[j] = kb[j];
  }
  return true;
}

}  // namespace

namespace {

// A call of the given form: the lanes refilled first, as every call does,
// then the form's axis variant where every lane lies on the real axis.
template <class Form>
AVX512_INLINE bool call(Lanes &L, const Plane &plane, Feed &feed, Form form) {
  calls.fetch_add(1, std::memory_order_relaxed);
  int limit;
  int live = refill(L, plane, feed, width, true, certified::slice, limit);
  if (!live) return false;
  if (certified::on_axis(L.b, L.n, width)) return form(live, std::true_type{});
  return form(live, std::false_type{});
}

}  // namespace

AVX512 bool run_avx512(Lanes &L, const Plane &plane, Feed &feed) {
  return call(L, plane, feed, [&](int live, auto axis) AVX512_LAMBDA {
    int64_t made = 0;
    for (int l = live; l; l &= l - 1) made += L.done[__builtin_ctz(l)];
    if (made < int64_t{long_orbit} * __builtin_popcount(live))
      return run_short_orbits<decltype(axis)::value>(L, plane, feed, live);
    return run_long_orbits<true, decltype(axis)::value>(L, plane, feed, live);
  });
}

AVX512 bool run_avx512_short_orbits(Lanes &L, const Plane &plane, Feed &feed) {
  return call(L, plane, feed, [&](int live, auto axis) AVX512_LAMBDA {
    return run_short_orbits<decltype(axis)::value>(L, plane, feed, live);
  });
}

AVX512 bool run_avx512_long_orbits(Lanes &L, const Plane &plane, Feed &feed) {
  return call(L, plane, feed, [&](int live, auto axis) AVX512_LAMBDA {
    return run_long_orbits<true, decltype(axis)::value>(L, plane, feed, live);
  });
}

AVX512 bool run_avx512_straight(Lanes &L, const Plane &plane, Feed &feed) {
  return call(L, plane, feed, [&](int live, auto axis) AVX512_LAMBDA {
    return run_long_orbits<false, decltype(axis)::value>(L, plane, feed, live);
  });
}

}  // namespace engine::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
