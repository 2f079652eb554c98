// Each picture's choice among the kernels, and what each kernel did in it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/kernels/kernel.h"

namespace engine {

// What one kernel did in a picture: its turns, their points, the steps the
// straightforward loop takes for those points (a point's result when it
// escaped, else r - 1) and the turns' time in the caller's clock.
struct KernelTally {
  int turns = 0;
  int64_t points = 0, steps = 0;
  uint64_t ticks = 0;
};
using Tallies = std::array<KernelTally, kernel_slots>;

// What one turn did: kernel's `points` points from `first` to `last` (in
// plotting order; claims of other threads may lie between), that many
// straightforward steps, for which the kernel made `made` steps in `ticks`;
// then, with its lanes emptying for the next kernel, `after_steps`
// straightforward steps more in `after_ticks`, which count in the tallies
// but not in its rate.
struct TurnFigures {
  Kernel kernel;
  int first, last, points;
  int64_t steps, made;
  uint64_t ticks;
  int64_t after_steps = 0;
  uint64_t after_ticks = 0;
};

// One picture's choice among the kernels, made on the picture's own work.
// The lanes go through the picture in turns: a turn is one kernel's, over
// whole claims of points, and it is timed; where the kernel changes, the
// lanes are emptied between the turns. The table's first available kernel
// leads from the start, and each other kernel's first turn comes at once, a
// probe held against the leader's turns on the same columns of the rows just
// above; from then on the leader takes most turns and the others a small
// share; a kernel clearly slower drops out for the picture, and one faster
// takes the lead, so that the choice follows the picture as its rows change.
// A turn's speed is the steps its kernel made per tick: every kernel makes
// the same steps for a point (the same cycles seen at the same step), and
// a turn of points inside the set, settled early on a cycle, and one of
// points that escape late then make steps at the same pace, where their
// straightforward steps per tick differ by hundreds of times. Results never
// depend on the choice. Safe to share between threads.
class Choice {
 public:
  // Only `requested` when this processor runs it; else only the kernel
  // FRACTALS_KERNEL names, read now, when it runs here; else every kernel
  // available.
  explicit Choice(Kernel requested = Kernel::automatic);
  Choice(const Choice &) = delete;
  Choice &operator=(const Choice &) = delete;

  // The kernel for the next turn.
  Kernel next();
  // A turn ended (see Turns, which keeps a set of lanes' turns).
  void record(const TurnFigures &turn);

  // One kernel only, by request or by the environment.
  bool forced() const { return count_ == 1; }
  // Whether k leads the picture now.
  bool leads(Kernel k) const { return lead_.load(std::memory_order_relaxed) == k; }
  // The picture's turns so far, by the kernel's value.
  Tallies tallies() const;

 private:
  struct Candidate {
    Kernel kernel;
    bool in = true;        // still in the running
    bool opened = false;   // its first probe handed out (or it led from the start)
    double relative = 1;   // speed against the leader's
    double weight = 0;     // what its probes so far weigh, in the leader's ticks
    int probes = 0;
    int skip = 0, skipped = 0;  // probe turns it passes over, and has since its last
    // A probe handed out and not yet recorded: on many threads the probe
    // turns come faster than their results, and a kernel far behind would
    // take several at once before its first told.
    std::atomic<bool> probing{false};
  };
  // The rates of the turns that computed the last rows, by stretches of
  // stretch points, in a ring, each with the stretch's number plus one and
  // the turn's kernel.
  static constexpr int stretch = 32, marks = 512;
  struct Mark {
    uint16_t tag = 0;
    uint8_t kernel = 0;
    float rate = 0;
  };
  void mark(Kernel k, int first, int last, double rate);
  double beside(int first, int last) const;
  std::array<Mark, marks> mark_{};

  // The candidates and their count are set once, by the constructor; the
  // rest of the choice's state is the lock's, but for the turns' count, the
  // leader's kernel as next() hands it out and whether the first probes are
  // all in, which most turns read without it.
  mutable std::mutex lock_;
  std::array<Candidate, kernel_slots> candidate_{};
  size_t count_ = 0;
  size_t leader_ = 0;
  double recent_ = 0;  // the leader's rate over its last turns; 0 before its first
  uint64_t probe_ = 0;
  std::atomic<uint64_t> turns_{0};
  std::atomic<Kernel> lead_{Kernel::automatic};
  std::atomic<bool> opening_{true};
  struct Tally {
    std::atomic<int> turns{0};
    std::atomic<int64_t> points{0}, steps{0};
    std::atomic<uint64_t> ticks{0};
  };
  std::array<Tally, kernel_slots> tally_{};
};

}  // namespace engine
