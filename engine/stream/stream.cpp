// Workers claim short runs of consecutive points, iterate them in their lanes
// and publish each run when its last point is done. The program's thread
// reads the results in order; a run's flag is the only synchronisation, so a
// ready point costs a load. Workers stay within a few dozen rows of the
// reader, and the reader computes runs of its own while it would wait.
// The workers are the pool's (pool.h): a picture's end, or its stop, waits
// for every one of them to have left it.
#include "engine/stream/stream.h"

#include <sched.h>
#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "engine/choice/turns.h"
#include "engine/fpstate.h"
#include "engine/stream/pool.h"

namespace engine {

// A cheap clock for sizing claims and timing the kernels' turns: the
// time-stamp counter on x86-64, nanoseconds elsewhere. Only its ratios count.
static inline uint64_t ticks() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}


// Brings the cache line at p in for writing. The compiler's write prefetch
// is a read prefetch on x86-64 unless the whole program is built for
// processors that have PREFETCHW: a run's line would come from the reader's
// cache shared, and its first store would still have to take it over. x86
// stores leave the store buffer in order, so every later store of the
// kernel would wait behind that one, on every worker. Where the processor
// lacks the instruction, the read prefetch stays.
static inline void prefetch_for_writing(const void *p) {
#if defined(__x86_64__)
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_PRFCHW);
  }();
  if (has) {
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char *>(p)));
    return;
  }
#endif
  __builtin_prefetch(p, 1);
}

namespace {

// Points published together: as many as fill a cache line with their flag,
// so that the reader fetches one line for every 30 points. A run may
// straddle two rows.
constexpr int run_length = 30;
constexpr int run_count = (points_per_picture + run_length - 1) / run_length;  // 12000
constexpr int last_run_length = points_per_picture - (run_count - 1) * run_length;
constexpr int length_of(int run) { return run == run_count - 1 ? last_run_length : run_length; }
// Look-ahead: sixty-four rows. Points inside the set take thousands of times
// longer than their neighbours, and a processor of a shared machine can stall
// for a while: with a shorter reach the other workers run into the edge
// behind one slow run and drain their lanes half empty. Short pictures on
// every core of a shared host show it most (the benchmark's all-cores
// rows); more rows than this add little.
constexpr int ahead = 64 * side / run_length;
// A worker claims from one to this many consecutive runs at once, more while
// its claims go quickly: on cheap rows a claim of one run costs more in
// contention for the shared counter than the run's points take to iterate.
constexpr int max_claim = 16;
// Claims closer together than this, in time-stamp counter ticks (a few
// thousand to the microsecond on current processors), grow; further apart
// than `slow_claims` they shrink.
constexpr uint64_t quick_claims = 12000, slow_claims = 100000;
// Every unfinished run lies between the reader and the look-ahead's edge, so
// this many places, indexed by the run's low bits, never collide.
constexpr int counters = 4096;
static_assert(ahead < counters);
// Pauses before a thread that has to wait goes to sleep: some tens of
// microseconds, less than a wake-up from sleep takes on a busy machine.
constexpr int spins = 1024;
// A worker at the edge of the look-ahead spins as long after the reader's
// last move: when the reader is what holds the picture up, it frees a run
// every microsecond or so, and a sleep and a wake-up for each would cost
// the reader a system call per run.
constexpr int worker_spins = spins;
// The reader publishes its position every few runs: each store takes the
// line from every worker that polls it.
constexpr int front_step = 16;
// The workers and the reader may each overshoot the edge by one claim.
static_assert(ahead + (max_workers + 1) * max_claim + front_step < counters);
// A worker that sleeps at the edge of the look-ahead is woken once the
// reader has moved this far on: a wake-up costs the waker some tens of
// microseconds on a virtual machine, about what the reader takes to read
// a few rows that are ready, so workers woken at every step of the front
// would fall asleep again before the reader was back from waking them,
// and the reader would spend the picture waking. A quarter of the
// look-ahead gives every worker woken claims enough for far longer than a
// wake-up.
constexpr uint32_t wake_gap = ahead / 4;
// No worker sleeps at the edge.
constexpr uint32_t no_sleeper = UINT32_MAX;
// A reader that has to wait sleeps until this many runs more are ready.
constexpr int catch_up = 8;
// What it waits for must lie within the look-ahead of the front it last published.
static_assert(catch_up + front_step < ahead);

// A run's results and its flag share one cache line: the worker that owns
// the run is its only writer, and the reader fetches it once. The lines form
// a ring as long as the counters: a run is only started within the
// look-ahead, so its place was read long before. The flag holds the number
// of the run published there, plus one, plus the picture's base (see Ring),
// so that a stale line never passes for a fresh one.
struct alignas(64) Run {
  int16_t out[run_length];
  std::atomic<uint32_t> ready;
};
static_assert(sizeof(Run) == 64);

// The lines of the runs, kept from one picture to the next: a picture
// would otherwise take them from the system (a page fault for every 4 KB,
// with every running core interrupted as the mapping goes) or clear all of
// them, each taken back from the caches of the last picture's workers,
// either of them a cost of every picture however cheap.
struct Ring {
  Run runs[counters];
  // What the next picture adds to its flags: run_count more with every
  // picture. A flag left by an earlier picture holds its run r' + 1 plus
  // that picture's base; the flag a later picture waits for in the same
  // place, its run r + 1 plus a base at least run_count higher. The two
  // are equal only if r' - r is run_count or more, and no two runs are that
  // far apart. Cleared flags (0) pass for none while the base and the runs
  // stay clear of the top of the range: before that, the ring is cleared
  // and the base starts again.
  uint32_t base = 0;

