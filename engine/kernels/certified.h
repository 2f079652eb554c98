// The certified step, written once for every vector width: the proof that
// lets a step computed in doubles stand for the x87's, its constants, the
// step itself over a kernel's vector operations, and the call around it
// that keeps lanes whose points have escaped or whose orbits repeat
// (cycles.h says why a repeated state settles a point). Its instances: eight
// lanes to a register on AVX-512 (avx512.cpp, with a call of its own
// that refills lanes without leaving the vector unit), four on AVX2 with FMA
// (vector.cpp), two in the compiler's generic vectors with std::fma
// (portable.cpp, NEON and SSE2); all do the same operations.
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
// step in a hundred) the lane is redone exactly instead. The bounds carry a
// relative margin of 2^-16 for the double-double's own error and the
// rounding of the bound, and an absolute 2^-1060 for products so small that
// their error terms fall below the double range; results too small to have a
// full significand never pass the test.
//
// The tight radius (the instances whose Ops says tight_radius: AVX-512).
// The bounds above are loose by up to a factor two: the x87's chain is in
// fact within 2^-64 (|V| + 2 max(P, Q)) of V, P = a a and Q = b b exactly.
// With u = 2^-64, every x87 rounding is within u of its operand (nothing
// underflows: the x87's exponent range holds every product of two doubles):
//   P' = P + p, Q' = Q + q    |p| <= u P, |q| <= u Q
//   D = P' - Q' + d           |d| <= u |P' - Q'| <= u (|P - Q| + u (P + Q))
//   R = D + m + r             |r| <= u |D + m| <= u (|V| + |D - (P - Q)|)
//   |D - (P - Q)| <= u (P + Q + |P - Q|) + u^2 (P + Q) = 2 u (1 + u) max(P, Q)
//   |R - V| <= u |V| + (1 + u) |D - (P - Q)| <= u (1 + u)^2 (|V| + 2 max(P, Q)).
// Imaginary part: T = 2 a b + t, R = T + n + r, |t| <= u |2 a b|,
// |r| <= u (|V| + |t|), so |R - V| <= u (1 + u) (|V| + |2 a b|).
// What the step knows of V. Real part: s1 + e1 = aah - bbh and
// s2 + e2 = s1 + m are exact sums, P = aah + aal and Q = bbh + bbl exact
// products, so V = s2 + (e1 + e2 + aal - bbl); with H = max(aah, bbh),
// |s1| <= H, |e1| <= 2^-53 H, |e2| <= 2^-53 |s2|, |aal - bbl| <= 2^-52 H.
// So max(P, Q) <= (1 + 2^-53) H, |V| <= |s2| + 2^-53 (3 H + |s2|), and
// |V| + 2 max(P, Q) <= (1 + 2^-51) X, X = 2 H + |s2|. The three roundings
// that make `low` cost at most 2^-53 (|e1 + e2| + |aal - bbl| + |low|),
// below 2^-104 X. Where |s2| >= |low|, a = s2 + low rounded and
// xl = low - (a - s2) are exact (Fast2Sum): |V - a| <= |xl| + 2^-104 X, and
// the x87's R lies within |xl| + 2^-64 (1 + 2^-40) X of a. The step takes
//   E = fma(c, fma(H, 2, |s2|), tiny),  c = 2^-64 (1 + 2^-30),
// at least 2^-64 (1 + 2^-30 - 2^-51) X + 2^-1061 after its two roundings:
// more than that distance, with room. Imaginary part: with Y = |ph| + |t|,
// |V| + |2 a b| <= (1 + 2^-52) Y, the one rounding of low2 costs at most
// 2^-106 Y, and E = fma(c, |ph| + |t|, tiny) covers both the same way.
// Where |s2| < |low| (or |t| < |low2|), low is made of error terms alone:
// |low| < 2^-51.4 H, so half the gap at a is below 2^-103 H, while E is at
// least 2^-63.1 H, or at least tiny where that underflows: the lane is
// redone whatever xl holds. The test itself, |xl| + E rounded and compared
// with the half gap, cannot pass wrongly: rounding is monotonic and the half
// gap, a power of two, is a double. The absolute errors (a product's low
// part below the subnormal range, at most 2^-1075, three in all) lie far
// under tiny.
//
// Lanes on the real axis. Where b and n are both zero, 2 a b is an exact
// zero (the sign of a times b's, the x87's as the double product's) and the
// x87's imaginary part is the sum of two zeros, which it rounds as the double
// sum t = ph + n does: t is the x87's part, a zero again. The general test
// can never pass there (a zero has no significand): a point of a real c on
// the real axis would have every step redone, each row of the picture on the
// axis at a fraction of the vector unit's pace. So the AVX-512 kernel steps
// a call whose lanes all have b and n zero in the axis form (step's Axis),
// which takes t and tests only the real part; its lanes stay on the axis,
// the ones redone too, since the x87 gives them the same zero (where 2 a
// overflows, a a does, and the real part's test fails). A lane taken into
// such a call off the axis ends it. The other kernels' calls stay as they
// are: a second form of their loop beside the first made WebAssembly's
// compiler slow the first by a fifth, on every view.
//
// The escape test. The stored sum exceeds 4 exactly when the x87 sum lies
// above 4 + 2^-51, the midpoint to the next double, which rounds to 4. The
// double sum of the two rounded squares is within 3 2^-51 of the exact
// a a + b b near 4, the x87 sum within 2^-60 of it: beyond 2^-47 from 4 the
// answer is certain either way.
//
// The proof needs IEEE doubles, every operation rounded once to double as
// written: built with -ffp-contract=off (a fused multiply-add the source did
// not write would change the error terms) and FLT_EVAL_METHOD 0.
//
// The step is written once, below, over a vector of doubles: each kernel
// instantiates it with its own operations (AVX-512, AVX2 with FMA, generic
// two-double vectors) in its own unit, built for its own instructions. All
// of it has internal linkage: a copy built for AVX-512 that the linker
// merged with a plain unit's would run on processors without AVX-512.
#pragma once

