// Many points in flight at once on one thread. A point's chain of steps is
// bound by latency; independent points side by side fill the machine. Lanes
// are refilled from a Feed as their points finish, so no lane waits for the
// slowest point of a batch.
#pragma once

#include <cstdint>

#include "engine/escape.h"
#include "engine/kernels/cycles.h"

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

// Room for the widest kernel's lanes; each kernel fills the first so many
// it steps (eight, or 24 for the AVX-512 step).
constexpr int lane_count = 24;

struct Lanes {
  double a[lane_count], b[lane_count], m[lane_count], n[lane_count];
  int32_t k[lane_count];      // point in the lane, -1 when empty
  int32_t done[lane_count];   // steps made so far
  // An earlier state of the lane's orbit, and the lane's step count at which
  // it is next renewed: see detail::first_renewal.
  double sa[lane_count], sb[lane_count];
  int32_t renew[lane_count];
  // Steps made for the points handed back so far: a point's result where it
  // escaped, else the step at which its orbit was seen to repeat, or r - 1.
  int64_t steps;
};

void clear(Lanes &lanes);

namespace detail {

// Empties lane j. Inline, as hand_back() and start_lane(): the kernels call them once a
// point, and on views whose points escape within a few steps a call's cost
// is a tenth of the point's.
inline void empty(Lanes &lanes, int j) {
  lanes.k[j] = -1;
  // An empty lane keeps computing with the rest; zeros keep it cheap and
  // free of infinities.
  lanes.a[j] = lanes.b[j] = lanes.m[j] = lanes.n[j] = 0.0;
  lanes.sa[j] = lanes.sb[j] = no_state;
}

// Lane j's earlier state becomes (a, b), at the step its renewal falls on.
inline void renew_lane(Lanes &lanes, int j, double a, double b) {
  lanes.sa[j] = a;
  lanes.sb[j] = b;
  lanes.renew[j] = renewal_after(lanes.renew[j]);
}

// Hands point `k` back with its result, counting the steps it made.
inline void hand_back(Lanes &lanes, Feed &feed, int k, int16_t result, int32_t made) {
  lanes.steps += made;
  feed.put(k, result);
}

// Fills every empty one of the first `width` lanes and returns the lanes
// holding a point, one bit each; `limit` becomes the most steps all of them
// can make, at most `slice`. With `screen`, points the vector step must not
// take, and points that escape at their first step, are done on the spot.
// Points that a wider kernel's call left in lanes beyond `width` are first
// finished on their own.
int refill(Lanes &lanes, const Plane &plane, Feed &feed, int width, bool screen, int slice, int &limit);
// The next point from the feed that is to take a lane, and its start in p;
// -1 when the feed gave none. Points that need no lane (no steps, a NaN,
// with `screen` those the certified steps must not take and those that
// escape at their first step) are done on the spot and handed back.
int admit(Lanes &lanes, const Plane &plane, Feed &feed, bool screen, Start &p);
// Puts point k, starting at p, into lane j.
inline void start_lane(Lanes &lanes, int j, int k, const Start &p) {
  lanes.a[j] = lanes.sa[j] = p.a;
  lanes.b[j] = lanes.sb[j] = p.b;
  lanes.m[j] = p.m;
  lanes.n[j] = p.n;
  lanes.k[j] = k;
  lanes.done[j] = 0;
  lanes.renew[j] = first_renewal;
}
// Fills lane j, which is empty, as refill() does; false when the feed gave
// nothing.
bool fill_lane(Lanes &lanes, int j, const Plane &plane, Feed &feed, bool screen);

// After `steps` steps of the `live` lanes, with a and b their new values,
// and of the `parked` ones, whose points escaped earlier, lane j at step
// escaped_at[j] of these (or, for the lanes of `cycled`, whose orbit was
// seen to repeat there): hands finished points to the feed and empties
// their lanes.
void settle(Lanes &lanes, Feed &feed, const Plane &plane, int live, int steps, const double *a, const double *b,
            int parked = 0, const int *escaped_at = nullptr, int cycled = 0);

}  // namespace detail

}  // namespace engine
