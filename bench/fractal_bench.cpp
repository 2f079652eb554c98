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
// Run from the build's bin folder or anywhere: the driver file is looked for
// beside the executable.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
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

void kernel_summary() {
  engine::Choice c = engine::choice();
  const char *why = c.why == engine::Choice::Why::forced     ? "forced by FRACTALS_KERNEL"
                    : c.why == engine::Choice::Why::measured ? "measured on the first picture"
                                                             : "not made";
  std::printf("\nKernel chosen for the run: %s (%s)", c.why == engine::Choice::Why::pending ? "none" : engine::entry(c.kernel).name, why);
  if (c.why == engine::Choice::Why::measured) {
    std::printf("; its measurement took %.1f ms, millions of steps per second:", c.seconds * 1e3);
    for (const engine::KernelEntry &e : engine::kernels())
      if (e.available()) std::printf(" %s %.1f", e.name, c.rate[static_cast<size_t>(e.kernel)] / 1e6);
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
}

void stream(benchmark::State &state, const NamedView &v, int threads) {
  measure(state, v.name, threads > 1 ? "streamN" : "stream1", [&] {
    engine::Stream s(v.job, threads);
    int64_t steps = 0;
    for (int k = 0; k < engine::points_per_picture; ++k) steps += steps_of(s.next(), v.job.r);
    return steps;
  });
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
    benchmark::RegisterBenchmark((name + "/stream_1_thread").c_str(), stream, v, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/stream_" + std::to_string(n) + "_threads").c_str(), stream, v, n)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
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
  return 0;
}
