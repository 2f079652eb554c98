// The benchmark's views and its sample of their points, shared by the
// benchmark (fractal_bench) and the web page's rate (web/bench/kernel_rate),
// so that the two measure the same work: every tenth row of each view, its
// steps counted as the straightforward loop makes them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/escape.h"
#include "engine/kernels/kernel.h"
#include "engine/kernels/lanes.h"

namespace bench {

struct NamedView {
  const char *name;
  engine::Job job;
};

inline const NamedView views[] = {
    {"inside", engine::Job::mandelbrot(-0.5, 0.25, 0.5, 4096)},
    {"default", engine::Job::mandelbrot(-2.0, 2.0, 4.0, 256)},
    {"seahorse", engine::Job::mandelbrot(-0.7454, 0.113, 8e-4, 4096)},
    {"boundary", engine::Job::mandelbrot(-0.8, 0.2, 0.1, 32512)},
    {"julia", engine::Job::julia(-0.8, 0.156, 512)},
    // Products that underflow: the vector steps' subnormal cases.
    {"tiny", engine::Job::mandelbrot(-3e-200, 3e-200, 6e-200, 64)},
    {"heavy_julia", engine::Job::julia(-0.4, 0.3, 8192)},
    // Orbits inside that creep toward the parabolic fixed point and never
    // repeat: every step is made, and the cycle test is pure cost.
    {"cauliflower", engine::Job::julia(0.25, 0.0, 8192)},
};
inline const NamedView &default_view = views[1];

inline std::vector<int> sample_points() {
  std::vector<int> ks;
  for (int y = 5; y < engine::side; y += 10)
    for (int x = 0; x < engine::side; ++x) ks.push_back(y * engine::side + x);
  return ks;
}

// The steps the straightforward loop makes for a point of this result.
inline int64_t steps_of(int16_t result, int16_t r) { return result ? result : (r > 1 ? r - 1 : 0); }

struct SampleFeed final : engine::Feed {
  const std::vector<int> &ks;
  size_t at = 0;
  int64_t steps = 0;
  int16_t r;
  SampleFeed(const std::vector<int> &k, int16_t rr) : ks(k), r(rr) {}
  int take() override { return at < ks.size() ? ks[at++] : -1; }
  void put(int, int16_t result) override { steps += steps_of(result, r); }
};

// The sample through one kernel's lanes on this thread: the straightforward
// steps it stands for.
inline int64_t sample_through(const NamedView &v, const std::vector<int> &ks,
                              bool (*run)(engine::Lanes &, const engine::Plane &, engine::Feed &)) {
  SampleFeed feed(ks, v.job.r);
  engine::Plane plane(v.job);
  engine::Lanes l;
  engine::clear(l);
  while (run(l, plane, feed)) {
  }
  return feed.steps;
}

}  // namespace bench
