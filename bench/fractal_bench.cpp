// Speed of the escape-time engine against the straightforward loop, for a few
// named views, and the cost of what the program's thread does per point.
//
//   fractal_bench                      all of it, with a summary of ratios
//   fractal_bench --benchmark_filter=inside
//
// Steps per second count the steps the points make (an escape at step i is i
// steps, a point that never escapes r - 1). The straightforward loop and the
// engine on one thread run on the same sample of rows, so their ratio is
// exact; the stream runs whole pictures on one thread and on all threads.
// On the heavy views the stream on all threads is paired with the ceiling of
// this host (independent one-thread engines, as many as threads); a second
// summary gives both, how soon a stop ends all work on every view, and how
// long a whole default picture takes with the workers parked before.
// Run from the build's bin folder or anywhere: the driver file is looked for
// beside the executable.
#include <benchmark/benchmark.h>
#include <unistd.h>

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
#include <string>
#include <thread>
#include <vector>

#include "engine/lanes.h"
#include "engine/stream.h"
#include "platform/xmath.h"
#include "platform/console.h"
#include "platform/console/core.h"
#include "platform/graphics.h"

namespace {

using Clock = std::chrono::steady_clock;

struct NamedView {
  const char *name;
  engine::Job job;
};

const NamedView views[] = {
    {"inside", engine::Job::mandelbrot(-0.5, 0.25, 0.5, 4096)},
    {"default", engine::Job::mandelbrot(-2.0, 2.0, 4.0, 256)},
    {"seahorse", engine::Job::mandelbrot(-0.7454, 0.113, 8e-4, 4096)},
    {"boundary", engine::Job::mandelbrot(-0.8, 0.2, 0.1, 32512)},
    {"julia", engine::Job::julia(-0.8, 0.156, 512)},
};

// Every tenth row, spread over the picture.
std::vector<int> sample_points() {
  std::vector<int> ks;
  for (int y = 5; y < engine::side; y += 10)
    for (int x = 0; x < engine::side; ++x) ks.push_back(y * engine::side + x);
  return ks;
}

int64_t steps_of(int16_t result, int16_t r) { return result ? result : (r > 1 ? r - 1 : 0); }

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

struct SampleFeed final : engine::Feed {
  const std::vector<int> &ks;
  size_t at = 0;
  int64_t steps = 0;
  int16_t r;
  SampleFeed(const std::vector<int> &k, int16_t rr) : ks(k), r(rr) {}
  int take() override { return at < ks.size() ? ks[at++] : -1; }
  void put(int, int16_t result) override { steps += steps_of(result, r); }
};

// Steps per second of each variant, by view, for the summary (the best of
// --benchmark_repetitions, when given).
std::map<std::string, std::map<std::string, double>> rates;

template <typename Body>
void measure(benchmark::State &state, const std::string &view, const std::string &variant, Body body) {
  int64_t steps = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    steps += body();
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
  // The best of the repetitions: other load on the machine only slows a run.
  double &best = rates[view][variant];
  best = std::max(best, static_cast<double>(steps) / seconds);
}

void plain(benchmark::State &state, const NamedView &v) {
  static const std::vector<int> ks = sample_points();
  measure(state, v.name, "plain", [&] {
    int64_t steps = 0;
    for (int k : ks) steps += steps_of(plain_point(v.job, k), v.job.r);
    return steps;
  });
}

void lanes(benchmark::State &state, const NamedView &v, engine::Kernel kernel) {
  static const std::vector<int> ks = sample_points();
  measure(state, v.name, kernel == engine::Kernel::lanes ? "x87" : "engine1", [&] {
    SampleFeed feed(ks, v.job.r);
    engine::Plane plane(v.job);
    engine::Lanes l;
    engine::clear(l);
    while (engine::run(l, plane, feed, kernel)) {
    }
    return feed.steps;
  });
}

// Every exact kernel, forced, on the sample, beside the plain loop; and the
// kernel the run's measurement chose.
void kernel_row(benchmark::State &state, const NamedView &v, const engine::KernelEntry *e) {
  static const std::vector<int> ks = sample_points();
  measure(state, v.name, std::string("kernel:") + e->name, [&] {
    SampleFeed feed(ks, v.job.r);
    engine::Plane plane(v.job);
    engine::Lanes l;
    engine::clear(l);
    while (e->run(l, plane, feed)) {
    }
    return feed.steps;
  });
}

void register_kernel_rows(const NamedView &v) {
  for (const engine::KernelEntry &e : engine::kernels())
    if (e.available())
      benchmark::RegisterBenchmark((std::string(v.name) + "/kernel_" + e.name).c_str(), kernel_row, v, &e)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
}

// The measurement made again and again, as if each view were a run's first
// picture: what it would have chosen, how often, and what it cost. The
// run's own choice stands; this shows how far it can be trusted here.
void choice_repeated() {
  constexpr int times = 20;
  std::array<double, engine::kernel_slots> even;
  even.fill(1.0);
  std::printf("\nThe measurement made %d times on each view's points: how often each kernel was chosen\n%-10s", times,
              "view");
  for (const engine::KernelEntry &e : engine::kernels())
    if (e.available()) std::printf(" %8s", e.name);
  std::printf(" %14s %14s\n", "ms, median", "ms, worst");
  for (const NamedView &v : views) {
    engine::Plane plane(v.job);
    std::array<int, engine::kernel_slots> count{};
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
      engine::Choice c = engine::detail::measure(plane, even);
      ++count[static_cast<size_t>(c.kernel)];
      ms.push_back(c.seconds * 1e3);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-10s", v.name);
    for (const engine::KernelEntry &e : engine::kernels())
      if (e.available()) std::printf(" %8d", count[static_cast<size_t>(e.kernel)]);
    std::printf(" %14.2f %14.2f\n", ms[ms.size() / 2], ms.back());
  }
}

// The portable kernel as a processor without an x87 runs it: the steps it
// cannot settle redone in the software double-extended type.
void portable_software_row(benchmark::State &state, const NamedView &v) {
  static const std::vector<int> ks = sample_points();
  measure(state, v.name, "portable_software", [&] {
    SampleFeed feed(ks, v.job.r);
    engine::Plane plane(v.job);
    engine::Lanes l;
    engine::clear(l);
    while (engine::detail::run_portable_software(l, plane, feed)) {
    }
    return feed.steps;
  });
}

void portable_software_summary() {
  if (!engine::portable_available()) return;
  std::printf("\nThe portable kernel with the software redo: millions of steps per second, and x plain\n");
  std::printf("%-10s %10s %10s %7s\n", "view", "plain", "portable", "x");
  for (const NamedView &v : views) {
    auto &r = rates[v.name];
    double p = r["plain"], k = r["portable_software"];
    std::printf("%-10s %10.1f %10.1f %7.2f\n", v.name, p / 1e6, k / 1e6, p > 0 ? k / p : 0.0);
  }
}

void kernel_summary() {
  engine::Choice c = engine::choice();
  const char *why = c.why == engine::Choice::Why::forced     ? "forced by FRACTALS_KERNEL"
                    : c.why == engine::Choice::Why::measured ? "measured on the first picture"
                                                             : "not made";
  std::printf("\nKernel chosen for the run: %s (%s)", c.why == engine::Choice::Why::pending ? "none" : engine::entry(c.kernel).name, why);
  if (c.why == engine::Choice::Why::measured) {
    std::printf("; its measurement took %.1f ms, millions of steps per second on the picture's points:",
                c.seconds * 1e3);
    for (const engine::KernelEntry &e : engine::kernels())
      if (e.available()) std::printf(" %s %.1f", e.name, c.rate[static_cast<size_t>(e.kernel)] / 1e6);
    std::printf("; on the whole set's:");
    for (const engine::KernelEntry &e : engine::kernels())
      if (e.available()) std::printf(" %s %.1f", e.name, c.whole_set_rate[static_cast<size_t>(e.kernel)] / 1e6);
  }
  std::printf("\n\nOne core, every kernel: millions of steps per second, and x plain\n%-10s %10s", "view", "plain");
  for (const engine::KernelEntry &e : engine::kernels())
    if (e.available()) std::printf(" %10s %7s", e.name, "x");
  std::printf(" %10s\n", "chosen/best");
  for (const NamedView &v : views) {
    auto &r = rates[v.name];
    double p = r["plain"], best = 0;
    std::printf("%-10s %10.1f", v.name, p / 1e6);
    for (const engine::KernelEntry &e : engine::kernels()) {
      if (!e.available()) continue;
      double k = r[std::string("kernel:") + e.name];
      best = std::max(best, k);
      std::printf(" %10.1f %7.2f", k / 1e6, p > 0 ? k / p : 0.0);
    }
    double chosen = c.why == engine::Choice::Why::pending ? 0 : r[std::string("kernel:") + engine::entry(c.kernel).name];
    std::printf(" %10.2f\n", best > 0 ? chosen / best : 0.0);
  }
  choice_repeated();
}

int64_t stream_picture(const engine::Job &job, int threads) {
  engine::Stream s(job, threads);
  int64_t steps = 0;
  for (int k = 0; k < engine::points_per_picture; ++k) steps += steps_of(s.next(), job.r);
  return steps;
}

void stream(benchmark::State &state, const NamedView &v, int threads) {
  measure(state, v.name, threads > 1 ? "streamN" : "stream1", [&] { return stream_picture(v.job, threads); });
}

// All cores, and what this host allows them: as many independent one-thread
// engines as the stream has threads, each on a sample of its own, with
// nothing shared between them, for a given time. What they reach of n times
// one engine alone is the ceiling for the stream's own N/(n x 1): it counts
// other guests on the same cores, processors slower than their neighbours,
// and a memory system shared by all, none of which the stream can help. Each
// engine goes round its sample until the time is up, so that one engine the
// system holds back does not hold back the figure (only its own share).
struct TimedFeed final : engine::Feed {
  const std::vector<int> &ks;
  const std::atomic<bool> &over;
  size_t at = 0;
  int64_t steps = 0;
  int16_t r;
  TimedFeed(const std::vector<int> &k, const std::atomic<bool> &o, int16_t rr) : ks(k), over(o), r(rr) {}
  int take() override {
    if (over.load(std::memory_order_relaxed)) return -1;
    return ks[at++ % ks.size()];
  }
  void put(int, int16_t result) override { steps += steps_of(result, r); }
};

// Steps per second of the independent engines over about `seconds`.
double independent_rate(const NamedView &v, int threads, double seconds) {
  static const std::vector<int> ks = sample_points();
  std::atomic<bool> over{false};
  std::vector<int64_t> steps(static_cast<size_t>(threads));
  std::vector<std::thread> engines;
  auto t0 = Clock::now();
  for (int t = 0; t < threads; ++t)
    engines.emplace_back([&, t] {
      TimedFeed feed(ks, over, v.job.r);
      engine::Plane plane(v.job);
      engine::Lanes l;
      engine::clear(l);
      while (engine::run(l, plane, feed, engine::Kernel::automatic)) {
      }
      steps[static_cast<size_t>(t)] = feed.steps;
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  over.store(true, std::memory_order_relaxed);
  for (std::thread &e : engines) e.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  int64_t total = 0;
  for (int64_t s : steps) total += s;
  return static_cast<double>(total) / elapsed;
}

// The stream's whole picture and the independent engines for as long, one
// after the other in every iteration, so that both see the same load on a
// shared machine; their ratio is the stream's share of the ceiling.
void paired(benchmark::State &state, const NamedView &v, int threads) {
  double stream_sum = 0, independent_sum = 0;
  int pairs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    int64_t steps = stream_picture(v.job, threads);
    double took = std::chrono::duration<double>(Clock::now() - t0).count();
    stream_sum += static_cast<double>(steps) / took;
    independent_sum += independent_rate(v, threads, took);
    ++pairs;
  }
  double sn = stream_sum / pairs, in = independent_sum / pairs;
  auto &r = rates[v.name];
  // The pair with the best ceiling of the repetitions: the least disturbed.
  if (in > r["independentN"]) {
    r["independentN"] = in;
    r["pairedN"] = sn;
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
  int64_t steps = stream_picture(views[1].job, threads);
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

// The views long enough on all cores for their figure to be the engine's,
// not the cost of a picture's start and end.
bool heavy(const NamedView &v) { return std::string(v.name) == "inside" || std::string(v.name) == "boundary"; }

void register_all_cores(int n) {
  std::string threads = std::to_string(n);
  for (const NamedView &v : views) {
    std::string name = v.name;
    if (heavy(v))
      benchmark::RegisterBenchmark((name + "/stream_and_independent_" + threads + "_engines").c_str(), paired, v, n)
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond)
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
  std::printf("\nAll cores on the heavy views (%d threads), of n x one engine, measured in pairs\n", n);
  std::printf("%-10s %12s %12s %12s %18s\n", "view", "stream N", "ceiling", "difference", "stream / ceiling");
  for (const NamedView &v : views) {
    if (!heavy(v)) continue;
    auto &r = rates[v.name];
    auto get = [&](const char *k) { return r.count(k) ? r[k] : 0.0; };
    double e1 = get("engine1"), in = get("independentN"), pn = get("pairedN");
    double stream = e1 > 0 ? pn / (n * e1) : 0.0, ceiling = e1 > 0 ? in / (n * e1) : 0.0;
    std::printf("%-10s %12.2f %12.2f %12.2f %18.2f\n", v.name, stream, ceiling, stream - ceiling,
                in > 0 ? pn / in : 0.0);
  }
  if (first_picture_ms > 0)
    std::printf("The process's first default picture, workers started with it: %.2f ms\n", first_picture_ms);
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
    int delay_ms = std::uniform_int_distribution<int>(50, 400)(rng);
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

void summary() {
  int n = engine::thread_count();
  std::printf("\nSteps per second, millions (%d threads, %s kernel)\n", n,
              engine::entry(engine::choose(engine::Kernel::automatic, views[0].job)).name);
  std::printf("%-10s %10s %10s %8s %10s %10s %12s %10s %8s\n", "view", "plain", "engine 1", "x plain", "stream 1",
              "stream N", "N/(n x 1)", "lanes 1", "x plain");
  for (const NamedView &v : views) {
    auto &r = rates[v.name];
    auto get = [&](const char *k) { return r.count(k) ? r[k] : 0.0; };
    double p = get("plain"), e = get("engine1"), s1 = get("stream1"), sn = get("streamN"), x = get("x87");
    std::printf("%-10s %10.1f %10.1f %8.2f %10.1f %10.1f %12.2f %10.1f %8.2f\n", v.name, p / 1e6, e / 1e6,
                p > 0 ? e / p : 0.0, s1 / 1e6, sn / 1e6, s1 > 0 ? sn / (n * s1) : 0.0, x / 1e6, p > 0 ? x / p : 0.0);
  }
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
    benchmark::RegisterBenchmark((name + "/engine_1_thread").c_str(), lanes, v, engine::Kernel::automatic)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // The fallback for processors without AVX2 and FMA.
    benchmark::RegisterBenchmark((name + "/x87_engine_1_thread").c_str(), lanes, v, engine::Kernel::lanes)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    register_kernel_rows(v);
    if (engine::portable_available())
      benchmark::RegisterBenchmark((name + "/portable_software").c_str(), portable_software_row, v)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/stream_1_thread").c_str(), stream, v, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/stream_" + std::to_string(n) + "_threads").c_str(), stream, v, n)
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
  benchmark::Shutdown();
  if (graphics) closegraph();
  summary();
  kernel_summary();
  all_cores_summary();
  portable_software_summary();
  return 0;
}