  // The ring of the last picture, or a new one; and back.
  static Ring *take() {
    Ring *ring = kept.exchange(nullptr, std::memory_order_acquire);
    if (!ring) {
      ring = new Ring;
      ring->base = UINT32_MAX;  // cleared below
    }
    if (ring->base > UINT32_MAX - 2 * run_count) {
      for (Run &run : ring->runs) run.ready.store(0, std::memory_order_relaxed);
      ring->base = 0;
    }
    return ring;
  }
  static void give_back(Ring *ring) {
    ring->base += run_count;
    delete kept.exchange(ring, std::memory_order_acq_rel);
  }
  static std::atomic<Ring *> kept;
};

std::atomic<Ring *> Ring::kept{nullptr};

}  // namespace

int thread_count() {
  int n = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n < 1) n = 1;
  if (const char *cap = std::getenv(threads_variable)) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(cap, &end, 10);
    if (errno == 0 && end != cap && *end == '\0' && v > 0) n = static_cast<int>(std::min<long>(n, v));
  }
  return n;
}

struct Stream::State {
  Job job;
  // Which kernel computes each turn of the picture's lanes.
  Choice choice;
  // Small enough to stay in the caches: a whole picture's worth would take
  // longer to bring in than a cheap picture to compute. The ring's until
  // the state is gone; `base` is added to the flags (see Ring).
  Ring *const ring = Ring::take();
  Run *const runs = ring->runs;
  const uint32_t base = ring->base;
  // Each on a line of its own: the workers hammer `claimed`, the reader
  // writes `front`, and neither should slow the other down.
  alignas(64) std::atomic<int> claimed{0};     // runs handed out so far
  alignas(64) std::atomic<uint32_t> front{0};  // the run the reader is in
  // Workers that found the look-ahead full sleep on `wakes` until the front
  // reaches `wake_at`, the first of their marks; the reader, which moves
  // the front, wakes one of them there and clears the mark, and each worker
  // woken wakes two more (see sleep_at_edge()).
  alignas(64) std::atomic<uint32_t> wake_at{no_sleeper};
  alignas(64) std::atomic<uint32_t> wakes{0};
  alignas(64) std::atomic<bool> cancelled{false};
  // The run the reader sleeps until it is ready, else -1: see put().
  alignas(64) std::atomic<int> reader_sleeps_on{-1};

