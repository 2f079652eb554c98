// The benchmark's parts, each of one concern, and the summaries they print
// once every benchmark has run.
#pragma once

namespace bench {

// Every kernel forced on the sample, the straightforward loop, and the
// portable kernel with its software redo.
void register_one_core();
void one_core_summary();
void portable_software_summary();
void cycle_test_summary();

// Whole pictures on one thread, for the views the filter names as
// VIEW/pictures_1_thread; run after the registered benchmarks.
void run_pictures();
void pictures_summary();

// All cores: the stream against the host's ceiling, stops, whole pictures
// and the workers' joins; the process's first picture, timed first.
void time_first_picture(int threads);
void register_all_cores(int threads);
void all_cores_summary();

// The graphics kernel and the console as the programs use them: false when
// graphics did not start (the driver file is looked for beside the
// executable).
bool open_graphics();
void register_program_thread(int threads);
void close_graphics();

}  // namespace bench
