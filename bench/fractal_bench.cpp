// Speed of the escape-time engine against the straightforward loop, for a few
// named views, and the cost of what the program's thread does per point.
//
//   fractal_bench                      all of it, with its summaries
//   fractal_bench --benchmark_filter=inside
//
// Speed is the time for a set of points against the straightforward loop's
// time on the same points: the kernels skip steps the loop makes, so their
// steps no longer compare. Rates, where given, count the straightforward
// steps (an escape at step i is i steps, a point that never escapes r - 1).
//  - Every kernel, forced, on one core and the same sample of rows as the
//    loop: the kernels side by side.
//  - Whole pictures on one thread, each kernel forced and the picture's own
//    choice, picture by picture in turn: the choice beside the fastest
//    forced kernel, and the share of the picture each kernel took.
//  - All cores on the heavy views, paired with the ceiling of this host
//    (independent one-thread engines, as many as threads, each on a picture
//    of its own), and the long cauliflower; a whole heavy Julia picture on
//    all cores beside its time on one; how soon a stop ends all work on
//    every view; how long a whole default picture takes with the workers
//    parked before.
// Run from the build's bin folder or anywhere: the driver file is looked for
// beside the executable.
#include <benchmark/benchmark.h>

#include "bench/parts.h"
#include "engine/stream/stream.h"

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  int n = engine::thread_count();
  bench::time_first_picture(n);
  bench::register_one_core();
  bench::register_all_cores(n);
  bool graphics = bench::open_graphics();
  if (graphics) bench::register_program_thread(n);
  benchmark::RunSpecifiedBenchmarks();
  bench::run_pictures();
  benchmark::Shutdown();
  if (graphics) bench::close_graphics();
  bench::one_core_summary();
  bench::pictures_summary();
  bench::all_cores_summary();
  bench::portable_software_summary();
  bench::cycle_test_summary();
  return 0;
}