  // One worker's lanes and its claims; also the reader's own.
  struct Worker final : Feed {
    State &st;
    // Every worker works out the starts itself: a few microseconds, where
    // one shared copy written by the reader would first have to be taken
    // back from the caches of the last picture's workers, for longer.
    Plane plane;
    Lanes lanes;
    int run = -1, pos = 0, end = 0;  // the run being started, next point in it, its length
    int claim_end = 0;               // past the last run of the current claim
    int claim_size = 1;              // runs the next claim asks for
    uint64_t last_claim = 0;         // time stamp of the last claim
    bool dry = false;                // every run is claimed
    int16_t left[counters] = {};     // points still out, by run
    Turns turns;                     // which kernel computes, and what its turns tell the choice

    explicit Worker(State &s) : st(s), plane(s.job), turns(s.choice) { clear(lanes); }

    // A claim is made only while it starts within the look-ahead, and a
    // worker takes every run of its claim before it may wait at the edge, so
    // that it then holds none: the reader never waits for a run whose worker
    // sleeps. Claims racing past the edge overshoot it by at most one claim
    // per worker.
    bool open() const {
      int c = st.claimed.load(std::memory_order_relaxed);
      return c >= run_count || c < static_cast<int>(st.front.load(std::memory_order_acquire)) + ahead;
    }

    void begin(int r) {
      // The run's line is the reader's from its last time round the ring:
      // taken for writing now, it is here by the run's end, whose flag is
      // published with a full fence that would otherwise wait for it.
      prefetch_for_writing(&st.runs[r % counters]);
      run = r;
      pos = 0;
      end = length_of(r);
      left[r % counters] = static_cast<int16_t>(end);
    }

    // Every new run and every claim looks at the cancel first: on a cheap
    // view whole rows escape at their first step without ever reaching the
    // lanes' steps, and a worker would otherwise go on claiming after a stop.
    int take() override {
      if (pos < end) return point();
      if (st.cancelled.load(std::memory_order_relaxed)) return -1;
      if (run + 1 < claim_end) {
        begin(run + 1);
        return point();
      }
      if (!turns.may_claim() || dry || !open()) return -1;
      uint64_t now = ticks();
      if (now - last_claim < quick_claims)
        claim_size = std::min(claim_size * 2, max_claim);
      else if (now - last_claim > slow_claims)
        claim_size = std::max(claim_size / 2, 1);
      last_claim = now;
      // Acquire and release: a claim may land on a place of the ring that
      // the reader read under a front this worker has not itself seen, only
      // the worker whose claim came before; the chain of claims carries the
      // order of the reader's reads to every claimer.
      int r = st.claimed.fetch_add(claim_size, std::memory_order_acq_rel);
      if (r >= run_count) {
        dry = true;
        return -1;
      }
      claim_end = std::min(r + claim_size, run_count);
      begin(r);
      return point();
    }

    int point() {
      int k = run * run_length + pos++;
      turns.took(k);
      return k;
    }

    void put(int k, int16_t result) override {
      turns.handed_back(result ? result : plane.r() - 1);
      int r = k / run_length;
      Run &run_ = st.runs[r % counters];
      run_.out[k % run_length] = result;
      if (--left[r % counters] == 0) {
        // Sequentially consistent, so that a reader going to sleep on this
        // run either sees it ready or is seen waiting and woken. The reader
        // says which run it sleeps on in a line of its own, read by the
        // workers and written only as it sleeps: the waits of the C++
        // library would have every run's end read a line that every wait in
        // the process writes.
        run_.ready.store(st.flag(r), std::memory_order_seq_cst);
        int sleeper = r;
        if (st.reader_sleeps_on.load(std::memory_order_seq_cst) == r &&
            st.reader_sleeps_on.compare_exchange_strong(sleeper, -1, std::memory_order_seq_cst))
          st.reader_sleeps_on.notify_one();
      }
    }

    void work() {
      while (!st.cancelled.load(std::memory_order_relaxed)) {
        if (run_lanes()) continue;
        if (dry) return;
        // The look-ahead is full. While the reader keeps moving, its edge
        // comes back within the time the reader takes to read it, far
        // sooner than a sleeping thread wakes on a busy machine: the spin
        // lasts as long as the front moves.
        uint32_t seen = st.front.load(std::memory_order_acquire);
        bool moved = false;
        for (int spin = 0; spin < worker_spins && !moved; ++spin) {
          relax();
          uint32_t f = st.front.load(std::memory_order_acquire);
          if (f != seen) {
            seen = f;
            spin = 0;
          }
          moved = open() || st.cancelled.load(std::memory_order_relaxed);
        }
        if (moved) continue;
        sleep_at_edge(seen);
      }
    }

