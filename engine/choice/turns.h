// A picture's lanes go through it in turns, each one kernel's: what a turn
// counts while it lasts, when it ends, and what it tells the choice.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/choice/choice.h"
#include "engine/escape.h"
#include "engine/kernels/kernel.h"
#include "engine/kernels/lanes.h"

namespace engine {

// The turns of one set of lanes (a worker's, or the reader's own): whole
// claims under one kernel, timed for the picture's choice of kernels. Where
// the next turn's kernel is another, the lanes empty first; the turn's rate
// is measured up to the end of its last call with every lane busy, and the
// emptying counts in the tallies only.
class Turns {
 public:
  explicit Turns(Choice &choice) : choice_(choice) {}
  Turns(const Turns &) = delete;
  Turns &operator=(const Turns &) = delete;

  // Point k taken into the lanes, and a point handed back after `steps`
  // straightforward steps.
  void took(int k) {
    if (points_++ == 0) first_ = k;
    last_ = k;
  }
  void handed_back(int64_t steps) { steps_ += steps; }

  // Whether the lanes may claim more points: not while they empty for the
  // next kernel, nor once the turn has had its share and the next turn's
  // kernel is another (then they empty for it).
  bool may_claim() { return !(pending_ || (full() && !next())); }

  // The kernel of the next call, a new turn's where none goes on.
  const KernelEntry &call(const Lanes &lanes) {
    if (!kernel_) start(pending_ ? pending_ : &entry(choice_.next()), lanes);
    return *kernel_;
  }

  // After that call, which took `ticks` and returned `more`, with `dry` when
  // every run is claimed: false when the lanes are empty and nothing more is
  // to be claimed now (true when only the turn is over).
  bool called(bool more, uint64_t ticks, const Lanes &lanes, bool dry) {
    ticks_ += ticks;
    if (more) {
      if (closing_) {
        end(lanes);
        start(kernel_, lanes);
      } else if (!pending_ && !choice_.forced() && ticks_ - measured_ticks_ >= measure_every) {
        measured_steps_ = steps_ + in_lanes(lanes) - carried_;
        measured_made_ = made(lanes) - made_before_;
        measured_ticks_ = ticks_;
      }
      return true;
    }
    // A turn that found nothing to claim is no turn: its kernel waits for
    // the next, so that every kernel's first probe is made.
    if (points_ == 0) return false;
    const bool again = pending_ || (full() && !dry);
    end(lanes);
    kernel_ = nullptr;
    return again;
  }

 private:
  // A turn of a kernel holds at least this many points a lane; see full().
  static constexpr int per_lane = 8;
  // A turn's figures are taken at the end of a call once this many ticks of
  // its calls have passed since they last were (a few microseconds): summing
  // the lanes' steps costs about what a short call of the C++ lanes takes,
  // which returns as soon as one of its points is done, and the figures a
  // few microseconds before a turn's end measure it as well.
  static constexpr uint64_t measure_every = 20000;

  // A turn ends at the end of a claim once it has held a row's worth of
  // points, so that a probe and the leader's turns on the rows above it
  // weigh the same mix of cheap and dear points (a short turn of points
  // that all escape at once measures the cost of taking points, not of
  // stepping them), and some per lane. Its steps are counted as they are
  // made, the lanes' part-done points included, so nothing of the turn
  // before counts in it and nothing of its own is left out: no length is
  // needed to drown either. A kernel forced for the picture has nothing to
  // be compared with: no turns.
  //
  // A probe of dear points ends sooner, once its kernel has made
  // probe_steps steps: on rows of thousands of steps a point, a row's worth
  // of a kernel far behind costs the picture several per cent, while a few
  // lanes' worth of its points already times it to a fraction of a per
  // cent. The steps made count, not the straightforward ones: points inside
  // the set that repeat early are cheap however high the budget. The
  // leader's marks are by stretches of columns, so a short probe is still
  // held against the same columns above it.
  bool full() const {
    if (choice_.forced() || points_ < per_lane * lane_count) return false;
    return points_ >= side || (probe_ && measured_made_ >= probe_steps);
  }
  static constexpr int64_t probe_steps = int64_t{1} << 21;

  // Steps made so far on the points in the lanes. Only between calls: a
  // kernel keeps its lanes' counts in registers while it runs.
  static int64_t in_lanes(const Lanes &lanes) {
    int64_t made = 0;
    for (int j = 0; j < lane_count; ++j)
      if (lanes.k[j] >= 0) made += lanes.done[j];
    return made;
  }

  // Steps made in these lanes so far, the points in them included: what
  // the turns' rates are of (see Choice).
  static int64_t made(const Lanes &lanes) { return lanes.steps + in_lanes(lanes); }

  void start(const KernelEntry *k, const Lanes &lanes) {
    kernel_ = k;
    probe_ = !choice_.leads(k->kernel);
    pending_ = nullptr;
    closing_ = false;
    first_ = last_ = -1;
    points_ = 0;
    steps_ = 0;
    ticks_ = 0;
    carried_ = in_lanes(lanes);
    made_before_ = lanes.steps + carried_;
    measured_steps_ = 0;
    measured_made_ = 0;
    measured_ticks_ = 0;
  }

  // With the lanes as the turn's last call left them. Where they emptied
  // for the next kernel, the rate is the one of the calls before, all
  // lanes busy; a turn that never got that far (a call that took a whole
  // row of points escaping at once) is measured whole.
  void end(const Lanes &lanes) {
    const int64_t steps = steps_ + in_lanes(lanes) - carried_;
    if (!pending_ || measured_ticks_ == 0) {
      choice_.record({kernel_->kernel, first_, last_, points_, steps, made(lanes) - made_before_, ticks_});
      return;
    }
    choice_.record({kernel_->kernel, first_, last_, points_, measured_steps_, measured_made_, measured_ticks_,
                    steps - measured_steps_, ticks_ - measured_ticks_});
  }

  // The turn has had its share, at the end of a claim. With the same
  // kernel next, the lanes go on as they are and the turn ends with this
  // call; false when they must empty first.
  bool next() {
    if (closing_) return true;
    const KernelEntry *coming = &entry(choice_.next());
    if (coming != kernel_) {
      pending_ = coming;
      return false;
    }
    closing_ = true;
    return true;
  }

  Choice &choice_;
  const KernelEntry *kernel_ = nullptr;   // none between turns
  const KernelEntry *pending_ = nullptr;  // the next turn's, while the lanes empty for it
  bool closing_ = false;                  // the same kernel goes on: the turn ends with this call
  bool probe_ = false;                    // of a kernel other than the leader's when it began
  int first_ = -1, last_ = -1, points_ = 0;
  int64_t steps_ = 0;  // straightforward steps of the points it handed back
  uint64_t ticks_ = 0;
  // Steps made before the turn on the points it found in the lanes, and the
  // turn's steps and time as the last call before its end left them.
  int64_t carried_ = 0, measured_steps_ = 0;
  uint64_t measured_ticks_ = 0;
  // The steps the kernel made, all points counted, when the turn began
  // (see made()), and in the turn as its last call before its end left them.
  int64_t made_before_ = 0, measured_made_ = 0;
};

}  // namespace engine