#include "engine/kernels/lanes.h"

namespace engine::detail::certified {

namespace {

// 2^-64 with the relative margin: the weight of the x87's roundings.
inline constexpr double rounding = 0x1.0001p-64;
// The tight radius's weight, 2^-64 (1 + 2^-30): its argument needs a
// relative margin above 2^-40, and 2^-30 is a round figure well above it.
inline constexpr double rounding_tight = 0x1.00000004p-64;
// The absolute margin, for error terms below the double range.
inline constexpr double tiny = 0x1p-1060;
// Half the gap between neighbouring doubles, as a share of the power of two
// at or below them: the gap below a power of two is half the one above.
inline constexpr double half_gap_above = 0x1p-53, half_gap_below = 0x1p-54;
// Sums this far or farther from 4 settle the escape test.
inline constexpr double escape_above = 4.0 + 0x1p-47, escape_below = 4.0 - 0x1p-47;

// Steps per call at most, so that callers can cancel.
inline constexpr int slice = 1024;
// A lane whose point escapes is parked rather than refilled at once: the
// refill leaves the loop, and leaving costs as much as several steps, so it
// waits for company, this many steps at most.
inline constexpr int park_steps = 8;

// The lanes parked so far in a call, and the step each one escaped at (or
// was found back at an earlier state at: the lanes of `cycled`).
struct Parking {
  int parked = 0, since = 0, cycled = 0;
  int escaped_at[lane_count];