    // The reader has stopped: a sleep until it has moved a good way on (or
    // stops the picture). The mark and the front are a Dekker pair with the
    // reader's advance(): either this worker sees the front past its mark
    // and sleeps not at all, or the reader sees the mark and wakes it.
    void sleep_at_edge(uint32_t seen) {
      const uint32_t woken = st.wakes.load(std::memory_order_seq_cst);
      const uint32_t mark = seen + wake_gap;
      uint32_t at = st.wake_at.load(std::memory_order_relaxed);
      while (mark < at &&
             !st.wake_at.compare_exchange_weak(at, mark, std::memory_order_seq_cst, std::memory_order_relaxed)) {
      }
      if (st.front.load(std::memory_order_seq_cst) >= mark || st.cancelled.load(std::memory_order_seq_cst)) return;
      st.wakes.wait(woken, std::memory_order_seq_cst);
      // The others asleep here wake in a tree: none of them costs the reader
      // more than its one wake-up.
      st.wakes.notify_one();
      st.wakes.notify_one();
    }

    // One call of the turn's kernel; false when the lanes are empty and
    // nothing more is to be claimed now (true when only the turn is over).
    bool run_lanes() {
      const KernelEntry &kernel = turns.call(lanes);
      // Every kernel in the floating-point state it is exact in; the
      // reader's own is given back before it plots.
      ExactFloats exact;
      const uint64_t start = ticks();
      const bool more = kernel.run(lanes, plane, *this);
      return turns.called(more, ticks() - start, lanes, dry);
    }
  };

  // The reader's lanes: all of the work with no workers, and with workers
  // the runs it takes while it would otherwise wait for theirs.
  std::unique_ptr<Worker> own;

  // The workers' pool while the picture has one, and how many may join.
  Pool *pool = nullptr;
  int workers = 0;
  int claimed_at_cancel = -1;  // the count of claims as the cancel was set
  // The reader's own, away from everything the workers read.
  alignas(64) int next = 0;  // the next point the reader takes
  bool stopped = false;

  State(const Job &j, Kernel k) : job(j), choice(k) {}
  // Also when the stream's construction fails half way: the workers that
  // joined have left before any of this is freed.
  ~State() {
    leave_pool();
    Ring::give_back(ring);
  }
  State(const State &) = delete;
  State &operator=(const State &) = delete;

  // What a worker of the pool does for this picture.
  static void serve(void *self) {
    if (detail::worker_joined) detail::worker_joined();
    Worker w(*static_cast<State *>(self));
    w.work();
  }

  // No claim from now on, and workers asleep at the look-ahead's edge wake.
  void cancel() {
    cancelled.store(true, std::memory_order_seq_cst);
    claimed_at_cancel = std::min(claimed.load(std::memory_order_seq_cst), run_count);
    wakes.fetch_add(1, std::memory_order_seq_cst);
    wakes.notify_all();
  }
  static void cancel_of(void *self) { static_cast<State *>(self)->cancel(); }

  void leave_pool() {
    if (!pool) return;
    cancel();
    pool->close();
    pool->release();
    pool = nullptr;
  }

  // Moves the front to run r, waking the workers that sleep at the edge of
  // the look-ahead once it has passed their mark; a load when none does.
  void advance(uint32_t r) {
    front.store(r, std::memory_order_seq_cst);
    if (r >= wake_at.load(std::memory_order_seq_cst) &&
        wake_at.exchange(no_sleeper, std::memory_order_seq_cst) != no_sleeper) {
      wakes.fetch_add(1, std::memory_order_seq_cst);
      wakes.notify_one();
    }
  }

  // What run r's flag holds once it is published.
  uint32_t flag(int r) const { return static_cast<uint32_t>(r + 1) + base; }

