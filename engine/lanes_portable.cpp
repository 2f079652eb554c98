// The certified step in portable C++: the vector kernel's arithmetic, two
// lanes to a vector, with std::fma for the exact products, so that it runs
// on any processor whose doubles are IEEE binary64 (on ARM64 the compiler
// makes NEON's fused multiply-add of it). Steps it cannot settle are redone
// exactly in a double-extended type: `extended` in the table's entry, the
// software type in run_portable_software(). The proof and its constants:
// certified.h.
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

// Two lanes to a vector of doubles: the width of SSE2 and of NEON, and
// plain pairs of doubles where a processor has neither. The compiler's
// generic vectors keep the source the same on every processor.
constexpr int width = 2;
constexpr int lanes = 8, groups = lanes / width;
using D = double __attribute__((vector_size(width * sizeof(double))));
using M = int64_t __attribute__((vector_size(width * sizeof(double))));  // all ones where true

struct State {
  D a[groups], b[groups];      // z
  D aah[groups], aal[groups];  // a a exactly, as high + low
  D bbh[groups], bbl[groups];  // b b likewise
};

PORTABLE_INLINE D splat(double x) { return D{x, x}; }

// Rounded once, as the fused multiply-add rounds. Written lane by lane, the
// compiler makes one vector instruction of it wherever there is one.
PORTABLE_INLINE D fma(D x, D y, D z) {
  static_assert(width == 2);
  return D{std::fma(x[0], y[0], z[0]), std::fma(x[1], y[1], z[1])};
}

PORTABLE_INLINE D vabs(D x) { return std::bit_cast<D>(std::bit_cast<M>(x) & 0x7FFFFFFFFFFFFFFF); }

// Half the distance to the neighbouring doubles of x, the smaller one below
// a power of two: anything closer than this to x rounds to x. Zero for zeros
// and for results below the normal range.
PORTABLE_INLINE D half_gap(D x) {
  M bits = std::bit_cast<M>(x);
  D ex = std::bit_cast<D>(bits & 0x7FF0000000000000);
  M pow2 = (bits & 0x000FFFFFFFFFFFFF) == 0;
  return ex * (pow2 ? splat(certified::half_gap_below) : splat(certified::half_gap_above));
}

// Bit i for lane i of a mask.
PORTABLE_INLINE int bits(M m) { return static_cast<int>((m[0] & 1) | (m[1] & 2)); }

PORTABLE_INLINE void squares(D x, D &h, D &l) {
  h = x * x;
  l = fma(x, x, -h);
}

// One step for every group, from st to nx: the vector kernel's operations in
// its order. Sets bit (2 g + i) of uncertain for lane i of group g when its
// result is not proven, and of escaped when its new z is proven to escape.
PORTABLE_INLINE void step_all(const State &st, State &nx, const D *m, const D *n, int &escaped, int &uncertain) {
  const D c1 = splat(certified::rounding), tiny = splat(certified::tiny);
  const D above = splat(certified::escape_above), below = splat(certified::escape_below);
  int esc = 0, unc = 0;
  _Pragma("GCC unroll 4")
  for (int g = 0; g < groups; ++g) {
    // Real part: (a a - b b) + m, exactly, as xh + xl.
    D s1 = st.aah[g] - st.bbh[g];
    D bb = s1 - st.aah[g];
    D e1 = (st.aah[g] - (s1 - bb)) - (st.bbh[g] + bb);
    D s2 = s1 + m[g];
    bb = s2 - s1;
    D e2 = (s1 - (s2 - bb)) + (m[g] - bb);
    // Imaginary part: 2 a b + n likewise.
    D ta = st.a[g] * 2.0;
    D ph = ta * st.b[g];
    D pl = fma(ta, st.b[g], -ph);
    D t = ph + n[g];
    bb = t - ph;
    D e3 = (ph - (t - bb)) + (n[g] - bb);
    D low = (e1 + e2) + (st.aal[g] - st.bbl[g]);
    // Where |low| > |s2| this split is not exact, but then s2 came from a
    // cancellation so deep that the bound exceeds the gap and the lane is
    // redone anyway. The same holds for the imaginary part.
    D a = s2 + low;
    D low2 = pl + e3;
    D b = t + low2;
    D xl = low - (a - s2);
    D yl = low2 - (b - t);
    // The x87 chain's distance from the exact value, over-estimated: |V| is
    // at most a a + b b + |m| and |2 a b| + |n|.
    D sq = st.aah[g] + st.bbh[g];
    D ea = fma(c1, fma(sq, splat(3.0), vabs(m[g])), tiny);
    D eb = fma(c1, fma(vabs(ph), splat(2.0), vabs(n[g])), tiny);
    M ok = (vabs(xl) + ea < half_gap(a)) & (vabs(yl) + eb < half_gap(b));
    nx.a[g] = a;
    nx.b[g] = b;
    // The new squares: the escape test's, and the next step's products.
    squares(a, nx.aah[g], nx.aal[g]);
    squares(b, nx.bbh[g], nx.bbl[g]);
    D sh = nx.aah[g] + nx.bbh[g];
    M out = sh > above;
    M sure = ok & (out | (sh < below));
    esc |= bits(out) << (width * g);
    unc |= bits(~sure) << (width * g);
  }
  escaped = esc;
  uncertain = unc;
}

