// What the benchmark's parts share: see figures.h.
#include "bench/figures.h"

#include <thread>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "bench/sample.h"
#include "engine/stream/stream.h"

namespace bench {

std::map<std::string, std::map<std::string, Figure>> &best() {
  static std::map<std::string, std::map<std::string, Figure>> figures;
  return figures;
}

// Speed against the loop on the same points: the loop's time over this one's.
double times_plain(const std::string &view, const std::string &variant) {
  auto &r = best()[view];
  if (!r.count(variant) || !r.count("plain") || r[variant].seconds <= 0) return 0.0;
  return r["plain"].seconds / r[variant].seconds;
}

std::vector<const engine::KernelEntry *> available_kernels() {
  std::vector<const engine::KernelEntry *> ks;
  for (const engine::KernelEntry &e : engine::kernels())
    if (e.available()) ks.push_back(&e);
  return ks;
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
int64_t stream_picture(const engine::Job &job, int threads, engine::Kernel kernel, engine::Tallies *tallies) {
  engine::Stream s(job, threads, kernel);
  int64_t steps = 0;
  for (int k = 0; k < engine::points_per_picture; ++k) steps += steps_of(s.next(), job.r);
  if (tallies) *tallies = s.tallies();
  return steps;
}

}  // namespace bench
