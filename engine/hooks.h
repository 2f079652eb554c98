// What the tests reach inside the kernels and the choice: steps on a few
// lanes, counts of calls, and ways to make a kernel slow or absent.
#pragma once

#include <cstdint>

#include "engine/kernels/entries.h"
#include "engine/kernels/kernel.h"

namespace engine::detail {

// For the tests: when set, the time recorded for a turn is this hook's
// answer (given the measured one), so that a kernel can be made slow where a
// test wants it.
extern uint64_t (*turn_ticks)(Kernel k, int first, int points, int64_t steps, uint64_t measured);

// The certified vector step on four lanes, for the tests: from (a, b) the new
// (a, b) and whether it escaped, certified[j] telling whether lane j's
// results are proven equal to the x87 step's. Needs simd_available().
void simd_step4(const double a[4], const double b[4], const double m[4], const double n[4],
                double an[4], double bn[4], bool escaped[4], bool certified[4]);

// The AVX-512 step on four of its lanes, as simd_step4 gives the vector
// one. Needs avx512_available().
void avx512_step4(const double a[4], const double b[4], const double m[4], const double n[4], double an[4],
                  double bn[4], bool escaped[4], bool certified[4]);
// Calls of run_avx512() so far in the process, for the tests.
uint64_t avx512_calls();
// Each of the AVX-512 kernel's two forms alone, for the tests (run_avx512
// takes one or the other by the lanes' age).
bool run_avx512_short_orbits(Lanes &lanes, const Plane &plane, Feed &feed);
bool run_avx512_long_orbits(Lanes &lanes, const Plane &plane, Feed &feed);
// Its form for long orbits without the cycle test, for the benchmark: what
// the test costs where no orbit repeats.
bool run_avx512_straight(Lanes &lanes, const Plane &plane, Feed &feed);
// For the tests: the table of kernels says the AVX-512 step is not
// available, as on a processor without it.
void mask_avx512(bool masked);

// The portable certified step, as simd_step4 gives the vector one. Needs
// portable_available().
void portable_step4(const double a[4], const double b[4], const double m[4], const double n[4],
                    double an[4], double bn[4], bool escaped[4], bool certified[4]);

// The same kernel with the steps it cannot settle redone in the software
// double-extended type, even where `extended` is the x87's: the portable
// path as a processor without an x87 runs it, measured and tested here.
bool run_portable_software(Lanes &lanes, const Plane &plane, Feed &feed);

// One step of the x87 kernel on x87_width lanes, for the tests: the new
// (a, b) and the escape decision as the kernel makes it; with `fma` false
// (or no FMA here) the estimate of the escape test is made without FMA.
// Returns whether the estimate left some lane to the exact test.
bool x87_step(const double a[x87_width], const double b[x87_width], const double m[x87_width],
              const double n[x87_width], double an[x87_width], double bn[x87_width], bool escaped[x87_width],
              bool fma);

}  // namespace engine::detail
