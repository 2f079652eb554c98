// The kernels' entry points, as the table of kernels lists them: each
// kernel is one file that defines its own.
#pragma once

#include "engine/escape.h"
#include "engine/kernels/lanes.h"

namespace engine::detail {

bool run_simd(Lanes &lanes, const Plane &plane, Feed &feed);

// True when this processor can run the AVX-512 step (AVX-512F, DQ and VL,
// and FMA), unless a test has masked it out.
bool avx512_available();
bool run_avx512(Lanes &lanes, const Plane &plane, Feed &feed);
bool run_portable(Lanes &lanes, const Plane &plane, Feed &feed);
bool run_lanes(Lanes &lanes, const Plane &plane, Feed &feed);
bool run_x87(Lanes &lanes, const Plane &plane, Feed &feed);

// The lanes the x87 kernel steps.
constexpr int x87_width = 8;

// True where the x87 kernel exists: x86-64.
bool x87_available();
// True when the x87 kernel makes its estimate with FMA on this processor.
bool x87_fma();

}  // namespace engine::detail
