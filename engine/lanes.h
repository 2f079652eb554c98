// Many points in flight at once on one thread. A point's chain of steps is
// bound by latency; independent points side by side fill the machine. Lanes
// are refilled from a Feed as their points finish, so no lane waits for the
// slowest point of a batch.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <string_view>

#include "engine/escape.h"

namespace engine {

// Where the lanes take points from and hand results to.
class Feed {
 public:
  // The next point to start, or -1 when none is to be started now.
  virtual int take() = 0;
  virtual void put(int k, int16_t result) = 0;

 protected:
  ~Feed() = default;
};

// The exact kernels. Each gives every point's result bit for bit as the
// straightforward loop does; they differ only in speed, which depends on the
// processor and on the picture: see Choice.
enum class Kernel : uint8_t {
  automatic,  // chosen for each picture on its own work: see Choice
  lanes,      // eight x87 lanes side by side, in C++
  x87,        // eight x87 lanes scheduled by hand, the escape test settled in SSE
  vector,     // the certified vector step (AVX2 with FMA)
  portable,   // the certified step in generic vectors with std::fma, on any IEEE processor
  avx512,     // the certified step on AVX-512, 24 lanes
};

// True when this processor can run the vector step.
bool simd_available();
// True where the portable certified step is exact: doubles are IEEE binary64
// and every operation rounds to double as written.
bool portable_available();

// Room for the widest kernel's lanes; each kernel fills the first so many
// it steps (eight, or 24 for the AVX-512 step).
constexpr int lane_count = 24;

struct Lanes {
  double a[lane_count], b[lane_count], m[lane_count], n[lane_count];
  int32_t k[lane_count];      // point in the lane, -1 when empty
  int32_t done[lane_count];   // steps made so far
  // An earlier state of the lane's orbit, and the lane's step count at which
  // it is next renewed: see detail::first_renewal.
  double sa[lane_count], sb[lane_count];
  int32_t renew[lane_count];
  // Steps made for the points handed back so far: a point's result where it
  // escaped, else the step at which its orbit was seen to repeat, or r - 1.
  int64_t steps;
};

// Fills empty lanes from the feed and runs a bounded amount of work with the
// kernel given (automatic, or one this processor lacks: see choose()).
// Returns false when every lane is empty and the feed gave nothing.
bool run(Lanes &lanes, const Plane &plane, Feed &feed, Kernel kernel);

void clear(Lanes &lanes);

// The kernels, one entry each, fastest first where known.
struct KernelEntry {
  Kernel kernel;
  const char *name;  // as FRACTALS_KERNEL names it
  bool (*available)();
  bool (*run)(Lanes &lanes, const Plane &plane, Feed &feed);
};
std::span<const KernelEntry> kernels();
// The entry of a kernel other than automatic.
const KernelEntry &entry(Kernel k);
// The kernel of that name, or automatic.
Kernel kernel_named(std::string_view name);

// Name of the environment variable that forces a kernel.
inline constexpr const char *kernel_variable = "FRACTALS_KERNEL";

// Room for this many kernels in the figures kept by kernel.
inline constexpr size_t kernel_slots = 8;

// The kernel `requested` where this processor runs it; else the one
// FRACTALS_KERNEL names (read at the first call), where it runs here; else
// the table's first available. run() takes this for automatic: lanes driven
// outside a picture have no choice of their own.
Kernel choose(Kernel requested);

// What one kernel did in a picture: its turns, their points, the steps the
// straightforward loop takes for those points (a point's result when it
// escaped, else r - 1) and the turns' time in the caller's clock.
struct KernelTally {
  int turns = 0;
  int64_t points = 0, steps = 0;
  uint64_t ticks = 0;
};
using Tallies = std::array<KernelTally, kernel_slots>;

// One picture's choice among the kernels, made on the picture's own work.
// The lanes go through the picture in turns: a turn is one kernel's, over
// whole claims of points, and it is timed; where the kernel changes, the
// lanes are emptied between the turns. The table's first available kernel
// leads from the start, and each other kernel's first turn comes at once, a
// probe held against the leader's turns on the same columns of the rows just
// above; from then on the leader takes most turns and the others a small
// share; a kernel clearly slower drops out for the picture, and one faster
// takes the lead, so that the choice follows the picture as its rows change.
// A turn's speed is the steps its kernel made per tick: every kernel makes
// the same steps for a point (the same cycles seen at the same step), and
// a turn of points inside the set, settled early on a cycle, and one of
// points that escape late then make steps at the same pace, where their
// straightforward steps per tick differ by hundreds of times. Results never
// depend on the choice. Safe to share between threads.
class Choice {
 public:
  // Only `requested` when this processor runs it; else only the kernel
  // FRACTALS_KERNEL names, read now, when it runs here; else every kernel
  // available.
  explicit Choice(Kernel requested = Kernel::automatic);
  Choice(const Choice &) = delete;
  Choice &operator=(const Choice &) = delete;

