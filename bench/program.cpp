// What the program's thread does for every point besides waiting for it, and
// how soon a key stops a picture, through the graphics kernel and the
// console as the programs use them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "bench/figures.h"
#include "bench/parts.h"
#include "bench/sample.h"
#include "engine/stream/stream.h"
#include "platform/console.h"
#include "platform/graphics.h"

namespace bench {

namespace {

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
  // The key comes between a tenth and two thirds of a whole picture's time
  // on these threads, timed first: a picture done before its key stops
  // nothing, and on all cores the picture is short.
  double whole_ms = 0;
  {
    auto t0 = Clock::now();
    engine::Stream s(job, threads);
    for (int k = 0; k < engine::points_per_picture; ++k) benchmark::DoNotOptimize(s.next());
    whole_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  std::uniform_real_distribution<double> when(whole_ms / 10, whole_ms * 2 / 3);
  for (auto _ : state) {
    auto delay = std::chrono::duration<double, std::milli>(when(rng));
    Clock::time_point sent;
    engine::Stream s(job, threads);
    std::thread key([&] {
      std::this_thread::sleep_for(delay);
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

}  // namespace

bool open_graphics() {
  setenv("SVGA_DISPLAY", "none", 1);
  if (pipe(key_pipe) != 0) return false;
  plat::open_console(key_pipe[0], STDERR_FILENO);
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


void register_program_thread(int threads) {
  benchmark::RegisterBenchmark("headless/putpixel_kbhit", putpixel_kbhit)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("key_stop/boundary_1_thread", key_stop, 1)->Iterations(5)->UseRealTime();
  benchmark::RegisterBenchmark(("key_stop/boundary_" + std::to_string(threads) + "_threads").c_str(), key_stop,
                               threads)
      ->Iterations(5)
      ->UseRealTime();
}

void close_graphics() { closegraph(); }

}  // namespace bench
