// The table of kernels and the run's choice among them, by measurement: which
// kernel is fastest depends on the processor in ways its flags do not tell
// (the vector step leads on one generation of a family, the x87 kernel on
// the one before), so each is timed on the first picture's own points.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/lanes.h"

namespace engine {

namespace {

bool always() { return true; }

// Fastest first where known: the first one calibrates the measurement.
const KernelEntry table[] = {
    {Kernel::vector, "vector", simd_available, detail::run_simd},
    {Kernel::x87, "x87", detail::x87_available, detail::run_x87},
    {Kernel::lanes, "lanes", always, detail::run_lanes},
};
static_assert(std::size(table) < kernel_slots);

using Clock = std::chrono::steady_clock;

// How long the calibrating kernel runs to size the slice: the more points
// the slice holds, the more its mix of costs is the picture's. Every kernel
// is then timed on the slice in turn, twice round, its better time counting
// (a shared machine only ever slows a run down); a kernel at more than half
// as slow again as the best in the first round sits out the second.
constexpr auto calibration = std::chrono::microseconds(600);
constexpr int rounds = 2;
constexpr double hopeless = 1.5;

// Points spread over the whole picture, in an order that visits every part
// of it early: a step coprime to the picture's 2^6 3^2 5^4 points.
constexpr int spread_step = 142591;
int spread(int i) { return static_cast<int>((static_cast<int64_t>(i) * spread_step) % points_per_picture); }

// Hands out the slice's points; while calibrating, only until the deadline.
struct SliceFeed final : Feed {
  const std::vector<int> *ks = nullptr;  // the slice, or none while calibrating
  int taken = 0;
  Clock::time_point deadline{};
  int16_t r = 0;
  int64_t steps = 0;  // the same from every kernel: their results are
  int take() override {
    if (ks) return taken < static_cast<int>(ks->size()) ? (*ks)[taken++] : -1;
    if (taken >= points_per_picture || Clock::now() >= deadline) return -1;
    return spread(taken++);
  }
  void put(int, int16_t out) override { steps += out ? out : r - 1; }
};

double run_slice(const KernelEntry &e, const Plane &plane, SliceFeed &feed) {
  Lanes lanes;
  clear(lanes);
  auto t0 = Clock::now();
  while (e.run(lanes, plane, feed)) {
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

Kernel forced() {
  const char *name = std::getenv(kernel_variable);
  Kernel k = name ? kernel_named(name) : Kernel::automatic;
  return k != Kernel::automatic && entry(k).available() ? k : Kernel::automatic;
}

std::mutex choice_lock;
Choice the_choice;

}  // namespace

std::span<const KernelEntry> kernels() { return table; }

const KernelEntry &entry(Kernel k) {
  for (const KernelEntry &e : table)
    if (e.kernel == k) return e;
  return table[std::size(table) - 1];
}

Kernel kernel_named(std::string_view name) {
  for (const KernelEntry &e : table)
    if (name == e.name) return e.kernel;
  return Kernel::automatic;
}

namespace detail {

Choice measure(const Plane &plane, const std::array<double, kernel_slots> &slowdown) {
  const auto start = Clock::now();
  Choice c;
  c.why = Choice::Why::measured;
  std::vector<const KernelEntry *> candidates;
  for (const KernelEntry &e : table)
    if (e.available()) candidates.push_back(&e);
  // The slice: what the first kernel does in the calibration time.
  SliceFeed calibrate;
  calibrate.r = plane.r();
  calibrate.deadline = Clock::now() + calibration;
  run_slice(*candidates.front(), plane, calibrate);
  std::vector<int> ks;
  for (int i = 0; i < calibrate.taken; ++i) ks.push_back(spread(i));
  std::vector<double> best(candidates.size(), 1e300);
  double steps = 0;
  for (int round = 0; round < rounds; ++round) {
    double lead = *std::min_element(best.begin(), best.end());
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (best[i] > hopeless * lead) continue;
      SliceFeed feed;
      feed.ks = &ks;
      feed.r = plane.r();
      double t = run_slice(*candidates[i], plane, feed) * slowdown[static_cast<size_t>(candidates[i]->kernel)];
      best[i] = std::min(best[i], t);
      steps = feed.steps;
    }
  }
  size_t fastest = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    c.rate[static_cast<size_t>(candidates[i]->kernel)] = std::max(steps, 1.0) / std::max(best[i], 1e-9);
    if (best[i] < best[fastest]) fastest = i;
  }
  c.kernel = candidates[fastest]->kernel;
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
    return table[std::size(table) - 1].kernel;
  }
  return the_choice.kernel;
}

Kernel choose(Kernel requested, const Job &job) {
  if (requested != Kernel::automatic && entry(requested).available()) return requested;
  return choose(requested, Plane(job));
}

Choice choice() {
  std::lock_guard<std::mutex> hold(choice_lock);
  return the_choice;
}

bool run(Lanes &lanes, const Plane &plane, Feed &feed, Kernel kernel) {
  return entry(choose(kernel, plane)).run(lanes, plane, feed);
}

}  // namespace engine