  // The kernel for the next turn.
  Kernel next();
  // A turn of kernel k ended: `points` points from `first` to `last` (in
  // plotting order; claims of other threads may lie between), that many
  // straightforward steps, for which the kernel made `made` steps in
  // `ticks`; then, with its lanes emptying for the next kernel,
  // `after_steps` straightforward steps more in `after_ticks`, which count
  // in the tallies but not in its rate.
  void record(Kernel k, int first, int last, int points, int64_t steps, int64_t made, uint64_t ticks,
              int64_t after_steps = 0, uint64_t after_ticks = 0);

  // One kernel only, by request or by the environment.
  bool forced() const { return count_ == 1; }
  // The picture's turns so far, by the kernel's value.
  Tallies tallies() const;

 private:
  struct Candidate {
    Kernel kernel;
    bool in = true;        // still in the running
    bool opened = false;   // its first probe handed out (or it led from the start)
    double relative = 1;   // speed against the leader's
    double weight = 0;     // what its probes so far weigh, in the leader's ticks
    int probes = 0;
    int skip = 0, skipped = 0;  // probe turns it passes over, and has since its last
    // A probe handed out and not yet recorded: on many threads the probe
    // turns come faster than their results, and a kernel far behind would
    // take several at once before its first told.
    std::atomic<bool> probing{false};
  };
  // The rates of the turns that computed the last rows, by stretches of
  // stretch points, in a ring, each with the stretch's number plus one and
  // the turn's kernel.
  static constexpr int stretch = 32, marks = 512;
  struct Mark {
    uint16_t tag = 0;
    uint8_t kernel = 0;
    float rate = 0;
  };
  void mark(Kernel k, int first, int last, double rate);
  double beside(int first, int last) const;
  std::array<Mark, marks> mark_{};

