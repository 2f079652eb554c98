// The run's choice among the kernels, by measurement: which
// kernel is fastest depends on the processor in ways its flags do not tell
// (the vector step leads on one generation of a family, the x87 kernel on
// the one before), so each is timed on the first picture's own points, and
// on a picture of the other kind.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <vector>

#include "engine/fpstate.h"
#include "engine/lanes.h"

namespace engine {

namespace {


using Clock = std::chrono::steady_clock;

// Each kernel goes through the same points in short turns, interleaved
// round by round with the other kernels' turns, and is judged by the median
// over the rounds of its rate against the first kernel's in the same round.
// Timing a whole slice to its end misjudged: its time was the slowest few
// points' chains as the lanes emptied, and on deep views a slice of a few
// milliseconds is a handful of points. A turn stops with its lanes full and
// counts the steps made in it, those of the points still in the lanes too;
// the next turn of the kernel goes on from there, so that the turns
// together cover whole orbits (a kernel's speed can differ by half between
// an orbit's first thousand steps and the rest). Rounds side by side see
// the same load and the same clock speed, so that a ramp of the processor's
// frequency or another process's burst falls on all kernels alike, and the
// median keeps one disturbed turn from deciding.
constexpr auto turn = std::chrono::microseconds(150);
constexpr int rounds = 5;
// After this many rounds, a kernel slower at its best than another at its
// worst by this factor sits out the rest.
constexpr int trial_rounds = 2;
constexpr double hopeless = 1.5;

// The choice holds for the whole run, and the first picture is one of a
// kind: the kernels' order on a view whose points all stay in the set (long
// chains, no escapes) can be the reverse of their order on one whose points
// escape at every depth near the set's edge, by a tenth or more. So the
// kernels are also timed on such a picture, a whole filled Julia set, and
// the run keeps the kernel whose worse share of the fastest, of the two, is
// the larger.
const Job whole_set = Job::julia(-0.8, 0.156, 512);

// Points in short runs of consecutive ones, the runs spread over the whole
// picture in an order that visits every part of it early: neighbours escape
// at nearly the same step, as in the runs a picture's workers take, and a
// kernel's speed depends on it (the vector step lets an escaped lane wait a
// few steps for company; on points taken one by one from all over the
// picture it measured a quarter slower than on the picture).
constexpr int run = 40;
constexpr int run_count = points_per_picture / run;
constexpr int spread_step = 1861;
static_assert(points_per_picture % run == 0 && std::gcd(spread_step, run_count) == 1);
int spread(int i) {
  int r = static_cast<int>((static_cast<int64_t>(i / run) * spread_step) % run_count);
  return r * run + i % run;
}

// Hands out the points in that order, round the picture again after its
// last, until the turn's deadline, and counts the steps of those finished.
// The deadline is the feed's too: a kernel computes the points it cannot
// take into a lane (NaN, huge values) on the spot as it is fed, and a
// picture of nothing else would otherwise keep it in one call for ever.
struct TurnFeed final : Feed {
  int next = 0, taken = 0;
  Clock::time_point deadline{};
  int16_t r = 0;
  int64_t steps = 0;
  int take() override {
    // The clock every few points: a point that escapes at once costs less.
    if (++taken % 8 == 0 && Clock::now() >= deadline) return -1;
    next %= points_per_picture;
    return spread(next++);
  }
  void put(int, int16_t out) override { steps += out ? out : r - 1; }
};

// One kernel's way through the points, turn by turn.
struct Runner {
  const KernelEntry *kernel;
  const Plane *plane;
  TurnFeed feed;
  Lanes lanes;
  Runner(const KernelEntry &e, const Plane &p) : kernel(&e), plane(&p) {
    feed.r = p.r();
    clear(lanes);
  }
  // Every step made so far, those of the points still in the lanes too.
  int64_t progress() const {
    int64_t steps = feed.steps;
    for (int j = 0; j < lane_count; ++j)
      if (lanes.k[j] >= 0) steps += lanes.done[j];
    return steps;
  }
  // Steps per second of the next turn.
  double turn_rate() {
    const int64_t before = progress();
    const auto t0 = Clock::now();
    feed.deadline = t0 + turn;
    while (kernel->run(lanes, *plane, feed) && Clock::now() < feed.deadline) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return static_cast<double>(std::max<int64_t>(progress() - before, 1)) / std::max(seconds, 1e-9);
  }
};

// rate[set][kernel][round]: the sets of points, the kernels, their turns.
using Rates = std::vector<std::vector<double>>;

// True when kernel i at its best is slower than kernel o at its worst by
// more than `hopeless`, on every set of points.
template <size_t sets>
bool hopeless_beside(const Rates (&rate)[sets], size_t i, size_t o) {
  for (const Rates &r : rate)
    if (*std::max_element(r[i].begin(), r[i].end()) * hopeless >= *std::min_element(r[o].begin(), r[o].end()))
      return false;
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

Kernel forced() {
  const char *name = std::getenv(kernel_variable);
  Kernel k = name ? kernel_named(name) : Kernel::automatic;
  return k != Kernel::automatic && entry(k).available() ? k : Kernel::automatic;
}

std::mutex choice_lock;
Choice the_choice;

}  // namespace

namespace detail {

Choice measure(const Plane &plane, const std::array<double, kernel_slots> &slowdown) {
  return measure(plane, slowdown, slowdown);
}

Choice measure(const Plane &plane, const std::array<double, kernel_slots> &slowdown,
               const std::array<double, kernel_slots> &whole_set_slowdown) {
  ExactFloats exact;  // the kernels are timed as they compute: exactly
  const auto start = Clock::now();
  Choice c;
  c.why = Choice::Why::measured;
  std::vector<const KernelEntry *> candidates;
  for (const KernelEntry &e : kernels())
    if (e.available()) candidates.push_back(&e);
  const size_t n = candidates.size();
  static const Plane other(whole_set);
  const Plane *sets[] = {&plane, &other};
  const std::array<double, kernel_slots> *slowdowns[] = {&slowdown, &whole_set_slowdown};
  constexpr size_t set_count = std::size(sets);
  // rate[set][kernel][round], and each round's rates against the first
  // kernel's, the yardstick, which never sits out.
  Rates rate[set_count], ratio[set_count];
  for (size_t s = 0; s < set_count; ++s) rate[s].resize(n), ratio[s].resize(n);
  std::vector<bool> in(n, true);
  std::vector<Runner> runners[set_count];
  for (size_t s = 0; s < set_count; ++s)
    for (const KernelEntry *e : candidates) runners[s].emplace_back(*e, *sets[s]);
  for (int round = 0; round < rounds; ++round) {
    // Every round takes new points from another part of the picture, while
    // the points in the lanes go on.
    for (auto &set : runners)
      for (Runner &r : set) r.feed.next = round * (points_per_picture / rounds);
    for (size_t s = 0; s < set_count; ++s) {
      std::vector<double> now(n, 0.0);
      // Each kernel leads a round in turn: none always runs just after the
      // same other one, nor always first.
      for (size_t t = 0; t < n; ++t) {
        size_t i = (t + static_cast<size_t>(round)) % n;
        if (!in[i]) continue;
        now[i] = runners[s][i].turn_rate() / (*slowdowns[s])[static_cast<size_t>(candidates[i]->kernel)];
        rate[s][i].push_back(now[i]);
      }
      for (size_t i = 1; i < n; ++i)
        if (in[i]) ratio[s][i].push_back(now[i] / now[0]);
    }
    if (round + 1 == trial_rounds)
      for (size_t i = 1; i < n; ++i)
        for (size_t o = 0; o < n && in[i]; ++o)
          if (o != i && in[o]) in[i] = !hopeless_beside(rate, i, o);
  }
  // Each kernel's speed against the yardstick's on each kind of points, as
  // a share of the fastest there; the worse of the two shares decides, the
  // share on the picture's own points breaking a tie.
  std::vector<double> share[set_count];
  for (size_t s = 0; s < set_count; ++s) {
    share[s].resize(n);
    for (size_t i = 0; i < n; ++i) share[s][i] = i ? median(ratio[s][i]) : 1.0;
    double top = *std::max_element(share[s].begin(), share[s].end());
    for (double &x : share[s]) x /= top;
  }
  size_t chosen = 0;
  auto worse = [&](size_t i) { return std::min(share[0][i], share[1][i]); };
  for (size_t i = 0; i < n; ++i) {
    c.rate[static_cast<size_t>(candidates[i]->kernel)] = median(rate[0][i]);
    c.whole_set_rate[static_cast<size_t>(candidates[i]->kernel)] = median(rate[1][i]);
    // One that sat out is out of the running: its median is of two turns,
    // which one disturbed turn of the yardstick can carry.
    if (in[i] && (worse(i) > worse(chosen) || (worse(i) == worse(chosen) && share[0][i] > share[0][chosen])))
      chosen = i;
  }
  c.kernel = candidates[chosen]->kernel;
  c.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return c;
}

}  // namespace detail

Kernel choose(Kernel requested, const Plane &plane) {
  if (requested != Kernel::automatic && entry(requested).available()) return requested;
  std::lock_guard<std::mutex> hold(choice_lock);
  if (the_choice.why != Choice::Why::pending) return the_choice.kernel;
  if (Kernel k = forced(); k != Kernel::automatic) {
    the_choice.kernel = k;
    the_choice.why = Choice::Why::forced;
  } else if (plane.r() > 1) {
    std::array<double, kernel_slots> even;
    even.fill(1.0);
    the_choice = detail::measure(plane, even);
  } else {
    // No point makes a step: nothing to measure, and nothing to compute.
    return kernels().back().kernel;
  }
  return the_choice.kernel;
}

Kernel choose(Kernel requested, const Job &job) {
  if (requested != Kernel::automatic && entry(requested).available()) return requested;
  // The points' plane is worked out only for the measurement, once a run.
  if (Choice made = choice(); made.why != Choice::Why::pending) return made.kernel;
  return choose(requested, Plane(job));
}

Choice choice() {
  std::lock_guard<std::mutex> hold(choice_lock);
  return the_choice;
}

bool run(Lanes &lanes, const Plane &plane, Feed &feed, Kernel kernel) {
  ExactFloats exact;  // every kernel, on every thread, in the state it is exact in
  return entry(choose(kernel, plane)).run(lanes, plane, feed);
}

}  // namespace engine
