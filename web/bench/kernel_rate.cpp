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

#include "engine/escape.h"
#include "engine/lanes.h"

namespace {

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

std::vector<int> sample_points() {
  std::vector<int> ks;
  for (int y = 5; y < engine::side; y += 10)
    for (int x = 0; x < engine::side; ++x) ks.push_back(y * engine::side + x);
  return ks;
}

int64_t steps_of(int16_t result, int16_t r) {
  return result ? result : (r > 1 ? r - 1 : 0);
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

int64_t run(const NamedView &v, const std::vector<int> &ks) {
#if defined(__EMSCRIPTEN__)
  // Through a pointer, as the engine's table calls it: a kernel called once
  // would be inlined into this loop and never leave the engine's baseline
  // compiler, which has no way to replace a function while it runs.
  static bool (*volatile const kernel)(engine::Lanes &, const engine::Plane &, engine::Feed &) =
      engine::detail::run_portable;
  SampleFeed feed(ks, v.job.r);
  engine::Plane plane(v.job);
  engine::Lanes lanes;
  engine::clear(lanes);
  while (kernel(lanes, plane, feed)) {
  }
  return feed.steps;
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
