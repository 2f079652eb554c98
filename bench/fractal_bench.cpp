// Speed of the escape-time engine against the straightforward loop, for a few
// named views, and the cost of what the program's thread does per point.
//
//   fractal_bench                      all of it, with its summaries
//   fractal_bench --benchmark_filter=inside
//
// Speed is the time for a set of points against the straightforward loop's
// time on the same points: the kernels skip steps the loop makes, so their
// steps no longer compare. Rates, where given, count the straightforward
// steps (an escape at step i is i steps, a point that never escapes r - 1).
//  - Every kernel, forced, on one core and the same sample of rows as the
//    loop: the kernels side by side.
//  - Whole pictures on one thread, each kernel forced and the picture's own
//    choice, picture by picture in turn: the choice beside the fastest
//    forced kernel, and the share of the picture each kernel took.
//  - All cores on the heavy views, paired with the ceiling of this host
//    (independent one-thread engines, as many as threads, each on a picture
//    of its own); how soon a stop ends all work on every view; how long a
//    whole default picture takes with the workers parked before.
// Run from the build's bin folder or anywhere: the driver file is looked for
// beside the executable.
#include <benchmark/benchmark.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/sample.h"
#include "engine/choice/choice.h"
#include "engine/hooks.h"
#include "engine/kernels/entries.h"
#include "engine/kernels/kernel.h"
#include "engine/kernels/lanes.h"
#include "engine/stream/stream.h"
#include "platform/xmath.h"
#include "platform/console.h"
#include "platform/console/core.h"
#include "platform/graphics.h"

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;


// The views long enough on all cores for their figure to be the engine's,
// not the cost of a picture's start and end.
bool heavy(const NamedView &v) {
  std::string n = v.name;
  return n == "inside" || n == "boundary" || n == "heavy_julia";
}

// Every tenth row, spread over the picture.
// The loop as the programs first wrote it.
int16_t plain_point(const engine::Job &job, int k) {
  int16_t y = static_cast<int16_t>(k / 600), x = static_cast<int16_t>(k % 600);
  double m, n, a, b, an;
  if (job.kind == engine::Kind::mandelbrot) {
    m = ((long double)x * job.sz) / 600.0L + job.x0;
    n = ((long double)y * -job.sz) / 600.0L + job.y0;
    a = b = 0;
  } else {
    double dx = x, dy = y;
    m = job.m, n = job.n;
    a = (long double)dx / 150.0L - 2.0L;
    b = 2.0L - (long double)dy / 150.0L;
  }
  for (int16_t i = 1; i < job.r; i++) {
    an = ((long double)a * a - (long double)b * b) + m;
    b = ((2.0L * a) * b) + n;
    a = an;
    double s = (long double)a * a + (long double)b * b;
    if (plat::sqrt(s) > 2.0) return i;
  }
  return 0;
}

// The best figure of each variant, by view, for the summaries (the best of
// --benchmark_repetitions, when given): the shortest time for its points,
// and the straightforward steps of those points.
struct Figure {
  double seconds = 0;
  int64_t steps = 0;
  double rate() const { return seconds > 0 ? static_cast<double>(steps) / seconds : 0.0; }
};
std::map<std::string, std::map<std::string, Figure>> best;

// Speed against the loop on the same points: the loop's time over this one's.
double times_plain(const std::string &view, const std::string &variant) {
  auto &r = best[view];
  if (!r.count(variant) || !r.count("plain") || r[variant].seconds <= 0) return 0.0;
  return r["plain"].seconds / r[variant].seconds;
}

template <typename Body>
void measure(benchmark::State &state, const std::string &view, const std::string &variant, Body body) {
  int64_t steps = 0;
  double shortest = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    int64_t s = body();
    double took = std::chrono::duration<double>(Clock::now() - t0).count();
    steps += s;
    if (shortest == 0 || took < shortest) shortest = took;
    state.counters["straightforward_steps"] = static_cast<double>(s);
  }
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
  // The best of the repetitions: other load on the machine only slows a run.
  Figure &f = best[view][variant];
  if (f.seconds == 0 || shortest < f.seconds) f = {shortest, steps / std::max<int64_t>(state.iterations(), 1)};
}

