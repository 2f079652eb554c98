// Each picture's choice of kernels, made on its own work: the kernel the
// turns' times favour takes the picture, and follows it where its rows favour
// another; a kernel named by the code or the environment takes every turn;
// and whatever the choice, the picture is the same.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/choice/choice.h"
#include "engine/choice/turns.h"
#include "engine/hooks.h"
#include "engine/kernels/kernel.h"
#include "engine/kernels/lanes.h"
#include "engine/stream/stream.h"

namespace {

// The choice is what these tests look at: a kernel forced for the whole run
// (as the suite's runs with each kernel forced do) would leave none to see.
class NoKernelForced : public ::testing::Environment {
  void SetUp() override { unsetenv(engine::kernel_variable); }
};
[[maybe_unused]] ::testing::Environment *const no_kernel_forced =
    ::testing::AddGlobalTestEnvironment(new NoKernelForced);

using engine::Kernel;

const engine::Job boundary = engine::Job::mandelbrot(-0.8, 0.2, 0.1, 512);

std::vector<Kernel> available() {
  std::vector<Kernel> ks;
  for (const engine::KernelEntry &e : engine::kernels())
    if (e.available()) ks.push_back(e.kernel);
  return ks;
}

size_t slot(Kernel k) { return static_cast<size_t>(k); }

// A picture's turns without the lanes: 128 points a turn, in order, each
// turn's time the cost given for its kernel and its first row, per step, its
// points' steps those given for the row (100 a point unless told). Returns
// the points each kernel took, by the kernel's value, in the rows [from, to).
using Cost = std::function<double(Kernel, int row)>;
using Work = std::function<int64_t(int row)>;
std::array<int64_t, engine::kernel_slots> simulate(engine::Choice &c, const Cost &cost, int from = 0,
                                                   int to = engine::side, const Work &per_point = nullptr) {
  constexpr int points = 128;
  std::array<int64_t, engine::kernel_slots> took{};
  for (int first = 0; first < engine::points_per_picture; first += points) {
    Kernel k = c.next();
    int row = first / engine::side;
    if (row >= from && row < to) took[slot(k)] += points;
    int64_t steps = int64_t{points} * (per_point ? per_point(row) : 100);
    c.record({k, first, first + points - 1, points, steps, steps,
             static_cast<uint64_t>(cost(k, row) * static_cast<double>(steps))});
  }
  return took;
}

double share(const std::array<int64_t, engine::kernel_slots> &took, Kernel k) {
  int64_t all = 0;
  for (int64_t t : took) all += t;
  return all ? static_cast<double>(took[slot(k)]) / static_cast<double>(all) : 0.0;
}

TEST(KernelChoice, EachKernelWinsWhereTheOthersAreSlower) {
  // Far slower others drop out after their probe; slightly slower ones stay
  // in the running with a small share of the turns.
  if (available().size() < 2) GTEST_SKIP() << "one kernel only";
  struct Case {
    double others;   // the others' time against the fast one's
    bool share_left;  // whether the others keep turns after the trial
  };
  for (const Case &cs : {Case{3.0, false}, Case{1.2, true}})
    for (Kernel fast : available()) {
      engine::Choice c;
      auto took = simulate(c, [&](Kernel k, int) { return k == fast ? 1.0 : cs.others; });
      const char *name = engine::entry(fast).name;
      EXPECT_GT(share(took, fast), 0.85) << name << ", others " << cs.others << "x slower";
      // One trial turn, and the probe that finds it out.
      const int trial_and_probes = 2;
      engine::Tallies t = c.tallies();
      for (Kernel k : available()) {
        if (k == fast) continue;
        if (cs.share_left) {
          EXPECT_GT(t[slot(k)].turns, 2 * trial_and_probes) << engine::entry(k).name << " beside " << name;
        } else {
          EXPECT_LE(t[slot(k)].turns, trial_and_probes) << engine::entry(k).name << " beside " << name;
        }
      }
    }
}

TEST(KernelChoice, AKernelFastOnlyOnTheFirstRowsLosesTheRest) {
  // `early` leads on the first rows and falls far behind after them;
  // `late` is a little behind at first, then ahead: the choice must move
  // to it, and every other kernel is out of the running.
  std::vector<Kernel> ks = available();
  if (ks.size() < 2) GTEST_SKIP() << "one kernel only";
  for (size_t e = 0; e < ks.size(); ++e) {
    Kernel early = ks[e], late = ks[(e + 1) % ks.size()];
    Cost cost = [&](Kernel k, int row) {
      if (k == early) return row < 100 ? 1.0 : 10.0;
      if (k == late) return row < 100 ? 1.2 : 1.0;
      return 10.0;
    };
    std::string names = std::string(engine::entry(early).name) + " early, " + engine::entry(late).name + " late";
    {
      engine::Choice c;
      EXPECT_GT(share(simulate(c, cost, 0, 100), early), 0.75) << names;
    }
    {
      engine::Choice c;
      auto rest = simulate(c, cost, 150, engine::side);
      EXPECT_GT(share(rest, late), 0.85) << names;
    }
  }
}

TEST(KernelChoice, TurnsOfPointsThatEscapeAtOnceDecideNothing) {
  // A Julia set's first rows escape at their first step: there the
  // kernels' times are how fast each takes points. `taker` is three times
  // as fast at that and three times as slow at stepping points, the rows
  // below: it must not lead there, nor `stepper` drop out on the first rows.
  std::vector<Kernel> ks = available();
  if (ks.size() < 2) GTEST_SKIP() << "one kernel only";
  const int escaping_rows = 60;
  Work steps = [](int row) -> int64_t { return row < escaping_rows ? 1 : 100; };
  for (size_t e = 0; e < ks.size(); ++e) {
    Kernel taker = ks[e], stepper = ks[(e + 1) % ks.size()];
    Cost cost = [&](Kernel k, int row) {
      if (row < escaping_rows) return k == taker ? 1.0 : 3.0;
      return k == stepper ? 1.0 : 3.0;
    };
    engine::Choice c;
    auto rest = simulate(c, cost, escaping_rows, engine::side, steps);
    EXPECT_GT(share(rest, stepper), 0.85) << engine::entry(taker).name << " taking, " << engine::entry(stepper).name
                                          << " stepping";
  }
}

TEST(KernelChoice, AProbeWithNoLeadersTurnToHoldItAgainstComesAgain) {
  // The picture's threads start their first turns at once: the others'
  // probes may end before the leader's first turn. Each such kernel is
  // probed again once the leader has a rate, and none of them takes the
  // lead for lack of one.
  std::vector<Kernel> ks = available();
  if (ks.size() < 2) GTEST_SKIP() << "one kernel only";
  engine::Choice c;
  std::vector<Kernel> first;
  for (size_t t = 0; t < ks.size(); ++t) first.push_back(c.next());
  ASSERT_EQ(first, ks);
  const int row = engine::side;
  for (size_t t = 1; t < ks.size(); ++t) c.record({ks[t], 0, row - 1, row, 100 * row, 100 * row, 100 * row});
  c.record({ks[0], row, 2 * row - 1, row, 100 * row, 100 * row, 100 * row});
  std::vector<Kernel> again;
  for (size_t t = 1; t < ks.size(); ++t) {
    again.push_back(c.next());
    c.record({again.back(), 2 * row, 3 * row - 1, row, 100 * row, 100 * row, 200 * row});  // half the leader's speed
  }
  EXPECT_EQ(again, std::vector<Kernel>(ks.begin() + 1, ks.end()));
  for (int t = 0; t < 100; ++t) EXPECT_EQ(c.next(), ks[0]) << "turn " << t << " after the probes";
}

// The leader's first turn, on the first row, at 100 steps made a point in
// 100 ticks; then each other kernel's first probe, a row from `probe_row`
// on, with the figures given a point.
void lead_then_probe(engine::Choice &c, const std::vector<Kernel> &ks, int probe_row, int64_t steps, int64_t made,
                     double ticks) {
  const int row = engine::side;
  ASSERT_EQ(c.next(), ks[0]);
  c.record({ks[0], 0, row - 1, row, 100 * row, 100 * row, 100 * row});
  for (size_t t = 1; t < ks.size(); ++t) {
    Kernel k = c.next();
    ASSERT_NE(k, ks[0]);
    c.record({k, probe_row * row, (probe_row + 1) * row - 1, row, steps * row, made * row,
             static_cast<uint64_t>(ticks * row)});
  }
}

TEST(KernelChoice, AProbeThatSeemsFastOnOtherWorkDoesNotLead) {
  // The leader computes the first row; each other kernel's probe then seems
  // faster than it, on work unlike the leader's. None of them may take the
  // lead.
  struct Case {
    const char *what;
    int probe_row;
    int64_t steps, made, ticks;  // the probe's, per point; the leader's are 100, 100 and 100
  } cases[] = {
      // On many threads the rows just above a probe are often still in
      // other threads' hands. Held against the leader's turns elsewhere, a
      // probe of rows whose steps come twice as fast for every kernel would
      // take the lead; with nothing of its own columns to be held against,
      // it counts nothing.
      {"no leader's turn above it", 300, 100, 100, 50},
      // A point inside the set settles early on a cycle and counts the
      // straightforward loop's r - 1 steps: a turn of such points gives its
      // straightforward steps a hundred times as fast as a turn of points
      // that escape late, whatever the kernel. The probe, on a row inside
      // the set below the leader's row of escaping points, takes twice the
      // leader's time for every step it makes.
      {"a row inside the set", 1, 100 * 100, 100, 200},
  };
  std::vector<Kernel> ks = available();
  if (ks.size() < 2) GTEST_SKIP() << "one kernel only";
  for (const Case &cs : cases) {
    engine::Choice c;
    lead_then_probe(c, ks, cs.probe_row, cs.steps, cs.made, static_cast<double>(cs.ticks));
    int leader = 0;
    for (int t = 0; t < 100; ++t) leader += c.next() == ks[0];
    EXPECT_GE(leader, 85) << cs.what;
  }
}

TEST(KernelChoice, AKernelFarBehindDropsOutWithNoLeadersTurnAboveIt) {
  // On many threads a probe often has no turn of the leader's on its
  // columns above it. A kernel at a third of the leader's last turns' pace
  // is out of the running all the same; one at two thirds of it, which a
  // part of the picture may account for, is probed again.
  std::vector<Kernel> ks = available();
  if (ks.size() < 2) GTEST_SKIP() << "one kernel only";
  struct Case {
    const char *pace;
    double ticks;  // a point's, the leader's 100
    bool out;
  } cases[] = {{"a third", 300, true}, {"two thirds", 150, false}};
  for (const Case &cs : cases) {
    engine::Choice c;
    lead_then_probe(c, ks, 300, 100, 100, cs.ticks);
    std::array<int, engine::kernel_slots> turns{};
    for (int t = 0; t < 200; ++t) ++turns[slot(c.next())];
    for (size_t i = 1; i < ks.size(); ++i)
      EXPECT_EQ(turns[slot(ks[i])] == 0, cs.out)
          << engine::entry(ks[i]).name << " at " << cs.pace << " of the leader's pace: " << turns[slot(ks[i])]
          << " turns";
  }
}

TEST(KernelChoice, AKernelHasOneProbeAtATime) {
  // On many threads the turns are handed out faster than they end: a
  // kernel whose probe is still out gets no other until it has told, and
  // once it has, it is probed again.
  std::vector<Kernel> ks = available();
  if (ks.size() < 2) GTEST_SKIP() << "one kernel only";
  engine::Choice c;
  const int row = engine::side;
  ASSERT_EQ(c.next(), ks[0]);
  c.record({ks[0], 0, row - 1, row, 100 * row, 100 * row, 100 * row});
  std::array<int, engine::kernel_slots> out{};
  for (int t = 0; t < 200; ++t) ++out[slot(c.next())];  // none of them ends
  for (size_t i = 1; i < ks.size(); ++i) EXPECT_EQ(out[slot(ks[i])], 1) << engine::entry(ks[i]).name;
  // Each about as fast as the leader, on the row below its turn.
  for (size_t i = 1; i < ks.size(); ++i) c.record({ks[i], row, 2 * row - 1, row, 100 * row, 100 * row, 105 * row});
  out = {};
  for (int t = 0; t < 200; ++t) ++out[slot(c.next())];
  for (size_t i = 1; i < ks.size(); ++i)
    EXPECT_EQ(out[slot(ks[i])], 1) << engine::entry(ks[i]).name << " after its probe had told";
}

TEST(KernelChoice, AProbeThatToldNothingKeepsTheKernelsPlace) {
  // Every other kernel a fifth behind the leader, row after row, until
  // each passes over many of its probe turns; then one probe lands where
  // no turn of the leader's lies above it. That kernel's next probe comes
  // at once, not after as many turns again as it passes over.
  std::vector<Kernel> ks = available();
  if (ks.size() < 2) GTEST_SKIP() << "one kernel only";
  engine::Choice c;
  const int row = engine::side;
  const int64_t work = 100 * row;
  // Kernel k's turn on row r: the leader's at one step a tick, the others'
  // at five sixths of that.
  auto on_row = [&](Kernel k, int r) {
    c.record({k, r * row, (r + 1) * row - 1, row, work, work, static_cast<uint64_t>(k == ks[0] ? work : work * 6 / 5)});
  };
  int r = 0;
  for (; r < 250; ++r) on_row(c.next(), r);
  // A probe of `told` below rows nobody has computed yet.
  const Kernel told = ks[1];
  int before = 0;
  for (Kernel k; (k = c.next()) != told && before < 1000; ++r, ++before) on_row(k, r);
  ASSERT_LT(before, 1000) << engine::entry(told).name << " was never probed";
  on_row(told, 550);
  int waited = 0;
  for (Kernel k; (k = c.next()) != told && waited < 1000; ++r, ++waited) on_row(k, r);
  EXPECT_LT(waited, 40) << "turns before " << engine::entry(told).name << " was probed again";
}

TEST(KernelChoice, AProbeCountsAsMuchAsItsWork) {
  // On the first rows every point escapes within a few steps and the
  // kernels differ little (taking the points is most of their time); on
  // the rest, of long points, `slow` takes twice the leader's time: its
  // first probe there puts it out of the running, however close the cheap
  // rows' probes found it.
  std::vector<Kernel> ks = available();
  if (ks.size() < 2) GTEST_SKIP() << "one kernel only";
  constexpr int cheap_rows = 200;
  for (size_t s = 1; s < ks.size(); ++s) {
    Kernel slow = ks[s];
    engine::Choice c;
    Cost cost = [&](Kernel k, int row) { return k != slow ? 1.0 : row < cheap_rows ? 1.1 : 2.0; };
    Work work = [](int row) -> int64_t { return row < cheap_rows ? 5 : 400; };
    auto took = simulate(c, cost, cheap_rows, engine::side, work);
    EXPECT_LE(took[slot(slow)], 128) << engine::entry(slow).name << " kept turns on the long points";
  }
}

// The turns of one set of lanes, driven as a worker drives them: calls of
// a run of 30 points each, every point handed back within its call after
// `made` steps (its straightforward steps too), until the first turn's
// kernel has given way to the next kernel and that one's turn is over.
// Returns the points of that second turn: the first probe's.
int first_probe_points(int64_t made) {
  engine::Choice c;
  engine::Turns turns(c);
  engine::Lanes lanes;
  engine::clear(lanes);
  int next = 0;
  for (int turn = 0; turn < 2; ++turn) {
    const Kernel k = turns.call(lanes).kernel;
    const engine::Tallies before = c.tallies();
    bool more = true;
    while (more) {
      int took = 0;
      for (; took < 30 && turns.may_claim(); ++took) {
        turns.took(next++);
        turns.handed_back(made);
      }
      lanes.steps += made * took;
      // A call that took nothing finds its lanes empty: the turn ends.
      more = turns.called(took > 0, 50000, lanes, false);
      if (took == 0) more = false;
    }
    if (turn == 1) return static_cast<int>(c.tallies()[slot(k)].points - before[slot(k)].points);
  }
  return -1;
}

// A probe holds a row's worth of points, or fewer where its points are dear:
// on rows of thousands of steps a point, a row of a kernel far behind the
// leader costs the picture several per cent.
TEST(KernelTurns, AProbeOfDearPointsEndsBeforeARow) {
  if (available().size() < 2) GTEST_SKIP() << "one kernel only";
  const int lanes_worth = 8 * engine::lane_count;
  EXPECT_GE(first_probe_points(100), engine::side) << "cheap points";
  const int dear = first_probe_points(20000);
  EXPECT_GE(dear, lanes_worth);
  EXPECT_LT(dear, lanes_worth + 60) << "dear points";
}

TEST(KernelChoice, ARequestedOrNamedKernelTakesEveryTurn) {
  struct Case {
    Kernel requested;
    const char *variable;  // FRACTALS_KERNEL, or nullptr for unset
    Kernel expected;       // automatic: every available kernel runs
  };
  std::vector<Case> cases = {
      {Kernel::lanes, nullptr, Kernel::lanes},
      {Kernel::lanes, "portable", Kernel::lanes},  // the code's request comes first
      {Kernel::automatic, "lanes", Kernel::lanes},
      {Kernel::automatic, "no such kernel", Kernel::automatic},
      {Kernel::automatic, "", Kernel::automatic},
      {Kernel::automatic, nullptr, Kernel::automatic},
  };
  // One the processor lacks stands for the choice.
  for (const engine::KernelEntry &e : engine::kernels())
    if (!e.available()) {
      cases.push_back({e.kernel, nullptr, Kernel::automatic});
      cases.push_back({Kernel::automatic, e.name, Kernel::automatic});
    }
  for (const Case &cs : cases) {
    if (cs.variable) {
      setenv(engine::kernel_variable, cs.variable, 1);
    } else {
      unsetenv(engine::kernel_variable);
    }
    engine::Choice c(cs.requested);
    unsetenv(engine::kernel_variable);
    auto took = simulate(c, [](Kernel, int) { return 1.0; });
    std::string what = std::string(cs.requested == Kernel::automatic ? "automatic" : engine::entry(cs.requested).name) +
                       ", " + (cs.variable ? cs.variable : "unset");
    if (cs.expected != Kernel::automatic) {
      EXPECT_TRUE(c.forced()) << what;
      EXPECT_EQ(share(took, cs.expected), 1.0) << what;
    } else {
      EXPECT_EQ(c.forced(), available().size() == 1) << what;
      for (Kernel k : available()) EXPECT_GT(took[slot(k)], 0) << what << ": " << engine::entry(k).name << " not tried";
      for (const engine::KernelEntry &e : engine::kernels())
        if (!e.available()) {
          EXPECT_EQ(took[slot(e.kernel)], 0) << what << ": " << e.name << " is not available";
        }
    }
  }
}

TEST(KernelChoice, NamesOfTheKernels) {
  struct Case {
    const char *name;
    engine::Kernel kernel;
  };
  const Case cases[] = {
      {"", engine::Kernel::automatic},     {"auto", engine::Kernel::automatic}, {"X87", engine::Kernel::automatic},
      {"x87 ", engine::Kernel::automatic}, {"x87|lanes", engine::Kernel::automatic},
  };
  for (const Case &c : cases) EXPECT_EQ(engine::kernel_named(c.name), c.kernel) << '"' << c.name << '"';
  std::string names;
  for (const engine::KernelEntry &e : engine::kernels()) {
    EXPECT_EQ(&engine::entry(e.kernel), &e);
    EXPECT_EQ(engine::kernel_named(e.name), e.kernel) << e.name;
    names += (names.empty() ? "" : "|") + std::string(e.name);
  }
  EXPECT_EQ(engine::kernel_names(), names);
}

// In a picture, the turns' times as the hook makes them.
class PictureChoice : public ::testing::Test {
 protected:
  void TearDown() override { engine::detail::turn_ticks = nullptr; }
  static std::vector<int16_t> picture(const engine::Job &job, int threads, engine::Tallies &tallies,
                                      Kernel kernel = Kernel::automatic) {
    std::vector<int16_t> out(engine::points_per_picture);
    engine::Stream s(job, threads, kernel);
    for (int16_t &o : out) o = s.next();
    tallies = s.tallies();
    return out;
  }
  static double points_share(const engine::Tallies &t, Kernel k) {
    int64_t all = 0;
    for (const engine::KernelTally &x : t) all += x.points;
    return all ? static_cast<double>(t[slot(k)].points) / static_cast<double>(all) : 0.0;
  }
};

Kernel fast_kernel;
uint64_t others_slowed(Kernel k, int, int, int64_t, uint64_t measured) {
  // A thousandfold, far beyond what the kernels' own speeds differ by in
  // any build (the sanitizers slow the C++ kernels far more than the
  // assembly) and beyond a turn the system interrupts.
  return k == fast_kernel ? measured : measured * 1000;
}

TEST_F(PictureChoice, EachKernelTakesThePictureWhereTheOthersAreSlowed) {
  if (available().size() < 2) GTEST_SKIP() << "one kernel only";
  engine::detail::turn_ticks = others_slowed;
  for (int threads : {1, 4})
    for (Kernel fast : available()) {
      fast_kernel = fast;
      engine::Tallies t;
      picture(boundary, threads, t);
      // On many threads the others go on with the leader's turns for as
      // long as the fast kernel's first probes take, in real time: under
      // the sanitizers the C++ kernels run a hundred times slower than the
      // assembly ones, and with every core busy a probe's thread may wait
      // for one. A fifth of the picture went by so, once in a loaded run of
      // every suite side by side; a choice that never hands the lead over
      // gives the fast kernel a twentieth.
      const double least = threads == 1 ? 0.8 : 0.5;
      EXPECT_GT(points_share(t, fast), least) << engine::entry(fast).name << ", " << threads << " threads";
      // On one thread, a kernel far behind is out after its first probe, or
      // (the table's first, which leads until a probe finds another faster)
      // after its first turn and the probe that finds it behind.
      if (threads > 1) continue;
      for (Kernel k : available()) {
        if (k == fast) continue;
        EXPECT_LE(t[slot(k)].turns, 2) << engine::entry(k).name << " beside " << engine::entry(fast).name;
      }
    }
}

// Each turn's time made up from its first row: `early` fast on the first
// hundred rows only, `late` close behind it there and fast after; the rows
// where each kernel's turns began, from row 300 on, counted here. A kernel
// behind on the first rows passes over up to sixteen of its probe turns, one
// turn in ten: its first probe past row 100 may come 170 turns, a row each,
// later, and on many threads a probe may find nothing above it to tell.
Kernel early_kernel, late_kernel;
std::array<std::atomic<int64_t>, engine::kernel_slots> late_rows_points;
uint64_t by_rows(Kernel k, int first, int points, int64_t steps, uint64_t) {
  int row = first / engine::side;
  double cost = k == early_kernel ? (row < 100 ? 1.0 : 10.0) : k == late_kernel ? (row < 100 ? 1.2 : 1.0) : 10.0;
  if (row >= 300) late_rows_points[slot(k)] += points;
  return static_cast<uint64_t>(cost * static_cast<double>(steps)) + 1;
}

TEST_F(PictureChoice, AKernelFastOnlyOnThePicturesFirstRowsLosesTheRest) {
  std::vector<Kernel> ks = available();
  if (ks.size() < 2) GTEST_SKIP() << "one kernel only";
  engine::detail::turn_ticks = by_rows;
  for (int threads : {1, 4}) {
    early_kernel = ks[0];
    late_kernel = ks[1];
    for (auto &p : late_rows_points) p = 0;
    engine::Tallies t;
    picture(boundary, threads, t);
    int64_t all = 0;
    for (auto &p : late_rows_points) all += p;
    ASSERT_GT(all, 0);
    EXPECT_GT(static_cast<double>(late_rows_points[slot(late_kernel)]) / static_cast<double>(all), 0.8)
        << threads << " threads";
  }
}

// Each turn's time made up at random: the lead changes hands all the time.
std::atomic<uint64_t> draws{0};
uint64_t at_random(Kernel, int, int, int64_t steps, uint64_t) {
  uint64_t x = draws.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  return static_cast<uint64_t>(steps) * (1 + x % 4);
}

TEST_F(PictureChoice, APicturesResultNeverDependsOnTheChoice) {
  engine::Tallies t;
  const engine::Job views[] = {boundary, engine::Job::mandelbrot(-2.0, 2.0, 4.0, 256),
                               engine::Job::julia(-0.8, 0.156, 512)};
  for (const engine::Job &job : views) {
    const std::vector<int16_t> reference = picture(job, 1, t, Kernel::lanes);
    engine::detail::turn_ticks = at_random;
    for (int threads : {1, 4}) {
      std::vector<int16_t> chosen = picture(job, threads, t);
      int used = 0;
      for (const engine::KernelTally &k : t) used += k.points > 0;
      EXPECT_EQ(used, static_cast<int>(available().size())) << threads << " threads";
      for (int k = 0; k < engine::points_per_picture; ++k)
        ASSERT_EQ(chosen[static_cast<size_t>(k)], reference[static_cast<size_t>(k)]) << "point " << k << ", " << threads << " threads";
    }
    engine::detail::turn_ticks = nullptr;
  }
}

// Each turn's time made up at random, and the end of the points it took.
std::atomic<int> taken_to{0};
uint64_t at_random_noting(Kernel k, int first, int points, int64_t steps, uint64_t measured) {
  int end = first + points, seen = taken_to.load();
  while (end > seen && !taken_to.compare_exchange_weak(seen, end)) {
  }
  return at_random(k, first, points, steps, measured);
}

TEST_F(PictureChoice, TheTurnsCountEveryStepOnce) {
  // On one thread the turns take the points in order, and the kernel
  // changes at nearly every turn: the lanes' part-done points at each end
  // of a turn, and the steps made as they empty for the next kernel, count
  // once in the tallies. What the picture's last turn, never ended, took is
  // all that is missing: its points, and the steps made on those it found
  // part-done, at most every lane's point.
  const engine::Job views[] = {boundary, engine::Job::julia(-0.8, 0.156, 512)};
  for (const engine::Job &job : views) {
    engine::Tallies t;
    const std::vector<int16_t> reference = picture(job, 1, t, Kernel::lanes);
    engine::detail::turn_ticks = at_random_noting;
    taken_to = 0;
    picture(job, 1, t);
    engine::detail::turn_ticks = nullptr;
    int64_t points = 0, steps = 0, before = 0, turns = 0;
    for (const engine::KernelTally &k : t) points += k.points, steps += k.steps, turns += k.turns;
    for (int k = 0; k < taken_to; ++k) {
      int16_t result = reference[static_cast<size_t>(k)];
      before += result ? result : job.r - 1;
    }
    ASSERT_GT(turns, 100);
    EXPECT_EQ(points, taken_to.load());
    EXPECT_LE(steps, before);
    EXPECT_GE(steps, before - int64_t{engine::lane_count} * job.r);
  }
}

}  // namespace
