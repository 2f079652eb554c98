// One side of the page's speed benchmark (web/bench/run pairs the two): the
// rate, in steps per second, at which one thread computes the benchmark's
// views. Built for WebAssembly it runs the portable kernel, as the page does;
// built natively, the straightforward loop on the x87. Both go through the
// same sample of points, every tenth row, as the native benchmark does.
//
// Prints one line a view: its name and millions of steps per second, the
// best of `rounds` (first argument, 3 by default).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/sample.h"
#include "engine/escape.h"
#include "engine/kernels/entries.h"
#include "engine/kernels/kernel.h"
#include "engine/kernels/lanes.h"

namespace {

using namespace bench;

int64_t run(const NamedView &v, const std::vector<int> &ks) {
#if defined(__EMSCRIPTEN__)
  // Through a pointer, as the engine's table calls it: a kernel called once
  // would be inlined into this loop and never leave the engine's baseline
  // compiler, which has no way to replace a function while it runs.
  static bool (*volatile const kernel)(engine::Lanes &, const engine::Plane &, engine::Feed &) =
      engine::detail::run_portable;
  return bench::sample_through(v, ks, kernel);
#else
  int64_t steps = 0;
  for (int k : ks) steps += steps_of(engine::iterate(v.job, k), v.job.r);
  return steps;
#endif
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (rounds < 1) rounds = 1;
  const std::vector<int> ks = sample_points();
  for (const NamedView &v : views) {
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      int64_t steps = run(v, ks);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (steps / s > best) best = steps / s;
    }
    std::printf("%s %.1f\n", v.name, best / 1e6);
  }
  return 0;
}