  // The candidates and their count are set once, by the constructor; the
  // rest of the choice's state is the lock's, but for the turns' count, the
  // leader's kernel as next() hands it out and whether the first probes are
  // all in, which most turns read without it.
  mutable std::mutex lock_;
  std::array<Candidate, kernel_slots> candidate_{};
  size_t count_ = 0;
  size_t leader_ = 0;
  double recent_ = 0;  // the leader's rate over its last turns; 0 before its first
  uint64_t probe_ = 0;
  std::atomic<uint64_t> turns_{0};
  std::atomic<Kernel> lead_{Kernel::automatic};
  std::atomic<bool> opening_{true};
  struct Tally {
    std::atomic<int> turns{0};
    std::atomic<int64_t> points{0}, steps{0};
    std::atomic<uint64_t> ticks{0};
  };
  std::array<Tally, kernel_slots> tally_{};
};

namespace detail {

// For the tests: when set, the time recorded for a turn is this hook's
// answer (given the measured one), so that a kernel can be made slow where a
// test wants it.
extern uint64_t (*turn_ticks)(Kernel k, int first, int points, int64_t steps, uint64_t measured);

// The certified vector step on four lanes, for the tests: from (a, b) the new
// (a, b) and whether it escaped, certified[j] telling whether lane j's
// results are proven equal to the x87 step's. Needs simd_available().
void simd_step4(const double a[4], const double b[4], const double m[4], const double n[4],
                double an[4], double bn[4], bool escaped[4], bool certified[4]);

bool run_simd(Lanes &lanes, const Plane &plane, Feed &feed);

// True when this processor can run the AVX-512 step (AVX-512F, DQ and VL,
// and FMA), unless a test has masked it out.
bool avx512_available();
bool run_avx512(Lanes &lanes, const Plane &plane, Feed &feed);
// Each of its two forms alone, for the tests (run_avx512 takes one or the
// other by the lanes' age).
bool run_avx512_short_orbits(Lanes &lanes, const Plane &plane, Feed &feed);
bool run_avx512_long_orbits(Lanes &lanes, const Plane &plane, Feed &feed);
// The form for long orbits without the cycle test, for the benchmark: what
// the test costs where no orbit repeats.
bool run_avx512_straight(Lanes &lanes, const Plane &plane, Feed &feed);
// The AVX-512 step on four of its lanes, as simd_step4 gives the vector
// one. Needs avx512_available().
void avx512_step4(const double a[4], const double b[4], const double m[4], const double n[4], double an[4],
                  double bn[4], bool escaped[4], bool certified[4]);
// Calls of run_avx512() so far in the process, for the tests.
uint64_t avx512_calls();
// For the tests: the table of kernels says the AVX-512 step is not
// available, as on a processor without it.
void mask_avx512(bool masked);

// The portable certified step, as simd_step4 gives the vector one. Needs
// portable_available().
void portable_step4(const double a[4], const double b[4], const double m[4], const double n[4],
                    double an[4], double bn[4], bool escaped[4], bool certified[4]);

bool run_portable(Lanes &lanes, const Plane &plane, Feed &feed);
// The same kernel with the steps it cannot settle redone in the software
// double-extended type, even where `extended` is the x87's: the portable
// path as a processor without an x87 runs it, measured and tested here.
bool run_portable_software(Lanes &lanes, const Plane &plane, Feed &feed);

bool run_lanes(Lanes &lanes, const Plane &plane, Feed &feed);
bool run_x87(Lanes &lanes, const Plane &plane, Feed &feed);

// The lanes the x87 kernel steps.
constexpr int x87_width = 8;

// One step of the x87 kernel on x87_width lanes, for the tests: the new
// (a, b) and the escape decision as the kernel makes it; with `fma` false
// (or no FMA here) the estimate of the escape test is made without FMA.
// Returns whether the estimate left some lane to the exact test.
bool x87_step(const double a[x87_width], const double b[x87_width], const double m[x87_width],
              const double n[x87_width], double an[x87_width], double bn[x87_width], bool escaped[x87_width],
              bool fma);
// True where the x87 kernel exists: x86-64.
bool x87_available();
// True when the x87 kernel makes its estimate with FMA on this processor.
bool x87_fma();

// Exact cycle detection. A point's future is fixed by its state, the pair
// of doubles (a, b): m and n do not change, and every step is a function of
// the two doubles alone (the x87's roundings are deterministic). So when the
// state after step i is, bit for bit, the state after an earlier step j (or
// the start, j = 0), the states after steps i + 1, i + 2, ... are those after
// j + 1, j + 2, ..., i, i + 1, ... again: every one of them already passed the
// escape test of steps j + 1 to i without escaping, so the point never
// escapes and its result is 0, exactly as if it had been iterated to r - 1.
// The states are compared as integers: +0 and -0 are different states (the
// sign of 2 a b can follow the sign of a zero), and a NaN is equal to itself.
// The escape test of step i comes first; only a state that did not escape is
// compared. Each lane keeps one earlier state and replaces it by the current
// one when its step count reaches a power of two, from first_renewal on
// (Brent's method): once the kept state lies on the cycle and the cycle is
// no longer than the gap to the next renewal, the cycle is found within one
// turn of it. The compare comes before the renewal of the same step.
// A state with a NaN never escapes (every later sum is NaN, and a NaN is not
// above 4); from a start without one, no state reaches NaN before escaping,
// so starts with a NaN are settled at once as never escaping.
inline constexpr int32_t first_renewal = 16;

// The bits of a double, for the comparison of states.
inline uint64_t bits_of(double x) { return std::bit_cast<uint64_t>(x); }
inline bool same_state(double a, double b, double sa, double sb) {
  return bits_of(a) == bits_of(sa) && bits_of(b) == bits_of(sb);
}

// The step of the call, counted from its start, at which the first of the
// lanes `live` renews its earlier state (a large value when none is live).
int next_renewal(const Lanes &lanes, int live);
// Renews the earlier state of every lane of `live` whose renewal falls on
// the call's step `steps`, from the current states a and b; returns the
// call step of the next renewal, as next_renewal() does.
int renew(Lanes &lanes, int live, int steps, const double *a, const double *b);

// The earlier state of an empty lane: empty lanes step from zero to zero,
// and the x87 kernel compares them too, so it must be a state they never
// reach.
inline constexpr double no_state = std::numeric_limits<double>::quiet_NaN();

// Empties lane j. Inline, as hand_back() and start_lane(): the kernels call them once a
// point, and on views whose points escape within a few steps a call's cost
// is a tenth of the point's.
inline void empty(Lanes &lanes, int j) {
  lanes.k[j] = -1;
  // An empty lane keeps computing with the rest; zeros keep it cheap and
  // free of infinities.
  lanes.a[j] = lanes.b[j] = lanes.m[j] = lanes.n[j] = 0.0;
  lanes.sa[j] = lanes.sb[j] = no_state;
}

// Hands point `k` back with its result, counting the steps it made.
inline void hand_back(Lanes &lanes, Feed &feed, int k, int16_t result, int32_t made) {
  lanes.steps += made;
  feed.put(k, result);
}

// Fills every empty one of the first `width` lanes and returns the lanes
// holding a point, one bit each; `limit` becomes the most steps all of them
// can make, at most `slice`. With `screen`, points the vector step must not
// take, and points that escape at their first step, are done on the spot.
// Points that a wider kernel's call left in lanes beyond `width` are first
// finished on their own.
int refill(Lanes &lanes, const Plane &plane, Feed &feed, int width, bool screen, int slice, int &limit);
// The next point from the feed that is to take a lane, and its start in p;
// -1 when the feed gave none. Points that need no lane (no steps, a NaN,
// with `screen` those the certified steps must not take and those that
// escape at their first step) are done on the spot and handed back.
int admit(Lanes &lanes, const Plane &plane, Feed &feed, bool screen, Start &p);
// Puts point k, starting at p, into lane j.
inline void start_lane(Lanes &lanes, int j, int k, const Start &p) {
  lanes.a[j] = lanes.sa[j] = p.a;
  lanes.b[j] = lanes.sb[j] = p.b;
  lanes.m[j] = p.m;
  lanes.n[j] = p.n;
  lanes.k[j] = k;
  lanes.done[j] = 0;
  lanes.renew[j] = first_renewal;
}
// Fills lane j, which is empty, as refill() does; false when the feed gave
// nothing.
bool fill_lane(Lanes &lanes, int j, const Plane &plane, Feed &feed, bool screen);

// After `steps` steps of the `live` lanes, with a and b their new values,
// and of the `parked` ones, whose points escaped earlier, lane j at step
// escaped_at[j] of these (or, for the lanes of `cycled`, whose orbit was
// seen to repeat there): hands finished points to the feed and empties
// their lanes.
void settle(Lanes &lanes, Feed &feed, const Plane &plane, int live, int steps, const double *a, const double *b,
            int parked = 0, const int *escaped_at = nullptr, int cycled = 0);

}  // namespace detail

}  // namespace engine