PORTABLE_INLINE void load(State &st, int j, double a, double b) {
  const int g = j / width, i = j % width;
  st.a[g][i] = a;
  st.b[g][i] = b;
  squares(st.a[g], st.aah[g], st.aal[g]);
  squares(st.b[g], st.bbh[g], st.bbl[g]);
}

PORTABLE_INLINE void load_all(State &st, const double *a, const double *b) {
  for (int g = 0; g < groups; ++g) {
    st.a[g] = D{a[width * g], a[width * g + 1]};
    st.b[g] = D{b[width * g], b[width * g + 1]};
    squares(st.a[g], st.aah[g], st.aal[g]);
    squares(st.b[g], st.bbh[g], st.bbl[g]);
  }
}

// The z of every lane, for the lane-by-lane work after the loop.
PORTABLE_INLINE void keep(const State &st, double *a, double *b) {
  for (int j = 0; j < lanes; ++j) {
    a[j] = st.a[j / width][j % width];
    b[j] = st.b[j / width][j % width];
  }
}

// The kernel, with the steps in doubt redone in X.
template <class X>
PORTABLE_INLINE bool run(Lanes &L, const Plane &plane, Feed &feed) {
  if constexpr (!exact) {
    return run_lanes(L, plane, feed);
  } else {
    int limit;
    int live = refill(L, plane, feed, lanes, true, certified::slice, limit);
    if (!live) return false;

    State s0, s1;
    load_all(s0, L.a, L.b);
    D m[groups], n[groups];
    for (int g = 0; g < groups; ++g) {
      m[g] = D{L.m[width * g], L.m[width * g + 1]};
      n[g] = D{L.n[width * g], L.n[width * g + 1]};
    }

    int steps = 0, esc = 0, unc = 0;
    // Lanes in doubt are redone on the spot, without leaving the loop.
    auto redo = [&](const State &before, State &after) __attribute__((always_inline)) {
      for (int u = unc & live; u; u &= u - 1) {
        int j = __builtin_ctz(u);
        double a = before.a[j / width][j % width], b = before.b[j / width][j % width];
        bool out = step_in<X>(a, b, L.m[j], L.n[j]);
        load(after, j, a, b);
        esc = out ? esc | (1 << j) : esc & ~(1 << j);
      }
    };
    // The earlier states, compared bit for bit with every new one, and
    // renewed in the rare steps where some lane's renewal falls.
    M sa[groups], sb[groups];
    auto earlier = [&]() __attribute__((always_inline)) {
      for (int g = 0; g < groups; ++g) {
        sa[g] = std::bit_cast<M>(D{L.sa[width * g], L.sa[width * g + 1]});
        sb[g] = std::bit_cast<M>(D{L.sb[width * g], L.sb[width * g + 1]});
      }
    };
    earlier();
    auto same = [&](const State &st) __attribute__((always_inline)) {
      int eq = 0;
      _Pragma("GCC unroll 4")
      for (int g = 0; g < groups; ++g)
        eq |= bits((std::bit_cast<M>(st.a[g]) == sa[g]) & (std::bit_cast<M>(st.b[g]) == sb[g])) << (width * g);
      return eq;
    };
    int due = next_renewal(L, live);
    double na[lanes], nb[lanes];
    auto renewal = [&](const State &st) __attribute__((always_inline)) {
      keep(st, na, nb);
      due = renew(L, live, steps, na, nb);
      earlier();
    };

    certified::Parking park;
    // Two steps per turn, so that old and new state swap places without a copy.
    for (;;) {
      step_all(s0, s1, m, n, esc, unc);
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
      step_all(s1, s0, m, n, esc, unc);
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
}

}  // namespace

PORTABLE_CLONES void portable_step4(const double a[4], const double b[4], const double m[4], const double n[4],
                                    double an[4], double bn[4], bool escaped[4], bool certified[4]) {
  // Four lanes of eight; the rest step from zero and are not looked at.
  double a8[lanes] = {}, b8[lanes] = {}, an8[lanes], bn8[lanes];
  D m8[groups] = {}, n8[groups] = {};
  for (int j = 0; j < 4; ++j) {
    a8[j] = a[j];
    b8[j] = b[j];
    m8[j / width][j % width] = m[j];
    n8[j / width][j % width] = n[j];
  }
  State st, nx;
  load_all(st, a8, b8);
  int esc, unc;
  step_all(st, nx, m8, n8, esc, unc);
  keep(nx, an8, bn8);
  for (int j = 0; j < 4; ++j) {
    an[j] = an8[j];
    bn[j] = bn8[j];
    escaped[j] = (esc >> j) & 1;
    certified[j] = exact && !((unc >> j) & 1);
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
