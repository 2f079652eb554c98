// The exact kernels, and the table that lists them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/escape.h"
#include "engine/kernels/lanes.h"

namespace engine {

// The exact kernels. Each gives every point's result bit for bit as the
// straightforward loop does; they differ only in speed, which depends on the
// processor and on the picture: see Choice.
enum class Kernel : uint8_t {
  automatic,  // chosen for each picture on its own work: see Choice
  lanes,      // eight x87 lanes side by side, in C++
  x87,        // eight x87 lanes scheduled by hand, the escape test settled in SSE
  vector,     // the certified vector step (AVX2 with FMA)
  portable,   // the certified step in generic vectors with std::fma, on any IEEE processor
  avx512,     // the certified step on AVX-512, 24 lanes
};

// True when this processor can run the vector step.
bool simd_available();
// True where the portable certified step is exact: doubles are IEEE binary64
// and every operation rounds to double as written.
bool portable_available();

// Fills empty lanes from the feed and runs a bounded amount of work with the
// kernel given (automatic, or one this processor lacks: see choose()).
// Returns false when every lane is empty and the feed gave nothing.
bool run(Lanes &lanes, const Plane &plane, Feed &feed, Kernel kernel);

// A step on four lanes, for the tests: from (a, b) the new (a, b) and
// whether it escaped, certified[j] telling whether lane j's results are
// proven equal to the x87 step's.
using Step4 = void (*)(const double a[4], const double b[4], const double m[4], const double n[4], double an[4],
                       double bn[4], bool escaped[4], bool certified[4]);

// The kernels, one entry each, fastest first where known. Everything that
// lists the kernels (the choice, FRACTALS_KERNEL, --help, the benchmark's
// columns, the tests, the forced-kernel runs of the test script) takes them
// from here: a new kernel is its file and its entry.
struct KernelEntry {
  Kernel kernel;
  const char *name;  // as FRACTALS_KERNEL names it
  bool (*available)();
  bool (*run)(Lanes &lanes, const Plane &plane, Feed &feed);
  // Its step on four lanes where it is a certified step (its tests hold
  // each lane it vouches for to the x87 step); else none.
  Step4 step4 = nullptr;
};
std::span<const KernelEntry> kernels();
// The kernels' names in the table's order, between bars: "a|b|c".
const char *kernel_names();
// The entry of a kernel other than automatic.
const KernelEntry &entry(Kernel k);
// The kernel of that name, or automatic.
Kernel kernel_named(std::string_view name);

// Name of the environment variable that forces a kernel.
inline constexpr const char *kernel_variable = "FRACTALS_KERNEL";

// Room for this many kernels in the figures kept by kernel.
inline constexpr size_t kernel_slots = 8;

// The kernel `requested` where this processor runs it; else the one
// FRACTALS_KERNEL names (read at the first call), where it runs here; else
// the table's first available. run() takes this for automatic: lanes driven
// outside a picture have no choice of their own.
Kernel choose(Kernel requested);

}  // namespace engine