void plain(benchmark::State &state, const NamedView &v) {
  static const std::vector<int> ks = sample_points();
  measure(state, v.name, "plain", [&] {
    int64_t steps = 0;
    for (int k : ks) steps += steps_of(plain_point(v.job, k), v.job.r);
    return steps;
  });
}

// The sample through one kernel's lanes on this thread.
int64_t sample_through(const NamedView &v, bool (*run)(engine::Lanes &, const engine::Plane &, engine::Feed &)) {
  static const std::vector<int> ks = sample_points();
  return bench::sample_through(v, ks, run);
}

// Every exact kernel, forced, on the sample, beside the plain loop.
void kernel_row(benchmark::State &state, const NamedView &v, const engine::KernelEntry *e) {
  measure(state, v.name, std::string("kernel:") + e->name, [&] { return sample_through(v, e->run); });
}

void register_kernel_rows(const NamedView &v) {
  for (const engine::KernelEntry &e : engine::kernels())
    if (e.available())
      benchmark::RegisterBenchmark((std::string(v.name) + "/kernel_" + e.name).c_str(), kernel_row, v, &e)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
}

// The portable kernel as a processor without an x87 runs it: the steps it
// cannot settle redone in the software double-extended type.
void portable_software_row(benchmark::State &state, const NamedView &v) {
  measure(state, v.name, "portable_software", [&] { return sample_through(v, engine::detail::run_portable_software); });
}

void portable_software_summary() {
  if (!engine::portable_available()) return;
  std::printf("\nThe portable kernel with the software redo, one core, x plain on the same points\n");
  std::printf("%-12s %10s %10s\n", "view", "portable", "x plain");
  for (const NamedView &v : views) {
    double x = times_plain(v.name, "portable_software");
    if (x > 0) std::printf("%-12s %10.1f %10.2f\n", v.name, best[v.name]["portable_software"].rate() / 1e6, x);
  }
}

std::vector<const engine::KernelEntry *> available_kernels() {
  std::vector<const engine::KernelEntry *> ks;
  for (const engine::KernelEntry &e : engine::kernels())
    if (e.available()) ks.push_back(&e);
  return ks;
}

void kernel_summary() {
  std::printf("\nOne core, every kernel forced, on the same sample of rows as the straightforward loop: x plain\n");
  std::printf("%-12s %12s", "view", "plain Msteps/s");
  for (const engine::KernelEntry *e : available_kernels()) std::printf(" %9s", e->name);
  std::printf(" %9s\n", "fastest");
  for (const NamedView &v : views) {
    if (!best[v.name].count("plain")) continue;
    std::printf("%-12s %12.1f", v.name, best[v.name]["plain"].rate() / 1e6);
    double top = 0;
    const char *fastest = "";
    for (const engine::KernelEntry *e : available_kernels()) {
      double x = times_plain(v.name, std::string("kernel:") + e->name);
      if (x > top) top = x, fastest = e->name;
      std::printf(" %9.2f", x);
    }
    std::printf(" %9s\n", fastest);
  }
}

// The time-stamp counter's ticks per second, for the choice's own figures.
double tick_rate() {
#if defined(__x86_64__)
  auto t0 = Clock::now();
  uint64_t c0 = __rdtsc();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint64_t c1 = __rdtsc();
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return static_cast<double>(c1 - c0) / seconds;
#else
  return 1e9;
#endif
}

// A whole picture read in order on `threads` threads, with `kernel` (or the
// picture's own choice); its straightforward steps, and what each kernel
// took of it.
int64_t stream_picture(const engine::Job &job, int threads, engine::Kernel kernel = engine::Kernel::automatic,
                       engine::Tallies *tallies = nullptr) {
  engine::Stream s(job, threads, kernel);
  int64_t steps = 0;
  for (int k = 0; k < engine::points_per_picture; ++k) steps += steps_of(s.next(), job.r);
  if (tallies) *tallies = s.tallies();
  return steps;
}

