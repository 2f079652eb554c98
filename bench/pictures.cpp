// Whole pictures on one thread, each kernel forced and the picture's own
// choice, picture by picture in turn: the choice beside the fastest forced
// kernel, and the share of the picture each kernel took.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/parts.h"
#include "bench/sample.h"

namespace bench {

namespace {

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

}  // namespace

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
    double plain_rate = best()[v.name].count("plain") ? best()[v.name]["plain"].rate() : 0.0;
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

// The whole pictures of the one-thread table for the views the filter
// names as VIEW/pictures_1_thread.
void run_pictures() {
  std::string filter = benchmark::GetBenchmarkFilter();
  bool all = filter.empty() || filter == "." || filter == "all";
  std::regex pattern(all ? "." : filter);
  for (const NamedView &v : views)
    if (std::regex_search(std::string(v.name) + "/pictures_1_thread", pattern)) time_pictures(v);
}

}  // namespace bench
