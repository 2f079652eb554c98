// Many points in flight at once on one thread. A point's chain of steps is
// bound by latency; independent points side by side fill the machine. Lanes
// are refilled from a Feed as their points finish, so no lane waits for the
// slowest point of a batch.
#pragma once

#include <cstdint>

#include "engine/escape.h"

namespace engine {

// Where the lanes take points from and hand results to.
class Feed {
 public:
  // The next point to start, or -1 when none is to be started now.
  virtual int take() = 0;
  virtual void put(int k, int16_t result) = 0;

 protected:
  ~Feed() = default;
};

enum class Kernel : uint8_t {
  automatic,  // the fastest this processor runs
  x87,        // the plain step, one point after another
  simd,       // the certified vector step (AVX2 with FMA)
};

// True when this processor can run the vector step.
bool simd_available();
// The kernel `automatic` stands for here.
Kernel resolve(Kernel k);

constexpr int lane_count = 8;

struct Lanes {
  double a[lane_count], b[lane_count], m[lane_count], n[lane_count];
  int32_t k[lane_count];      // point in the lane, -1 when empty
  int32_t done[lane_count];   // steps made so far
};

// Fills empty lanes from the feed and runs a bounded amount of work. Returns
// false when every lane is empty and the feed gave nothing.
bool run(Lanes &lanes, const Plane &plane, Feed &feed, Kernel kernel);

void clear(Lanes &lanes);

namespace detail {

// The certified vector step on four lanes, for the tests: from (a, b) the new
// (a, b) and whether it escaped, certified[j] telling whether lane j's
// results are proven equal to the x87 step's. Needs simd_available().
void simd_step4(const double a[4], const double b[4], const double m[4], const double n[4],
                double an[4], double bn[4], bool escaped[4], bool certified[4]);

bool run_simd(Lanes &lanes, const Plane &plane, Feed &feed);

// Fills every empty lane (for the vector step or the x87 one) and returns
// the lanes holding a point, one bit each; `limit` becomes the most steps
// all of them can make, at most `slice`.
int refill(Lanes &lanes, const Plane &plane, Feed &feed, bool vector, int slice, int &limit);

}  // namespace detail

}  // namespace engine