// Whole pictures on one thread: every kernel forced and the picture's own
// choice, one picture each in turn, round after round, so that all see the
// same load; the shortest time of each. Rounds go on until each variant has
// had `rounds` pictures or, on the slow views, `budget` seconds have passed:
// pictures of tens of milliseconds need many rounds for the shortest to be
// one the host did not disturb.
struct PictureFigures {
  std::vector<double> forced;  // by available kernel
  double chosen = 0;
  int64_t steps = 0;
  engine::Tallies tallies{};  // of the chosen picture with the shortest time
};
std::map<std::string, PictureFigures> pictures;

void time_pictures(const NamedView &v) {
  constexpr int rounds = 15;
  constexpr double budget = 20;
  auto ks = available_kernels();
  PictureFigures f;
  f.forced.assign(ks.size(), 0.0);
  auto start = Clock::now();
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i <= ks.size(); ++i) {
      bool own = i == ks.size();
      engine::Tallies t;
      auto t0 = Clock::now();
      f.steps = stream_picture(v.job, 1, own ? engine::Kernel::automatic : ks[i]->kernel, own ? &t : nullptr);
      double took = std::chrono::duration<double>(Clock::now() - t0).count();
      double &slot = own ? f.chosen : f.forced[i];
      if (slot == 0 || took < slot) {
        slot = took;
        if (own) f.tallies = t;
      }
    }
    if (round >= 1 && std::chrono::duration<double>(Clock::now() - start).count() > budget) break;
  }
  pictures[v.name] = f;
}

void pictures_summary() {
  if (pictures.empty()) return;
  const double per_second = tick_rate();
  auto ks = available_kernels();
  std::printf("\nWhole pictures on one thread: each kernel forced and the picture's own choice, ms (shortest of the rounds)\n");
  std::printf("%-12s", "view");
  for (const engine::KernelEntry *e : ks) std::printf(" %9s", e->name);
  std::printf(" %9s %15s %14s\n", "chosen", "chosen/fastest", "x plain (est.)");
  for (const NamedView &v : views) {
    auto it = pictures.find(v.name);
    if (it == pictures.end()) continue;
    const PictureFigures &f = it->second;
    std::printf("%-12s", v.name);
    double fastest = 0;
    for (double t : f.forced) {
      std::printf(" %9.2f", t * 1e3);
      if (fastest == 0 || t < fastest) fastest = t;
    }
    // The loop's time for the whole picture, from its rate on the sample:
    // its steps are one long chain, as fast on every point.
    double plain_rate = best[v.name].count("plain") ? best[v.name]["plain"].rate() : 0.0;
    double plain_seconds = plain_rate > 0 ? static_cast<double>(f.steps) / plain_rate : 0.0;
    std::printf(" %9.2f %15.3f %14.2f\n", f.chosen * 1e3, f.chosen > 0 ? fastest / f.chosen : 0.0,
                f.chosen > 0 ? plain_seconds / f.chosen : 0.0);
  }
  std::printf("\nThe choice's own figures on those pictures: each kernel's share of the straightforward steps, and its rate "
              "(millions of straightforward steps per second in its turns)\n%-12s", "view");
  for (const engine::KernelEntry *e : ks) std::printf(" %9s %9s", e->name, "rate");
  std::printf("\n");
  for (const NamedView &v : views) {
    auto it = pictures.find(v.name);
    if (it == pictures.end()) continue;
    const engine::Tallies &t = it->second.tallies;
    int64_t all = 0;
    for (const engine::KernelTally &k : t) all += k.steps;
    std::printf("%-12s", v.name);
    for (const engine::KernelEntry *e : ks) {
      const engine::KernelTally &k = t[static_cast<size_t>(e->kernel)];
      double rate = k.ticks ? static_cast<double>(k.steps) / (static_cast<double>(k.ticks) / per_second) : 0.0;
      std::printf(" %8.1f%% %9.1f", all ? 100.0 * static_cast<double>(k.steps) / static_cast<double>(all) : 0.0,
                  rate / 1e6);
    }
    std::printf("\n");
  }
}