  // After the call's step `steps`, at which the lanes `escaped` escaped and
  // the lanes `same` are back at their earlier states: parks the live ones
  // among them, an escape counting first. True when the loop is to stop: no
  // lane left live, two parked, one parked long enough, or the limit reached.
  [[gnu::always_inline]] bool after(int escaped, int same, int &live, int steps, int limit) {
    if (int fresh = (escaped | same) & live) {
      if (!parked) since = steps;
      cycled |= fresh & ~escaped;
      parked |= fresh;
      live &= ~fresh;
      for (; fresh; fresh &= fresh - 1) escaped_at[__builtin_ctz(fresh)] = steps;
      if (!live || (parked & (parked - 1))) return true;
    }
    return steps == limit || (parked && steps - since >= park_steps);
  }
};

// The certified step, for a kernel's vector operations Ops:
//   using V = ...;       a vector of Ops::width doubles
//   using Mask = ...;    a lane mask, as the compares give it
//   V splat(double); V add(V, V), sub(V, V), mul(V, V), abs(V);
//   V mul_add(V x, V y, V z): x y + z rounded once (the bounds only; their
//     margin, 2^-16 of the bound, would also cover one more rounding);
//   void two_product(V x, V y, V &hi, V &lo): hi = x y rounded, lo the exact
//     rest, x y = hi + lo (FMA: lo = fma(x, y, -hi); without FMA, Dekker's
//     product with Veltkamp's split, exact wherever the step takes values);
//   V half_gap(V x): half the distance from x to its neighbouring doubles,
//     the smaller one below a power of two; 0 for zeros and below the
//     normal range;
//   Mask less(V, V), greater(V, V): ordered compares (false with a NaN);
//   Mask both(Mask, Mask), either(Mask, Mask); int bits(Mask): lane i as bit i.
// With tight_radius true, also V max(V, V), and the tight radius is used.
// Groups of G vectors are stepped together: one group's step is a long
// dependent chain, and independent ones side by side fill the machine.
template <class Ops>
inline constexpr bool tight = requires { requires Ops::tight_radius; };

template <class Ops, int G>
struct State {
  typename Ops::V a[G], b[G];      // z
  typename Ops::V aah[G], aal[G];  // a a exactly, as high + low
  typename Ops::V bbh[G], bbl[G];  // b b likewise
};

// The exact squares of group g's z, for its next step.
template <class Ops, int G>
[[gnu::always_inline]] inline void squares(State<Ops, G> &st, int g) {
  Ops::two_product(st.a[g], st.a[g], st.aah[g], st.aal[g]);
  Ops::two_product(st.b[g], st.b[g], st.bbh[g], st.bbl[g]);
}

// Whether the first `count` of these lanes lie on the real axis (see
// above): b and n zero. Empty lanes hold zeros.
inline bool on_axis(const double *b, const double *n, int count) {
  // Most calls are off the axis from their first lane on.
  for (int j = 0; j < count; ++j)
    if (b[j] != 0.0 || n[j] != 0.0) return false;
  return true;
}

// One step for every group, from st to nx. Sets bit (width g + i) of
// `uncertain` for lane i of group g when its result is not proven, and of
// `escaped` when its new z is outside (proven where the lane is certain).
// With Axis, every lane's b and n are zero (see above).
template <class Ops, int G, bool Axis = false>
[[gnu::always_inline]] inline void step(const State<Ops, G> &st, State<Ops, G> &nx, const typename Ops::V *m,
                                        const typename Ops::V *n, int &escaped, int &uncertain) {
  using V = typename Ops::V;
  using O = Ops;
  constexpr int lanes_mask = (1 << O::width) - 1;
  const V small = O::splat(tiny), two = O::splat(2.0);
  const V above = O::splat(escape_above), below = O::splat(escape_below);
  int esc = 0, unc = 0;
  _Pragma("GCC unroll 8")
  for (int g = 0; g < G; ++g) {
    // Real part: (a a - b b) + m, exactly, as the sum of s2 and low.
    V s1 = O::sub(st.aah[g], st.bbh[g]);
    V bb = O::sub(s1, st.aah[g]);
    V e1 = O::sub(O::sub(st.aah[g], O::sub(s1, bb)), O::add(st.bbh[g], bb));
    V s2 = O::add(s1, m[g]);
    bb = O::sub(s2, s1);
    V e2 = O::add(O::sub(s1, O::sub(s2, bb)), O::sub(m[g], bb));
    // Imaginary part: 2 a b + n likewise.
    V ta = O::mul(st.a[g], two);
    V ph, pl;
    O::two_product(ta, st.b[g], ph, pl);
    V t = O::add(ph, n[g]);
    bb = O::sub(t, ph);
    V e3 = O::add(O::sub(ph, O::sub(t, bb)), O::sub(n[g], bb));
    V low = O::add(O::add(e1, e2), O::sub(st.aal[g], st.bbl[g]));
    // Where |low| > |s2| this split is not exact, but then s2 came from a
    // cancellation so deep that the bound exceeds the gap and the lane is
    // redone anyway. The same holds for the imaginary part.
    V a = O::add(s2, low);
    V low2 = O::add(pl, e3);
    V b = O::add(t, low2);
    // On the axis t is the x87's imaginary part, exactly (see above).
    if constexpr (Axis) b = t;
    V xl = O::sub(low, O::sub(a, s2));
    V yl = O::sub(low2, O::sub(b, t));
    // The x87 chain's distance from the exact value, over-estimated.
    V ea, eb;
    if constexpr (tight<Ops>) {
      // The tight radius: 2 max(a a, b b) + |s2| and |2 a b| + |t|.
      const V c = O::splat(rounding_tight);
      ea = O::mul_add(c, O::mul_add(O::max(st.aah[g], st.bbh[g]), two, O::abs(s2)), small);
      eb = O::mul_add(c, O::add(O::abs(ph), O::abs(t)), small);
    } else {
      // |V| is at most a a + b b + |m| and |2 a b| + |n|.
      const V c1 = O::splat(rounding), three = O::splat(3.0);
      V sq = O::add(st.aah[g], st.bbh[g]);
      ea = O::mul_add(c1, O::mul_add(sq, three, O::abs(m[g])), small);
      eb = O::mul_add(c1, O::mul_add(O::abs(ph), two, O::abs(n[g])), small);
    }
    auto ok = O::less(O::add(O::abs(xl), ea), O::half_gap(a));
    if constexpr (!Axis) ok = O::both(ok, O::less(O::add(O::abs(yl), eb), O::half_gap(b)));
    nx.a[g] = a;
    nx.b[g] = b;
    // The new squares: the escape test's, and the next step's products.
    squares(nx, g);
    V sh = O::add(nx.aah[g], nx.bbh[g]);
    // Escape test: certain beyond 2^-47 from 4, either way.
    auto out = O::greater(sh, above);
    auto sure = O::both(ok, O::either(out, O::less(sh, below)));
    esc |= O::bits(out) << (O::width * g);
    unc |= (~O::bits(sure) & lanes_mask) << (O::width * g);
  }
  escaped = esc;
  uncertain = unc;
}

// One step on four of a kernel's lanes, for the tests: the inputs spread
// over its groups, the other lanes stepping from zero.
template <class Ops, int G>
[[gnu::always_inline]] inline void step4(const double a[4], const double b[4], const double m[4], const double n[4],
                                         double an[4], double bn[4], bool escaped[4], bool proven[4]) {
  constexpr int w = Ops::width, lanes = w * G;
  alignas(64) double A[lanes] = {}, B[lanes] = {}, M[lanes] = {}, N[lanes] = {};
  int at[4];
  for (int j = 0; j < 4; ++j) {
    at[j] = (j * lanes / 4 + j) % lanes;
    A[at[j]] = a[j];
    B[at[j]] = b[j];
    M[at[j]] = m[j];
    N[at[j]] = n[j];
  }
  State<Ops, G> st, nx;
  typename Ops::V vm[G], vn[G];
  for (int g = 0; g < G; ++g) {
    st.a[g] = Ops::load(A + w * g);
    st.b[g] = Ops::load(B + w * g);
    squares(st, g);
    vm[g] = Ops::load(M + w * g);
    vn[g] = Ops::load(N + w * g);
  }
  int esc, unc;
  step<Ops, G>(st, nx, vm, vn, esc, unc);
  for (int g = 0; g < G; ++g) {
    Ops::store(A + w * g, nx.a[g]);
    Ops::store(B + w * g, nx.b[g]);
  }
  for (int j = 0; j < 4; ++j) {
    an[j] = A[at[j]];
    bn[j] = B[at[j]];
    escaped[j] = (esc >> at[j]) & 1;
    proven[j] = !((unc >> at[j]) & 1);
  }
}

// The lanes' new values out of the vector state, into a and b.
template <class Ops, int G>
[[gnu::always_inline]] inline void keep(const State<Ops, G> &st, double *a, double *b) {
  constexpr int w = Ops::width;
  _Pragma("GCC unroll 8")
  for (int g = 0; g < G; ++g) {
    Ops::store(a + w * g, st.a[g]);
    Ops::store(b + w * g, st.b[g]);
  }
}

// The steps of the lanes in doubt redone on the spot in the double-extended
// type X, from `before`, and written back into `after` with their squares;
// na and nb hold the lanes' new values after it, esc the lanes that escaped.
// In views with many short orbits one step in a hundred or so is.
template <class Ops, int G, class X>
[[gnu::always_inline]] inline void redo(const State<Ops, G> &before, State<Ops, G> &after, int doubt, const Lanes &L,
                                        int &esc, double *na, double *nb) {
  constexpr int w = Ops::width, lanes = w * G;
  alignas(64) double oa[lanes], ob[lanes];
  keep(before, oa, ob);
  keep(after, na, nb);
  for (int u = doubt; u; u &= u - 1) {
    int j = __builtin_ctz(u);
    double a = oa[j], b = ob[j];
    bool out = step_in<X>(a, b, L.m[j], L.n[j]);
    na[j] = a;
    nb[j] = b;
    esc = out ? esc | (1 << j) : esc & ~(1 << j);
  }
  _Pragma("GCC unroll 8")
  for (int g = 0; g < G; ++g) {
    after.a[g] = Ops::load(na + w * g);
    after.b[g] = Ops::load(nb + w * g);
    squares(after, g);
  }
}

// A kernel's call, for Ops with, besides the above:
//   V load(const double *p), void store(double *p, V x): Ops::width doubles;
//   int same(V a, V b, V sa, V sb): the lanes whose a and b are sa and sb
//     bit for bit, lane i as bit i;
//   Mask same_bits(V x, V y): the lanes where x is y bit for bit.
// G groups of Ops::width lanes step until a lane's point is finished; its
// lane is parked (escaped_at and Parking above) and the call ends soon
// after; steps in doubt are redone on the spot in the double-extended type
// X. The earlier states of cycles.h are compared after every step and renewed
// in the rare steps where some lane's renewal falls.
template <class Ops, int G, class X>
[[gnu::always_inline]] inline bool run(Lanes &L, const Plane &plane, Feed &feed) {
  using V = typename Ops::V;
  constexpr int w = Ops::width, lanes = w * G;
  static_assert(lanes <= lane_count);
  int limit;
  int live = refill(L, plane, feed, lanes, true, slice, limit);
  if (!live) return false;

  State<Ops, G> s0, s1;
  V m[G], n[G], sa[G], sb[G];
  _Pragma("GCC unroll 8")
  for (int g = 0; g < G; ++g) {
    m[g] = Ops::load(L.m + w * g);
    n[g] = Ops::load(L.n + w * g);
    s0.a[g] = Ops::load(L.a + w * g);
    s0.b[g] = Ops::load(L.b + w * g);
    squares(s0, g);
  }
  auto earlier = [&]() __attribute__((always_inline)) {
    _Pragma("GCC unroll 8")
    for (int g = 0; g < G; ++g) {
      sa[g] = Ops::load(L.sa + w * g);
      sb[g] = Ops::load(L.sb + w * g);
    }
  };
  earlier();
  alignas(64) double na[lanes], nb[lanes];

  int steps = 0, esc = 0, unc = 0;
  // The real parts first, all groups in one mask test: where no orbit
  // repeats, that is all the compare costs.
  auto same = [&](const State<Ops, G> &st) __attribute__((always_inline)) {
    auto real = Ops::same_bits(st.a[0], sa[0]);
    _Pragma("GCC unroll 8")
    for (int g = 1; g < G; ++g) real = Ops::either(real, Ops::same_bits(st.a[g], sa[g]));
    int eq = 0;
    if (Ops::bits(real)) [[unlikely]] {
      _Pragma("GCC unroll 8")
      for (int g = 0; g < G; ++g) eq |= Ops::same(st.a[g], st.b[g], sa[g], sb[g]) << (w * g);
    }
    return eq;
  };
  int due = next_renewal(L, live);
  auto renewal = [&](const State<Ops, G> &st) __attribute__((always_inline)) {
    keep(st, na, nb);
    due = renew(L, live, steps, na, nb);
    earlier();
  };
  // One step from `from` to `to`; true when the call is over.
  Parking park;
  auto turn = [&](const State<Ops, G> &from, State<Ops, G> &to) __attribute__((always_inline)) {
    step<Ops, G>(from, to, m, n, esc, unc);
    ++steps;
    // Without leaving the loop.
    if (unc & live) [[unlikely]]
      redo<Ops, G, X>(from, to, unc & live, L, esc, na, nb);
    int eq = same(to);
    if (steps == due) [[unlikely]]
      renewal(to);
    if (!park.after(esc, eq, live, steps, limit)) return false;
    keep(to, na, nb);
    return true;
  };
  // Two steps per round, so that old and new state swap places without a
  // copy.
  while (!turn(s0, s1) && !turn(s1, s0)) {
  }
  settle(L, feed, plane, live, steps, na, nb, park.parked, park.escaped_at, park.cycled);
  return true;
}

}  // namespace

}  // namespace engine::detail::certified
