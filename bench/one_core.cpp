// Every kernel, forced, on one core and the same sample of rows as the
// straightforward loop: the kernels side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/parts.h"
#include "bench/sample.h"
#include "engine/hooks.h"
#include "engine/kernels/kernel.h"
#include "engine/kernels/lanes.h"
#include "platform/xmath.h"

namespace bench {

namespace {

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

void plain(benchmark::State &state, const NamedView &v) {
  static const std::vector<int> ks = sample_points();
  measure(state, v.name, "plain", [&] {
    int64_t steps = 0;
    for (int k : ks) steps += steps_of(plain_point(v.job, k), v.job.r);
    return steps;
  });
}

// The sample through one kernel's lanes on this thread.
int64_t sample_through(const NamedView &v, bool (*run)(engine::Lanes &, const engine::Plane &, engine::Feed &)) {
  static const std::vector<int> ks = sample_points();
  return bench::sample_through(v, ks, run);
}

// Every exact kernel, forced, on the sample, beside the plain loop.
void kernel_row(benchmark::State &state, const NamedView &v, const engine::KernelEntry *e) {
  measure(state, v.name, std::string("kernel:") + e->name, [&] { return sample_through(v, e->run); });
}

void register_kernel_rows(const NamedView &v) {
  for (const engine::KernelEntry &e : engine::kernels())
    if (e.available())
      benchmark::RegisterBenchmark((std::string(v.name) + "/kernel_" + e.name).c_str(), kernel_row, v, &e)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
}

// The portable kernel as a processor without an x87 runs it: the steps it
// cannot settle redone in the software double-extended type.
void portable_software_row(benchmark::State &state, const NamedView &v) {
  measure(state, v.name, "portable_software", [&] { return sample_through(v, engine::detail::run_portable_software); });
}

// The AVX-512 kernel's form for long orbits without its cycle test: on a
// view whose orbits never repeat, the same steps, and what the test costs.
void straight_row(benchmark::State &state, const NamedView &v) {
  measure(state, v.name, "avx512_straight", [&] { return sample_through(v, engine::detail::run_avx512_straight); });
}

bool never_repeats(const NamedView &v) { return std::string(v.name) == "cauliflower"; }

}  // namespace

void cycle_test_summary() {
  for (const NamedView &v : views) {
    auto &r = best()[v.name];
    if (!never_repeats(v) || !r.count("avx512_straight") || !r.count("kernel:avx512")) continue;
    std::printf("\nThe cycle test where no orbit repeats (%s, one core): the AVX-512 kernel %.1f x plain, without "
                "the test %.1f x plain: %.3f of its step without it\n",
                v.name, times_plain(v.name, "kernel:avx512"), times_plain(v.name, "avx512_straight"),
                r["avx512_straight"].seconds / r["kernel:avx512"].seconds);
  }
}

void portable_software_summary() {
  if (!engine::portable_available()) return;
  std::printf("\nThe portable kernel with the software redo, one core, x plain on the same points\n");
  std::printf("%-12s %10s %10s\n", "view", "portable", "x plain");
  for (const NamedView &v : views) {
    double x = times_plain(v.name, "portable_software");
    if (x > 0) std::printf("%-12s %10.1f %10.2f\n", v.name, best()[v.name]["portable_software"].rate() / 1e6, x);
  }
}

void register_one_core() {
  for (const NamedView &v : views) {
    std::string name = v.name;
    benchmark::RegisterBenchmark((name + "/plain").c_str(), plain, v)->Unit(benchmark::kMillisecond)->UseRealTime();
    register_kernel_rows(v);
    if (engine::portable_available())
      benchmark::RegisterBenchmark((name + "/portable_software").c_str(), portable_software_row, v)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    if (never_repeats(v) && engine::detail::avx512_available())
      benchmark::RegisterBenchmark((name + "/avx512_straight").c_str(), straight_row, v)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
}

void one_core_summary() {
  std::printf("\nOne core, every kernel forced, on the same sample of rows as the straightforward loop: x plain\n");
  std::printf("%-12s %12s", "view", "plain Msteps/s");
  for (const engine::KernelEntry *e : available_kernels()) std::printf(" %9s", e->name);
  std::printf(" %9s\n", "fastest");
  for (const NamedView &v : views) {
    if (!best()[v.name].count("plain")) continue;
    std::printf("%-12s %12.1f", v.name, best()[v.name]["plain"].rate() / 1e6);
    double top = 0;
    const char *fastest = "";
    for (const engine::KernelEntry *e : available_kernels()) {
      double x = times_plain(v.name, std::string("kernel:") + e->name);
      if (x > top) top = x, fastest = e->name;
      std::printf(" %9.2f", x);
    }
    std::printf(" %9s\n", fastest);
  }
}

}  // namespace bench