// All cores, and what this host allows them: as many independent one-thread
// engines as the stream has threads, each reading pictures of its own (the
// same view) with nothing shared between them. What they reach of n times
// one engine alone is the ceiling for the stream's own N/(n x 1): it counts
// other guests on the same cores, processors slower than their neighbours,
// and a memory system shared by all, none of which the stream can help.
// Each engine reads whole pictures until it has run for the time given,
// and its rate is its own pictures' steps over its own time, so that one
// engine the system holds back lowers only its own share. Whole pictures:
// a picture's parts differ in their straightforward steps per second by
// thousands of times (the rows inside the set are settled early on a
// cycle), and the part of a picture an engine had reached when a clock ran
// out would weigh its rate by which part that was.
double independent_rate(const NamedView &v, int threads, double seconds) {
  std::vector<double> rates(static_cast<size_t>(threads));
  std::vector<std::thread> engines;
  for (int t = 0; t < threads; ++t)
    engines.emplace_back([&, t] {
      int64_t sum = 0;
      double spent = 0;
      auto t0 = Clock::now();
      do {
        engine::Stream s(v.job, 1);
        for (int k = 0; k < engine::points_per_picture; ++k) sum += steps_of(s.next(), v.job.r);
        spent = std::chrono::duration<double>(Clock::now() - t0).count();
      } while (spent < seconds);
      rates[static_cast<size_t>(t)] = static_cast<double>(sum) / spent;
    });
  for (std::thread &e : engines) e.join();
  double total = 0;
  for (double r : rates) total += r;
  return total;
}

// One engine's whole picture, then the stream's pictures and the
// independent engines' for as long, one after the other in every iteration,
// so that all see the same load on a shared machine; the last two's ratio is
// the stream's share of the ceiling.
struct Paired {
  double stream = 0, ceiling = 0, one = 0;  // rates: all threads, the ceiling, one thread
  std::vector<double> ratios;
};
std::map<std::string, Paired> paired_figures;

