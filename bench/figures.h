// What the benchmark's parts share: the best figure of each variant by view,
// how a variant is measured, and whole pictures read as a program reads them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/choice/choice.h"
#include "engine/escape.h"
#include "engine/kernels/kernel.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// The best figure of each variant, by view, for the summaries (the best of
// --benchmark_repetitions, when given): the shortest time for its points,
// and the straightforward steps of those points.
struct Figure {
  double seconds = 0;
  int64_t steps = 0;
  double rate() const { return seconds > 0 ? static_cast<double>(steps) / seconds : 0.0; }
};
// By view, then by variant.
std::map<std::string, std::map<std::string, Figure>> &best();

// Speed against the loop on the same points: the loop's time over this one's.
double times_plain(const std::string &view, const std::string &variant);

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
  Figure &f = best()[view][variant];
  if (f.seconds == 0 || shortest < f.seconds) f = {shortest, steps / std::max<int64_t>(state.iterations(), 1)};
}

// The kernels of the table that this processor runs, in its order.
std::vector<const engine::KernelEntry *> available_kernels();

// The time-stamp counter's ticks per second, for the choice's own figures.
double tick_rate();

// A whole picture read in order on `threads` threads, with `kernel` (or the
// picture's own choice); its straightforward steps, and what each kernel
// took of it.
int64_t stream_picture(const engine::Job &job, int threads, engine::Kernel kernel = engine::Kernel::automatic,
                       engine::Tallies *tallies = nullptr);

}  // namespace bench