  bool ready(int r, std::memory_order order) const {
    return runs[r % counters].ready.load(order) == flag(r);
  }

  void sleep_until(int r) {
    while (!ready(r, std::memory_order_seq_cst)) {
      reader_sleeps_on.store(r, std::memory_order_seq_cst);
      if (ready(r, std::memory_order_seq_cst)) break;
      reader_sleeps_on.wait(r, std::memory_order_seq_cst);
    }
    reader_sleeps_on.store(-1, std::memory_order_relaxed);
  }

  void await(int r) {
    if (ready(r, std::memory_order_acquire)) return;
    // Work of its own first: runs it holds, or new ones within the
    // look-ahead. A call of the lanes is a few microseconds at most, so the
    // reader is back soon after the run it waits for is ready. With no
    // workers this is where every point is computed, r among them.
    while (own->run_lanes())
      if (ready(r, std::memory_order_acquire)) return;
    if (workers == 0) return;
    // Its lanes are empty and there is nothing to take: the run is a
    // worker's. A spin first: most waits are shorter than a sleep and a wake-up.
    for (int spin = 0; spin < spins; ++spin) {
      if (ready(r, std::memory_order_acquire)) return;
      relax();
    }
    // Then a sleep until a few runs more are done, so that the reader runs
    // through them rather than sleeping and waking for every one.
    sleep_until(std::min(r + catch_up, run_count - 1));
    sleep_until(r);
  }
};

namespace detail {

void (*construction_hook)(Stage) = nullptr;
void (*worker_joined)() = nullptr;

int attached_workers() { return Pool::attached(); }

}  // namespace detail

static void reached(detail::Stage stage) {
  if (detail::construction_hook) detail::construction_hook(stage);
}

// Whatever throws here leaves through the state's destructor, which first
// sees every worker out of the picture, and through the mask's, which gives
// the caller its signals back.
Stream::Stream(const Job &job, int threads, Kernel kernel) : s_(std::make_unique<State>(job, kernel)) {
  State &st = *s_;
  reached(detail::Stage::state);
  if (job.r <= 1) return;  // no point makes a step: nothing to compute
  // Claims racing past the look-ahead's edge must still fit in the ring;
  // more workers would not pay for one picture anyway. The reader is a
  // thread of the picture too: with one worker fewer than the threads asked
  // for, none of them waits for a processor while another spins, and the
  // reader plots as soon as a run is ready.
  int workers = std::min(threads - 1, max_workers);
  if (workers > 0) {
    st.pool = Pool::acquire();
    reached(detail::Stage::pool);
    st.workers = st.pool->grow(workers);
    if (st.workers > 0) st.pool->open({&State::serve, &State::cancel_of, &st}, st.workers);
  }
  // The reader's lanes after the workers' wake-up, which takes longer.
  st.own = std::make_unique<State::Worker>(st);
  if (workers > 0) reached(detail::Stage::open);
}

Stream::~Stream() { stop(); }

void Stream::stop() {
  State &st = *s_;
  left_ = 0;
  if (st.stopped) return;
  st.stopped = true;
  st.leave_pool();
}

// The first point of the next run; next() reads the rest of it inline.
int16_t Stream::next_run() {
  State &st = *s_;
  if (st.stopped || st.next >= points_per_picture || st.job.r <= 1) return 0;
  int r = st.next / run_length;
  st.next += length_of(r);
  st.await(r);
  if (r % front_step == 0) st.advance(static_cast<uint32_t>(r));
  __builtin_prefetch(&st.runs[(r + 1) % counters]);
  const int16_t *out = st.runs[r % counters].out;
  at_ = out + 1;
  left_ = length_of(r) - 1;
  return out[0];
}

int Stream::workers() const { return s_->workers; }

Tallies Stream::tallies() const { return s_->choice.tallies(); }

int Stream::claimed_runs() const { return std::min(s_->claimed.load(std::memory_order_acquire), run_count); }

int Stream::claimed_at_stop() const { return s_->claimed_at_cancel < 0 ? claimed_runs() : s_->claimed_at_cancel; }

}  // namespace engine