void paired(benchmark::State &state, const NamedView &v, int threads) {
  double stream_sum = 0, independent_sum = 0, one_sum = 0;
  int pairs = 0;
  for (auto _ : state) {
    // One engine alone on a whole picture. Then the stream's whole pictures
    // one after another, and the independent engines' whole pictures, each
    // for as long as that took and a fifth of a second at least: a picture
    // of two milliseconds is one moment of a shared host, a processor held
    // up for a moment holding it up by half.
    auto t0 = Clock::now();
    int64_t one = stream_picture(v.job, 1);
    double alone = std::chrono::duration<double>(Clock::now() - t0).count();
    one_sum += static_cast<double>(one) / alone;
    const double span = std::max(alone, 0.2);
    t0 = Clock::now();
    int64_t steps = 0;
    double spent = 0;
    do {
      steps += stream_picture(v.job, threads);
      spent = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (spent < span);
    stream_sum += static_cast<double>(steps) / spent;
    independent_sum += independent_rate(v, threads, span);
    ++pairs;
  }
  double sn = stream_sum / pairs, in = independent_sum / pairs;
  Paired &p = paired_figures[v.name];
  p.ratios.push_back(sn / in);
  // The pair with the best ceiling of the repetitions: the least disturbed.
  if (in > p.ceiling) {
    p.ceiling = in;
    p.stream = sn;
    p.one = one_sum / pairs;
  }
  state.counters["stream_steps/s"] = sn;
  state.counters["independent_steps/s"] = in;
  state.counters["stream/independent"] = sn / in;
}

// What the program's thread does for every point besides waiting for it.
void putpixel_kbhit(benchmark::State &state) {
  int16_t colour = 0;
  int64_t points = 0;
  for (auto _ : state) {
    for (int16_t y = 0; y < 600; y++)
      for (int16_t x = 0; x < 600; x++) {
        putpixel(static_cast<int16_t>(x + 1), static_cast<int16_t>(y + 1), colour++);
        benchmark::DoNotOptimize(kbhit());
      }
    points += 360000;
  }
  state.counters["ns/point"] = benchmark::Counter(
      static_cast<double>(points), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// How soon a stop ends all work: a picture read as fast as a draw loop reads
// it, stopped at a random point, timed from the call of stop() to its return,
// once no worker is in the picture any more; and how many runs were claimed
// from the stop on (a claim in flight per worker at most).
struct StopFigures {
  double worst_ms = 0, mean_ms = 0;
  double claims_after = 0;  // runs, the most of any trial
  int trials = 0, over_1ms = 0;
};
std::map<std::string, StopFigures> stops;

void stop_latency(benchmark::State &state, const NamedView &v, int threads) {
  std::mt19937 rng(7);
  StopFigures f;
  double total = 0;
  int trials = 0;
  for (auto _ : state) {
    int stop_at = std::uniform_int_distribution<int>(engine::points_per_picture / 10,
                                                     engine::points_per_picture / 2)(rng);
    engine::Stream s(v.job, threads);
    int64_t sum = 0;
    for (int k = 0; k < stop_at; ++k) sum += s.next();
    benchmark::DoNotOptimize(sum);
    auto t0 = Clock::now();
    s.stop();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    f.claims_after = std::max(f.claims_after, static_cast<double>(s.claimed_runs() - s.claimed_at_stop()));
    f.worst_ms = std::max(f.worst_ms, ms);
    f.over_1ms += ms > 1.0;
    total += ms;
    ++trials;
  }
  f.mean_ms = total / trials;
  f.trials = trials;
  // The least disturbed of the repetitions, as for the rates.
  auto known = stops.find(v.name);
  if (known == stops.end() || f.mean_ms < known->second.mean_ms) stops[v.name] = f;
  state.counters["worst_ms"] = f.worst_ms;
  state.counters["mean_ms"] = f.mean_ms;
  state.counters["claims_after"] = f.claims_after;
}

// A whole default picture on all cores, from the stream's construction (what
// draw does first) to its last point, with the workers parked from the last
// picture as they are in a running program.
struct Latency {
  double worst_ms = 0, mean_ms = 0;
};
Latency default_latency;
// The first picture of the process, which also starts the workers.
double first_picture_ms = 0;

void time_first_picture(int threads) {
  auto t0 = Clock::now();
  int64_t steps = stream_picture(default_view.job, threads);
  first_picture_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  benchmark::DoNotOptimize(steps);
}

void picture_latency(benchmark::State &state, const NamedView &v, int threads) {
  double total = 0;
  int trials = 0;
  Latency l;
  for (auto _ : state) {
    auto t0 = Clock::now();
    engine::Stream s(v.job, threads);
    int64_t sum = 0;
    for (int k = 0; k < engine::points_per_picture; ++k) sum += s.next();
    benchmark::DoNotOptimize(sum);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    l.worst_ms = std::max(l.worst_ms, ms);
    total += ms;
    ++trials;
  }
  l.mean_ms = total / trials;
  if (default_latency.mean_ms == 0 || l.mean_ms < default_latency.mean_ms) default_latency = l;
  state.counters["worst_ms"] = l.worst_ms;
  state.counters["mean_ms"] = l.mean_ms;
}

// When the workers join a picture: each wakes from its sleep between
// pictures (the program's thread wakes a quarter of them, each worker up to
// three more), and until it has joined its processor does nothing for the
// picture. Timed from the stream's construction, the first thing draw does.
struct Joins {
  double mean_us = 0, last_us = 0, picture_us = 0;
};
std::map<std::string, Joins> joins;
// As many as a picture takes workers (the pool's limit).
constexpr int most_workers = 64;
std::atomic<int64_t> joined_at[most_workers];
std::atomic<int> joined{0};

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void note_join() {
  int i = joined.fetch_add(1, std::memory_order_relaxed);
  if (i < most_workers) joined_at[i].store(now_ns(), std::memory_order_relaxed);
}

void worker_joins(benchmark::State &state, const NamedView &v, int threads) {
  double mean = 0, last = 0, picture = 0;
  int count = 0;
  engine::detail::worker_joined = note_join;
  for (auto _ : state) {
    joined.store(0, std::memory_order_relaxed);
    const int64_t t0 = now_ns();
    int64_t sum = 0;
    int workers = 0;
    {
      engine::Stream s(v.job, threads);
      workers = s.workers();
      for (int k = 0; k < engine::points_per_picture; ++k) sum += s.next();
    }
    picture += static_cast<double>(now_ns() - t0) / 1e3;
    benchmark::DoNotOptimize(sum);
    int n = std::min({joined.load(std::memory_order_relaxed), workers, most_workers});
    double total = 0, latest = 0;
    for (int i = 0; i < n; ++i) {
      double us = static_cast<double>(joined_at[i].load(std::memory_order_relaxed) - t0) / 1e3;
      total += us;
      latest = std::max(latest, us);
    }
    if (n > 0) mean += total / n;
    last += latest;
    ++count;
  }
  engine::detail::worker_joined = nullptr;
  Joins j{mean / count, last / count, picture / count};
  auto known = joins.find(v.name);
  if (known == joins.end() || j.picture_us < known->second.picture_us) joins[v.name] = j;
  state.counters["mean_join_us"] = j.mean_us;
  state.counters["last_join_us"] = j.last_us;
  state.counters["picture_us"] = j.picture_us;
}

void register_all_cores(int n) {
  std::string threads = std::to_string(n);
  for (const NamedView &v : views) {
    std::string name = v.name;
    if (heavy(v))
      benchmark::RegisterBenchmark((name + "/stream_and_independent_" + threads + "_engines").c_str(), paired, v, n)
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    if (name == "heavy_julia")
      benchmark::RegisterBenchmark(("joins/" + name + "_" + threads + "_threads").c_str(), worker_joins, v, n)
          ->Iterations(200)
          ->UseRealTime();
    // The stop on every view, cheap ones and the boundary view among them.
    benchmark::RegisterBenchmark(("stop/" + name + "_" + threads + "_threads").c_str(), stop_latency, v, n)
          ->Iterations(50)
          ->UseRealTime();
    if (name == "default")
      benchmark::RegisterBenchmark(("latency/" + name + "_" + threads + "_threads").c_str(), picture_latency, v, n)
          ->Iterations(200)
          ->UseRealTime();
  }
}

void all_cores_summary() {
  int n = engine::thread_count();
  std::printf("\nAll cores on the heavy views (%d threads): whole pictures, each paired with as many independent\n"
              "one-thread engines for as long, each on a picture of its own (the ceiling); shares of n x one engine\n",
              n);
  std::printf("%-12s %10s %10s %18s %s\n", "view", "stream N", "ceiling", "stream / ceiling", "  (each repetition)");
  for (const NamedView &v : views) {
    auto it = paired_figures.find(v.name);
    if (it == paired_figures.end()) continue;
    const Paired &p = it->second;
    double alone = n * p.one;
    std::printf("%-12s %10.2f %10.2f %18.2f   ", v.name, alone > 0 ? p.stream / alone : 0.0,
                alone > 0 ? p.ceiling / alone : 0.0, p.ceiling > 0 ? p.stream / p.ceiling : 0.0);
    for (double r : p.ratios) std::printf(" %.2f", r);
    std::printf("\n");
  }
  if (first_picture_ms > 0)
    std::printf("The process's first default picture, workers started with it: %.2f ms\n", first_picture_ms);
  for (auto &[view, j] : joins)
    std::printf("Workers joining a picture of the %s view: %.0f us after the stream's construction on average, "
                "the last at %.0f us, of pictures of %.0f us on average\n",
                view.c_str(), j.mean_us, j.last_us, j.picture_us);
  if (default_latency.mean_ms > 0)
    std::printf("A whole default picture, workers parked before: %.2f ms mean, %.2f ms worst\n",
                default_latency.mean_ms, default_latency.worst_ms);
  for (auto &[view, f] : stops)
    std::printf("A stop on the %s view: all work ended %.3f ms mean, %.3f ms worst after stop() "
                "(%d of %d over 1 ms); at most %.0f runs claimed after it\n",
                view.c_str(), f.mean_ms, f.worst_ms, f.over_1ms, f.trials, f.claims_after);
}

int key_pipe[2] = {-1, -1};

// A key arrives at a random moment during a picture of the boundary view;
// measured from its arrival to the point at which the stream is cancelled.
void key_stop(benchmark::State &state, int threads) {
  const engine::Job &job = views[3].job;
  std::mt19937 rng(42);
  double worst = 0, total = 0;
  int trials = 0;
  for (auto _ : state) {
    // Within the picture's first tenth of a second: on all cores the whole
    // picture takes little more.
    int delay_ms = std::uniform_int_distribution<int>(5, 60)(rng);
    Clock::time_point sent;
    engine::Stream s(job, threads);
    std::thread key([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      sent = Clock::now();
      if (write(key_pipe[1], "k", 1) != 1) std::abort();
    });
    bool stopped = false;
    for (int k = 0; k < engine::points_per_picture && !stopped; ++k) {
      int16_t i = s.next();
      putpixel(static_cast<int16_t>(k % 600 + 1), static_cast<int16_t>(k / 600 + 1), i);
      if (kbhit()) {
        getch();
        s.stop();
        stopped = true;
      }
    }
    auto cancelled = Clock::now();
    key.join();
    if (!stopped) {
      // The picture was done before the key: not a stop; take the key away.
      getch();
      state.SkipWithError("picture finished before the key");
      return;
    }
    double ms = std::chrono::duration<double, std::milli>(cancelled - sent).count();
    worst = std::max(worst, ms);
    total += ms;
    ++trials;
  }
  state.counters["worst_ms"] = worst;
  state.counters["mean_ms"] = total / trials;
}

int16_t detect() { return 3; }

std::string exe_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

bool open_graphics() {
  setenv("SVGA_DISPLAY", "none", 1);
  if (pipe(key_pipe) != 0) return false;
  plat::con::open(key_pipe[0], STDERR_FILENO);
  installuserdriver("Svga256", detect);
  int16_t driver = 0, mode = 0;
  std::string dir = exe_dir();
  initgraph(&driver, &mode, dir.c_str());
  if (driver < 0) {
    std::fprintf(stderr, "graphics did not start (%s): the driver file must lie in %s\n",
                 graphmessage(graphstatus()), dir.c_str());
    return false;
  }
  return true;
}

// The whole pictures of the one-thread table for the views the filter
// names as VIEW/pictures_1_thread.
void run_pictures() {
  std::string filter = benchmark::GetBenchmarkFilter();
  bool all = filter.empty() || filter == "." || filter == "all";
  std::regex pattern(all ? "." : filter);
  for (const NamedView &v : views)
    if (std::regex_search(std::string(v.name) + "/pictures_1_thread", pattern)) time_pictures(v);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  int n = engine::thread_count();
  time_first_picture(n);
  for (const NamedView &v : views) {
    std::string name = v.name;
    benchmark::RegisterBenchmark((name + "/plain").c_str(), plain, v)->Unit(benchmark::kMillisecond)->UseRealTime();
    register_kernel_rows(v);
    if (engine::portable_available())
      benchmark::RegisterBenchmark((name + "/portable_software").c_str(), portable_software_row, v)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  register_all_cores(n);
  bool graphics = open_graphics();
  if (graphics) {
    benchmark::RegisterBenchmark("headless/putpixel_kbhit", putpixel_kbhit)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("key_stop/boundary_1_thread", key_stop, 1)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark(("key_stop/boundary_" + std::to_string(n) + "_threads").c_str(), key_stop, n)
        ->Iterations(5)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  run_pictures();
  benchmark::Shutdown();
  if (graphics) closegraph();
  kernel_summary();
  pictures_summary();
  all_cores_summary();
  portable_software_summary();
  return 0;
}
