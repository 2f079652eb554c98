// Each picture's choice among the kernels, made on the picture's own work.
// Which kernel is fastest depends on the processor in
// ways its flags do not tell (the vector step leads on one generation of a
// family, the x87 kernel on the one before) and on the part of the picture
// (points inside the set, points near its edge, products that underflow): no
// one kernel is the fastest everywhere, and a measurement made once for the
// run was right for the pictures like the first and wrong for the others.
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "engine/fpstate.h"
#include "engine/lanes.h"

namespace engine {

namespace {

// Turns each kernel makes first: one. The trial only names the first
// leader. Its turns lie side by side in the picture's first rows, whose
// work differs from turn to turn and is often no work at all (every point
// of the default view's top rows escapes at its first step), so that a
// kernel's trial can make it look five times slower than it is; the
// probes, held against the same columns, judge.
constexpr int trial_turns = 1;
// A kernel whose probe puts it slower than the leader by this factor drops
// out for the picture: held against the same columns, one probe is enough
// to tell, and a picture of long points has only a few dozen turns to spare.
constexpr double hopeless = 1.5;
constexpr int probes_to_drop = 1;
// Every probe_every-th turn goes to a kernel other than the leader, in turn:
// their rates stay current at a cost of a fraction of that share of their
// difference in speed. A kernel whose probe finds it behind by more than
// `behind` passes over twice as many of its probe turns as before, up to
// max_skip, and a probe that finds it close brings it back to every one:
// the contenders are watched closely, the stragglers only now and then, in
// case a part of the picture suits them.
constexpr uint64_t probe_every = 10;
constexpr double behind = 0.9;
constexpr int max_skip = 16;
// A probe's rate against the leader's, smoothed over the kernel's probes: a
// single disturbed turn moves it half way at most. The first probe stands
// on its own, the trial's figure being of other work.
constexpr double probe_weight = 0.5;
// What a probe is held against: the leader's rate on the same columns of
// the nearest rows above that it computed, up to `look_up` rows; failing
// that, its rate over its last turns. Neighbouring turns of one row can
// differ in their work per straightforward step by ten times or more (a
// stretch inside the set, whose orbits settle early on a cycle, beside one
// at its edge, whose points escape late), the same columns a row apart
// hardly at all.
constexpr double leader_weight = 0.25;
constexpr int look_up = 8;
static_assert(look_up * side < 512 * 32, "the rows looked at lie in the ring");
// A kernel takes the lead once it is this much faster than the leader: a
// margin over the turns' own noise, so that two kernels about as fast do not
// hand the lead back and forth on every probe.
constexpr double take_over = 1.04;
// A turn whose points took fewer straightforward steps than this on
// average is of points that escape at once: see record().
constexpr int64_t at_once = 4;

}  // namespace

namespace detail {

uint64_t (*turn_ticks)(Kernel, int, int, int64_t, uint64_t) = nullptr;

}  // namespace detail

Kernel choose(Kernel requested) {
  if (requested != Kernel::automatic && entry(requested).available()) return requested;
  static const Kernel fallback = [] {
    const char *name = std::getenv(kernel_variable);
    Kernel k = name ? kernel_named(name) : Kernel::automatic;
    if (k != Kernel::automatic && entry(k).available()) return k;
    for (const KernelEntry &e : kernels())
      if (e.available()) return e.kernel;
    return kernels().back().kernel;
  }();
  return fallback;
}

Choice::Choice(Kernel requested) {
  Kernel only = Kernel::automatic;
  if (requested != Kernel::automatic && entry(requested).available()) {
    only = requested;
  } else if (const char *name = std::getenv(kernel_variable)) {
    Kernel k = kernel_named(name);
    if (k != Kernel::automatic && entry(k).available()) only = k;
  }
  for (const KernelEntry &e : kernels())
    if (only == Kernel::automatic ? e.available() : e.kernel == only) candidate_[count_++].kernel = e.kernel;
  // The table's last runs everywhere.
  if (count_ == 0) candidate_[count_++].kernel = kernels().back().kernel;
  judged_ = count_ == 1;
}

// Before the judgement: the fastest of the turns finished so far, else the
// table's first.
size_t Choice::provisional() const {
  size_t best = 0;
  double top = 0;
  for (size_t i = 0; i < count_; ++i) {
    const Candidate &c = candidate_[i];
    double rate = c.trial_ticks ? static_cast<double>(c.trial_steps) / static_cast<double>(c.trial_ticks) : 0;
    if (c.in && rate > top) top = rate, best = i;
  }
  return best;
}

Kernel Choice::next() {
  std::lock_guard<std::mutex> hold(lock_);
  if (count_ == 1) return candidate_[0].kernel;
  if (!judged_) {
    // Each kernel its trial turns, the fewest started first: the picture's
    // threads start their first turns at once, on different kernels.
    size_t least = 0;
    for (size_t i = 1; i < count_; ++i)
      if (candidate_[i].started < candidate_[least].started) least = i;
    if (candidate_[least].started < trial_turns) {
      ++candidate_[least].started;
      return candidate_[least].kernel;
    }
    return candidate_[provisional()].kernel;
  }
  if (++turns_ % probe_every == 0)
    for (size_t step = 1; step < count_; ++step) {
      Candidate &c = candidate_[(leader_ + ++probe_) % count_];
      if (&c == &candidate_[leader_] || !c.in) continue;
      if (c.skipped < c.skip) {
        ++c.skipped;
        continue;
      }
      c.skipped = 0;
      return c.kernel;
    }
  return candidate_[leader_].kernel;
}

// After the trial: the fastest of it leads.
void Choice::judge() {
  judged_ = true;
  leader_ = provisional();
  const Candidate &l = candidate_[leader_];
  recent_ = static_cast<double>(l.trial_steps) / static_cast<double>(std::max<uint64_t>(l.trial_ticks, 1));
  for (size_t i = 0; i < count_; ++i) {
    Candidate &c = candidate_[i];
    double rate = static_cast<double>(c.trial_steps) / static_cast<double>(std::max<uint64_t>(c.trial_ticks, 1));
    c.relative = recent_ > 0 ? rate / recent_ : 1;
  }
}

void Choice::mark(Kernel k, int first, int last, double rate) {
  for (int s = first / stretch; s <= last / stretch; ++s)
    mark_[static_cast<size_t>(s % marks)] = {static_cast<uint16_t>(s + 1), static_cast<uint8_t>(k),
                                              static_cast<float>(rate)};
}

double Choice::beside(int first, int last) const {
  const auto leader = static_cast<uint8_t>(candidate_[leader_].kernel);
  for (int up = 1; up <= look_up; ++up) {
    int from = first - up * side, to = last - up * side;
    if (from < 0) break;
    double sum = 0;
    int found = 0, wanted = 0;
    for (int s = from / stretch; s <= to / stretch; ++s, ++wanted) {
      const Mark &m = mark_[static_cast<size_t>(s % marks)];
      if (m.tag == s + 1 && m.kernel == leader) sum += m.rate, ++found;
    }
    // Most of the columns, or the comparison is of other work.
    if (2 * found > wanted) return sum / found;
  }
  return recent_;
}

void Choice::record(Kernel k, int first, int last, int points, int64_t steps, uint64_t ticks) {
  if (points <= 0) return;
  if (detail::turn_ticks) ticks = detail::turn_ticks(k, first, points, steps, ticks);
  ticks = std::max<uint64_t>(ticks, 1);
  std::lock_guard<std::mutex> hold(lock_);
  KernelTally &t = tally_[static_cast<size_t>(k)];
  ++t.turns;
  t.points += points;
  t.steps += steps;
  t.ticks += ticks;
  size_t i = 0;
  while (i < count_ && candidate_[i].kernel != k) ++i;
  if (i == count_ || count_ == 1) return;
  Candidate &c = candidate_[i];
  if (steps < at_once * static_cast<int64_t>(points)) {
    // Points that escaped at once, most before they took a lane: the turn
    // timed how fast a kernel takes points, not how fast it steps them, and
    // the kernels' order at that is another. Such turns decide nothing; a
    // trial turn is made again. (On many threads every kernel's trial falls
    // on a Julia set's first rows at once, and the first leader was the
    // fastest at taking points.)
    if (!judged_ && c.started > c.tried) --c.started;
    return;
  }
  const double rate = static_cast<double>(steps) / static_cast<double>(ticks);
  if (!judged_) {
    c.trial_steps += steps;
    c.trial_ticks += ticks;
    ++c.tried;
    bool all = true;
    for (size_t j = 0; j < count_; ++j) all = all && candidate_[j].tried >= trial_turns;
    if (all) judge();
    return;
  }
  if (i == leader_) {
    recent_ += leader_weight * (rate - recent_);
    mark(k, first, last, rate);
    return;
  }
  if (!c.in) return;
  const double ratio = rate / beside(first, last);
  c.relative = c.probes++ == 0 ? ratio : c.relative + probe_weight * (ratio - c.relative);
  if (c.probes >= probes_to_drop && c.relative * hopeless < 1) c.in = false;
  c.skip = c.relative < behind ? std::min(std::max(1, 2 * c.skip), max_skip) : 0;
  if (c.relative > take_over) {
    // The lead changes hands: every kernel's speed is now held against the
    // new leader's.
    const double by = c.relative;
    for (size_t j = 0; j < count_; ++j) candidate_[j].relative /= by;
    c.relative = 1;
    leader_ = i;
    recent_ = rate;
    mark(k, first, last, rate);
  }
}

Tallies Choice::tallies() const {
  std::lock_guard<std::mutex> hold(lock_);
  return tally_;
}

bool run(Lanes &lanes, const Plane &plane, Feed &feed, Kernel kernel) {
  ExactFloats exact;  // every kernel, on every thread, in the state it is exact in
  return entry(choose(kernel)).run(lanes, plane, feed);
}

}  // namespace engine
