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

#include "engine/choice/choice.h"
#include "engine/hooks.h"

namespace engine {

namespace {

// A kernel whose probe puts it slower than the leader by this factor drops
// out for the picture: held against the same columns, one probe is enough
// to tell, and a picture of long points has only a few dozen turns to spare.
// The first probes come at once, one after another from the picture's
// first turns on, each kernel's held against the table's first on the rows
// just above, so that each kernel far behind costs the picture one turn.
constexpr double hopeless = 1.5;
constexpr int probes_to_drop = 1;
// A probe with nothing of its columns to be held against (see look_up)
// still puts a kernel out of the running when it is slower than the
// leader's last turns by this much, beyond what parts of a picture differ
// in the pace of their steps.
constexpr double far_behind = hopeless * hopeless;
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
// A probe's rate against the leader's, averaged over the kernel's probes,
// each weighed by its work (the leader's time for the same steps), the
// earlier ones at half their weight at every new probe: a probe of rows
// whose points escape at once, where every kernel's time goes into taking
// points, weighs next to nothing against one of long points, and a single
// disturbed turn among probes of like work moves the figure half way at
// most. The first probe stands on its own.
constexpr double probe_decay = 0.5;
// What a probe is held against: the leader's rate on the same columns of
// the nearest rows above that it computed, up to `look_up` rows; failing
// that, nothing, and the probe counts nothing. Neighbouring turns of one
// row can differ in the pace of their steps (points that escape within a
// few steps cost more to take than to step, and where the certified step
// cannot vouch for a lane the x87 step is redone), the same columns a row
// apart hardly at all, and rows far apart as much as the picture's parts:
// on many threads the rows just above a probe are often still being
// computed, and a probe held against the leader's last turns elsewhere
// can hand the lead to a kernel far slower on this part of the picture.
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
  // The table's first leads until a probe finds another faster.
  candidate_[0].opened = true;
  lead_.store(candidate_[0].kernel, std::memory_order_relaxed);
}

// Most turns go to the leader without the lock: the picture's threads end
// their turns every few dozen microseconds, and on a busy machine a thread
// that waits for the lock is put to sleep while the reader waits for it.
Kernel Choice::next() {
  if (count_ == 1) return candidate_[0].kernel;
  const uint64_t turn = turns_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!opening_.load(std::memory_order_acquire) && turn % probe_every != 0)
    return lead_.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> hold(lock_);
  // After the leader's first turn, each other kernel's first probe, one
  // after another: the picture's threads start theirs at once.
  if (turn > 1) {
    for (size_t i = 0; i < count_; ++i) {
      Candidate &c = candidate_[i];
      if (!c.opened && c.in && !c.probing.load(std::memory_order_relaxed)) {
        c.opened = true;
        c.probing.store(true, std::memory_order_relaxed);
        return c.kernel;
      }
    }
    opening_.store(false, std::memory_order_release);
  }
  if (turn % probe_every == 0)
    for (size_t step = 1; step < count_; ++step) {
      Candidate &c = candidate_[(leader_ + ++probe_) % count_];
      if (&c == &candidate_[leader_] || !c.in || c.probing.load(std::memory_order_relaxed)) continue;
      if (c.skipped < c.skip) {
        ++c.skipped;
        continue;
      }
      c.skipped = 0;
      c.probing.store(true, std::memory_order_relaxed);
      return c.kernel;
    }
  return candidate_[leader_].kernel;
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
    // The picture's first rows have none above: the leader's last turns,
    // of the same first rows, stand for them.
    if (from < 0) return recent_;
    double sum = 0;
    int found = 0, wanted = 0;
    for (int s = from / stretch; s <= to / stretch; ++s, ++wanted) {
      const Mark &m = mark_[static_cast<size_t>(s % marks)];
      if (m.tag == s + 1 && m.kernel == leader) sum += m.rate, ++found;
    }
    // Most of the columns, or the comparison is of other work.
    if (2 * found > wanted) return sum / found;
  }
  return 0;
}

