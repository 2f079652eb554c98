// The certified step in plain C++: the vector kernel's arithmetic, one lane
// at a time, with std::fma for the exact products, so that it runs on any
// processor whose doubles are IEEE binary64 (on ARM64 std::fma is the fused
// multiply-add instruction). Steps it cannot settle are redone exactly in a
// double-extended type: `extended` in the table's entry, the software type
// in run_portable_software(). The proof and its constants: certified.h.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "arith/extended.h"
#include "engine/certified.h"
#include "engine/lanes.h"

// Where the fused multiply-add is not part of the base instruction set, a
// second copy of the kernel is built for processors that have it, picked
// when the program loads; the base copy calls the C library's exact fma.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__FMA__)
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

struct State {
  double a[lane_count], b[lane_count];      // z
  double aah[lane_count], aal[lane_count];  // a a exactly, as high + low
  double bbh[lane_count], bbl[lane_count];  // b b likewise
};

// Half the distance to the neighbouring doubles of x, the smaller one below
// a power of two: anything closer than this to x rounds to x. Zero for zeros
// and for results below the normal range.
PORTABLE_INLINE double half_gap(double x) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  double ex = std::bit_cast<double>(bits & 0x7FF0000000000000);
  bool pow2 = (bits & 0x000FFFFFFFFFFFFF) == 0;
  return ex * (pow2 ? certified::half_gap_below : certified::half_gap_above);
}

PORTABLE_INLINE void square(double x, double &h, double &l) {
  h = x * x;
  l = std::fma(x, x, -h);
}

// One step of lane j, from st to nx: whether its new z is proven to escape,
// and whether its results are proven at all.
PORTABLE_INLINE void lane_step(const State &st, State &nx, int j, double m, double n, bool &escaped, bool &sure) {
  // Real part: (a a - b b) + m, exactly, as xh + xl.
  double s1 = st.aah[j] - st.bbh[j];
  double bb = s1 - st.aah[j];
  double e1 = (st.aah[j] - (s1 - bb)) - (st.bbh[j] + bb);
  double s2 = s1 + m;
  bb = s2 - s1;
  double e2 = (s1 - (s2 - bb)) + (m - bb);
  // Imaginary part: 2 a b + n likewise.
  double ta = st.a[j] * 2.0;
  double ph = ta * st.b[j];
  double pl = std::fma(ta, st.b[j], -ph);
  double t = ph + n;
  bb = t - ph;
  double e3 = (ph - (t - bb)) + (n - bb);
  double low = (e1 + e2) + (st.aal[j] - st.bbl[j]);
  // Where |low| > |s2| this split is not exact, but then s2 came from a
  // cancellation so deep that the bound exceeds the gap and the lane is
  // redone anyway. The same holds for the imaginary part.
  double a = s2 + low;
  double low2 = pl + e3;
  double b = t + low2;
  double xl = low - (a - s2);
  double yl = low2 - (b - t);
  // The x87 chain's distance from the exact value, over-estimated: |V| is at
  // most a a + b b + |m| and |2 a b| + |n|.
  double sq = st.aah[j] + st.bbh[j];
  double ea = std::fma(certified::rounding, std::fma(sq, 3.0, std::fabs(m)), certified::tiny);
  double eb = std::fma(certified::rounding, std::fma(std::fabs(ph), 2.0, std::fabs(n)), certified::tiny);
  bool ok = std::fabs(xl) + ea < half_gap(a) && std::fabs(yl) + eb < half_gap(b);
  nx.a[j] = a;
  nx.b[j] = b;
  square(a, nx.aah[j], nx.aal[j]);
  square(b, nx.bbh[j], nx.bbl[j]);
  double sh = nx.aah[j] + nx.bbh[j];
  escaped = sh > certified::escape_above;
  sure = ok && (escaped || sh < certified::escape_below);
}

// Every lane's step: bit j of escaped and of uncertain for lane j.
PORTABLE_INLINE void step_all(const State &st, State &nx, const double *m, const double *n, int &escaped,
                              int &uncertain) {
  int esc = 0, unc = 0;
  _Pragma("GCC unroll 8")
  for (int j = 0; j < lane_count; ++j) {
    bool out, sure;
    lane_step(st, nx, j, m[j], n[j], out, sure);
    esc |= out << j;
    unc |= !sure << j;
  }
  escaped = esc;
  uncertain = unc;
}

PORTABLE_INLINE void load(State &st, int j, double a, double b) {
  st.a[j] = a;
  st.b[j] = b;
  square(a, st.aah[j], st.aal[j]);
  square(b, st.bbh[j], st.bbl[j]);
}

// The kernel, with the steps in doubt redone in X.
template <class X>
PORTABLE_INLINE bool run(Lanes &L, const Plane &plane, Feed &feed) {
  if constexpr (!exact) {
    return run_lanes(L, plane, feed);
  } else {
    int limit;
    int live = refill(L, plane, feed, lane_count, true, certified::slice, limit);
    if (!live) return false;

    State s0, s1;
    for (int j = 0; j < lane_count; ++j) load(s0, j, L.a[j], L.b[j]);
    const double *m = L.m, *n = L.n;

    int steps = 0, esc = 0, unc = 0;
    // Lanes in doubt are redone on the spot, without leaving the loop.
    auto redo = [&](const State &before, State &after) __attribute__((always_inline)) {
      for (int u = unc & live; u; u &= u - 1) {
        int j = __builtin_ctz(u);
        double a = before.a[j], b = before.b[j];
        bool out = step_in<X>(a, b, m[j], n[j]);
        load(after, j, a, b);
        esc = out ? esc | (1 << j) : esc & ~(1 << j);
      }
    };
    certified::Parking park;
    // Two steps per turn, so that old and new state swap places without a copy.
    const State *last;
    for (;;) {
      step_all(s0, s1, m, n, esc, unc);
      ++steps;
      if (unc & live) [[unlikely]]
        redo(s0, s1);
      if (park.after(esc, live, steps, limit)) {
        last = &s1;
        break;
      }
      step_all(s1, s0, m, n, esc, unc);
      ++steps;
      if (unc & live) [[unlikely]]
        redo(s1, s0);
      if (park.after(esc, live, steps, limit)) {
        last = &s0;
        break;
      }
    }
    settle(L, feed, plane, live, steps, last->a, last->b, park.parked, park.escaped_at);
    return true;
  }
}

}  // namespace

PORTABLE_CLONES void portable_step4(const double a[4], const double b[4], const double m[4], const double n[4],
                                    double an[4], double bn[4], bool escaped[4], bool certified[4]) {
  State st{}, nx{};
  for (int j = 0; j < 4; ++j) {
    load(st, j, a[j], b[j]);
    bool sure;
    lane_step(st, nx, j, m[j], n[j], escaped[j], sure);
    an[j] = nx.a[j];
    bn[j] = nx.b[j];
    certified[j] = exact && sure;
  }
}

PORTABLE_CLONES bool run_portable(Lanes &lanes, const Plane &plane, Feed &feed) {
  return run<extended>(lanes, plane, feed);
}

PORTABLE_CLONES bool run_portable_software(Lanes &lanes, const Plane &plane, Feed &feed) {
  return run<arith::Extended>(lanes, plane, feed);
}

}  // namespace detail

}  // namespace engine
