// All cores on the heavy views, paired with the ceiling of this host
// (independent one-thread engines, as many as threads, each on a picture of
// its own); a whole heavy Julia picture on all cores beside its time on one;
// how soon a stop ends all work on every view; how long a whole default
// picture takes with the workers parked before, and when the workers join it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "bench/parts.h"
#include "bench/sample.h"
#include "engine/stream/stream.h"

namespace bench {

namespace {

// The views long enough on all cores for their figure to be the engine's,
// not the cost of a picture's start and end.
bool heavy(const NamedView &v) {
  std::string n = v.name;
  return n == "inside" || n == "boundary" || n == "heavy_julia";
}

// A picture of seconds on one thread, whose orbits neither escape nor
// repeat: work enough that the share of the ceiling is the stream's alone.
const NamedView long_cauliflower{"cauliflower_32512", engine::Job::julia(0.25, 0.0, 32512)};

// The share of the ceiling is held to its target only on pictures of this
// much on one thread: below it, a process's fixed cost (its start, the
// workers' wake-ups) outweighs what the share measures, and the latency
// target holds the picture instead.
constexpr double share_from_ms = 100;
constexpr double share_target = 0.95;
// The latency target: one thread's time over the threads, and this much.
constexpr double latency_slack_ms = 0.3;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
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
  std::vector<double> alone_ms;  // one engine's whole picture, every pair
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
    paired_figures[v.name].alone_ms.push_back(alone * 1e3);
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

// A whole heavy Julia picture on all cores, from the stream's construction,
// each paired with the same picture on one thread just before it, so that
// both see the same load; medians of the pairs.
struct ShortPicture {
  std::vector<double> one_ms, all_ms;
};
std::map<std::string, ShortPicture> short_pictures;
// The first picture of the process, which also starts the workers.
double first_picture_ms = 0;

}  // namespace

void time_first_picture(int threads) {
  auto t0 = Clock::now();
  int64_t steps = stream_picture(default_view.job, threads);
  first_picture_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  benchmark::DoNotOptimize(steps);
}

namespace {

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

void short_picture(benchmark::State &state, const NamedView &v, int threads) {
  ShortPicture &f = short_pictures[v.name];
  for (auto _ : state) {
    auto t0 = Clock::now();
    int64_t one = stream_picture(v.job, 1);
    auto t1 = Clock::now();
    int64_t all = stream_picture(v.job, threads);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(one + all);
    f.one_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    f.all_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  state.counters["one_thread_ms"] = median(f.one_ms);
  state.counters["all_cores_ms"] = median(f.all_ms);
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

}  // namespace

void register_all_cores(int n) {
  std::string threads = std::to_string(n);
  benchmark::RegisterBenchmark((std::string(long_cauliflower.name) + "/stream_and_independent_" + threads + "_engines").c_str(),
                               paired, long_cauliflower, n)
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (const NamedView &v : views) {
    std::string name = v.name;
    if (heavy(v))
      benchmark::RegisterBenchmark((name + "/stream_and_independent_" + threads + "_engines").c_str(), paired, v, n)
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    if (name == "heavy_julia")
      benchmark::RegisterBenchmark(("latency/" + name + "_1_and_" + threads + "_threads").c_str(), short_picture, v, n)
          ->Iterations(40)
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
              "one-thread engines for as long, each on a picture of its own (the ceiling); shares of n x one engine;\n"
              "the share of the ceiling held to %.2f on pictures of %.0f ms and more on one thread (median)\n",
              n, share_target, share_from_ms);
  std::printf("%-18s %9s %10s %10s %18s %8s %s\n", "view", "1 thr ms", "stream N", "ceiling", "stream / ceiling",
              "target", "  (each repetition)");
  auto row = [&](const NamedView &v) {
    auto it = paired_figures.find(v.name);
    if (it == paired_figures.end()) return;
    const Paired &p = it->second;
    double alone = n * p.one, share = p.ceiling > 0 ? p.stream / p.ceiling : 0.0;
    double one_ms = median(p.alone_ms);
    std::printf("%-18s %9.1f %10.2f %10.2f %18.2f ", v.name, one_ms, alone > 0 ? p.stream / alone : 0.0,
                alone > 0 ? p.ceiling / alone : 0.0, share);
    if (one_ms >= share_from_ms)
      std::printf("%4.2f %-3s ", share_target, share >= share_target ? "met" : "NOT");
    else
      std::printf("%8s ", "(short)");
    for (double r : p.ratios) std::printf(" %.2f", r);
    std::printf("\n");
  };
  for (const NamedView &v : views) row(v);
  row(long_cauliflower);
  for (auto &[view, f] : short_pictures) {
    double one = median(f.one_ms), all = median(f.all_ms), target = one / n + latency_slack_ms;
    std::printf("A whole %s picture on %d threads: %.2f ms (median of %zu), target %.2f ms (%.2f ms on one thread "
                "/ %d + %.1f ms): %s\n",
                view.c_str(), n, all, f.all_ms.size(), target, one, n, latency_slack_ms,
                all <= target ? "met" : "NOT met");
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

}  // namespace bench