void Choice::record(const TurnFigures &turn) {
  const Kernel k = turn.kernel;
  const int first = turn.first, last = turn.last, points = turn.points;
  const int64_t steps = turn.steps, made = turn.made, after_steps = turn.after_steps;
  const uint64_t after_ticks = turn.after_ticks;
  uint64_t ticks = turn.ticks;
  if (points <= 0) return;
  if (detail::turn_ticks) ticks = detail::turn_ticks(k, first, points, steps, ticks);
  ticks = std::max<uint64_t>(ticks, 1);
  Tally &t = tally_[static_cast<size_t>(k)];
  t.turns.fetch_add(1, std::memory_order_relaxed);
  t.points.fetch_add(points, std::memory_order_relaxed);
  t.steps.fetch_add(steps + after_steps, std::memory_order_relaxed);
  t.ticks.fetch_add(ticks + after_ticks, std::memory_order_relaxed);
  size_t i = 0;
  while (i < count_ && candidate_[i].kernel != k) ++i;
  if (i == count_ || count_ == 1) return;
  // Whatever it tells, the kernel may be probed again.
  candidate_[i].probing.store(false, std::memory_order_relaxed);
  if (steps < at_once * static_cast<int64_t>(points)) {
    // Points that escaped at once, most before they took a lane: the turn
    // timed how fast a kernel takes points, not how fast it steps them, and
    // the kernels' order at that is another. Such turns decide nothing: a
    // leader's marks no rows for the probes below it, and a probe's, its
    // first above all, which would stand on its own, waits for the next.
    // (On many threads the first probes of every kernel can fall on a
    // Julia set's first rows at once; counted, they would give the lead to
    // the fastest at taking points and put the others out.)
    return;
  }
  // A leader's turn while another thread holds the lock is left out: the
  // leader's figures are of many turns, and none of them is worth a wait.
  std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
  if (k == lead_.load(std::memory_order_relaxed)) {
    if (!hold.try_lock()) return;
  } else {
    hold.lock();
  }
  Candidate &c = candidate_[i];
  const double rate = static_cast<double>(made) / static_cast<double>(ticks);
  if (i == leader_) {
    recent_ = recent_ > 0 ? recent_ + leader_weight * (rate - recent_) : rate;
    mark(k, first, last, rate);
    return;
  }
  if (!c.in) return;
  const double against = beside(first, last);
  if (!(against > 0)) {
    // No turn of the leader's to hold it against. Where the leader has none
    // at all yet (the picture's threads started their first turns at once),
    // its first probe is still to come; else it waits for its next.
    if (c.probes == 0 && !(recent_ > 0)) {
      c.opened = false;
      opening_.store(true, std::memory_order_release);
    }
    // Far behind even the leader's last turns elsewhere, it drops out all
    // the same: the steps made come at much the same pace over a picture,
    // and on many threads a kernel whose probes keep finding nothing above
    // them would otherwise go on taking rows of the dear part of the
    // picture at its own slow pace.
    if (recent_ > 0 && rate * far_behind < recent_) c.in = false;
    // A probe that told nothing costs the kernel no place: the next probe
    // turn is its own. Else a contender passing over many turns (a close
    // one behind on the first rows) waits that many again, and on many
    // threads, where the rows above a probe are often still in other
    // hands, a kernel that has become the fastest would be found out late
    // in the picture.
    c.skipped = c.skip;
    return;
  }
  const double ratio = rate / against, work = static_cast<double>(made) / against;
  const double share = c.probes++ == 0 ? 1 : work / (work + c.weight);
  c.relative += share * (ratio - c.relative);
  c.weight = probe_decay * (c.weight + work);
  if (c.probes >= probes_to_drop && c.relative * hopeless < 1) c.in = false;
  c.skip = c.relative < behind ? std::min(std::max(1, 2 * c.skip), max_skip) : 0;
  if (c.relative > take_over) {
    // The lead changes hands: every kernel's speed is now held against the
    // new leader's, and the weights of their probes in its time.
    const double by = c.relative;
    for (size_t j = 0; j < count_; ++j) candidate_[j].relative /= by, candidate_[j].weight /= by;
    c.relative = 1;
    leader_ = i;
    lead_.store(k, std::memory_order_relaxed);
    recent_ = rate;
    mark(k, first, last, rate);
  }
}

Tallies Choice::tallies() const {
  Tallies out;
  for (size_t k = 0; k < kernel_slots; ++k) {
    const Tally &t = tally_[k];
    out[k] = {t.turns.load(std::memory_order_relaxed), t.points.load(std::memory_order_relaxed),
              t.steps.load(std::memory_order_relaxed), t.ticks.load(std::memory_order_relaxed)};
  }
  return out;
}
}  // namespace engine
