// Workers claim short runs of consecutive points, iterate them in their lanes
// and publish each run when its last point is done. The program's thread
// reads the results in order; a run's flag is the only synchronisation, so a
// ready point costs a load. Workers stay within a few rows of the reader.
#include "engine/stream.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace engine {

namespace {

constexpr int run_length = 15;                              // points a worker claims at once
constexpr int run_count = points_per_picture / run_length;  // 24000
constexpr int row_runs = side / run_length;
// Look-ahead: sixteen rows. Points inside the set take thousands of times
// longer than their neighbours; with a shorter reach the workers run into it
// behind one slow run and idle.
constexpr int ahead = 16 * row_runs;
// Every unfinished run lies between the reader and the look-ahead's edge, so
// this many places, indexed by the run's low bits, never collide.
constexpr int counters = 1024;
static_assert(points_per_picture % run_length == 0 && side % run_length == 0 && ahead < counters);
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
constexpr int max_workers = 64;
static_assert(ahead + max_workers < counters);
// A reader that has to wait sleeps until this many runs more are ready.
constexpr int catch_up = 8;
// What it waits for must lie within the look-ahead of the front it last published.
static_assert(catch_up + front_step < ahead);

// A run's results and its flag share one cache line: the worker that owns
// the run is its only writer, and the reader fetches it once. The lines form
// a ring as long as the counters: a run is only started within the
// look-ahead, so its place was read long before. The flag holds the number
// of the run published there, plus one, so that a stale line never passes
// for a fresh one.
struct alignas(64) Run {
  int16_t out[run_length];
  std::atomic<uint32_t> ready;
};
static_assert(sizeof(Run) == 64);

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
  Plane plane;
  Kernel kernel;
  // Small enough to stay in the caches and to cost few page faults: a whole
  // picture's worth would take longer to fault in than a cheap picture to
  // compute.
  Run runs[counters];
  // Each on a line of its own: the workers hammer `claimed`, the reader
  // writes `front`, and neither should slow the other down.
  alignas(64) std::atomic<int> claimed{0};     // runs handed out so far
  alignas(64) std::atomic<uint32_t> front{0};  // the run the reader is in
  // Set by a worker that found the look-ahead full and goes to sleep until
  // the front moves; the reader clears it as it wakes them, so that it pays
  // one wake-up per sleep, not one per move while they wake.
  alignas(64) std::atomic<bool> sleepy{false};
  alignas(64) std::atomic<bool> cancelled{false};

  // One worker's lanes and its claims; also the reader's own when it computes.
  struct Worker final : Feed {
    State &st;
    Lanes lanes;
    int run = -1, pos = run_length;  // the run being started, next point in it
    bool dry = false;                // every run is claimed
    int16_t left[counters] = {};     // points still out, by run

    explicit Worker(State &s) : st(s) { clear(lanes); }

    // A run is claimed only once it lies within the look-ahead, so that a
    // worker waiting at the edge holds none: the reader never waits for a
    // run whose worker sleeps. Claims racing past the edge overshoot it by
    // at most one run per worker.
    bool open() const {
      int c = st.claimed.load(std::memory_order_relaxed);
      return c >= run_count || c < static_cast<int>(st.front.load(std::memory_order_acquire)) + ahead;
    }

    int take() override {
      if (pos < run_length) return run * run_length + pos++;
      if (dry || !open()) return -1;
      int r = st.claimed.fetch_add(1, std::memory_order_relaxed);
      if (r >= run_count) {
        dry = true;
        return -1;
      }
      run = r;
      pos = 0;
      left[run % counters] = run_length;
      return run * run_length + pos++;
    }

    void put(int k, int16_t result) override {
      int r = k / run_length;
      Run &run_ = st.runs[r % counters];
      run_.out[k % run_length] = result;
      if (--left[r % counters] == 0) {
        // Sequentially consistent, so that a reader going to sleep on this
        // flag either sees it set or is seen waiting and woken.
        run_.ready.store(static_cast<uint32_t>(r + 1), std::memory_order_seq_cst);
        run_.ready.notify_one();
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
          __builtin_ia32_pause();
          uint32_t f = st.front.load(std::memory_order_acquire);
          if (f != seen) {
            seen = f;
            spin = 0;
          }
          moved = open() || st.cancelled.load(std::memory_order_relaxed);
        }
        if (moved) continue;
        // The reader has stopped: sleep until it moves on (or stops us).
        st.sleepy.store(true, std::memory_order_seq_cst);
        if (st.front.load(std::memory_order_seq_cst) == seen && !st.cancelled.load(std::memory_order_seq_cst))
          st.front.wait(seen, std::memory_order_seq_cst);
      }
    }

    bool run_lanes() { return engine::run(lanes, st.plane, *this, st.kernel); }
  };

  std::unique_ptr<Worker> own;  // the reader's, when it computes itself
  // The first worker starts the others before it computes, so that the
  // reader is free to take results at once instead of waiting for a dozen
  // thread creations while the first workers run into the look-ahead's edge.
  // A place is written only by its starter, and stop() joins in order, the
  // first (the starter of the rest) first.
  std::vector<std::thread> threads;
  std::atomic<int> lost{0};  // workers that could not be started
  // The reader's own, away from everything the workers read.
  alignas(64) int next = 0;  // the next point the reader takes
  bool stopped = false;

  State(const Job &j, Kernel k) : job(j), plane(j), kernel(resolve(k)) {
    for (Run &run : runs) run.ready.store(0, std::memory_order_relaxed);
  }

  // Starts worker t (the first starts the rest); false when the system
  // refuses the thread: the picture is the same with fewer.
  bool start(int t) {
    try {
      threads[t] = std::thread([this, t] {
        int n = static_cast<int>(threads.size());
        if (t == 0)
          for (int c = 1; c < n && !cancelled.load(std::memory_order_relaxed); ++c) start(c);
        Worker w(*this);
        w.work();
      });
      return true;
    } catch (const std::system_error &) {
      lost.fetch_add(t == 0 ? static_cast<int>(threads.size()) : 1, std::memory_order_relaxed);
      return false;
    }
  }

  // Moves the front to run r, waking the workers that sleep at the edge of
  // the look-ahead; a load when none does.
  void advance(uint32_t r) {
    front.store(r, std::memory_order_seq_cst);
    if (sleepy.load(std::memory_order_seq_cst) && sleepy.exchange(false, std::memory_order_seq_cst))
      front.notify_all();
  }

  bool ready(int r, std::memory_order order) const {
    return runs[r % counters].ready.load(order) == static_cast<uint32_t>(r + 1);
  }

  void sleep_until(int r) {
    auto &flag = runs[r % counters].ready;
    for (uint32_t v; (v = flag.load(std::memory_order_seq_cst)) != static_cast<uint32_t>(r + 1);)
      flag.wait(v, std::memory_order_seq_cst);
  }

  void await(int r) {
    if (ready(r, std::memory_order_acquire)) return;
    if (own) {
      while (!ready(r, std::memory_order_relaxed) && own->run_lanes()) {
      }
      return;
    }
    // A spin first: most waits are shorter than a sleep and a wake-up.
    for (int spin = 0; spin < spins; ++spin) {
      if (ready(r, std::memory_order_acquire)) return;
      __builtin_ia32_pause();
    }
    // Then a sleep until a few runs more are done, so that the reader runs
    // through them rather than sleeping and waking for every one.
    sleep_until(std::min(r + catch_up, run_count - 1));
    sleep_until(r);
  }
};

Stream::Stream(const Job &job, int threads, Kernel kernel) : s_(new State(job, kernel)) {
  State &st = *s_;
  if (job.r <= 1) return;  // no point makes a step: nothing to compute
  // Claims racing past the look-ahead's edge must still fit in the ring;
  // more workers would not pay for one picture anyway. The reader is a
  // thread of the picture too: with one worker fewer than the threads asked
  // for, none of them waits for a processor while another spins, and the
  // reader plots as soon as a run is ready.
  int workers = std::min(threads - 1, max_workers);
  if (threads > 1) {
    // Workers take no signals: the console's handlers run in the program's
    // thread, at its own checks. The mask is inherited at creation.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    st.threads.resize(static_cast<size_t>(workers));
    if (!st.start(0)) st.threads.clear();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  if (st.threads.empty()) st.own = std::make_unique<State::Worker>(st);
}

Stream::~Stream() { stop(); }

void Stream::stop() {
  State &st = *s_;
  left_ = 0;
  if (st.stopped) return;
  st.stopped = true;
  st.cancelled.store(true, std::memory_order_seq_cst);
  st.front.store(run_count + ahead, std::memory_order_seq_cst);
  st.front.notify_all();
  for (auto &t : st.threads)
    if (t.joinable()) t.join();
  st.threads.clear();
}

// The first point of the next run; next() reads the rest of it inline.
int16_t Stream::next_run() {
  State &st = *s_;
  if (st.stopped || st.next >= points_per_picture || st.job.r <= 1) return 0;
  int r = st.next / run_length;
  st.next += run_length;
  st.await(r);
  if (r % front_step == 0) st.advance(static_cast<uint32_t>(r));
  __builtin_prefetch(&st.runs[(r + 1) % counters]);
  const int16_t *out = st.runs[r % counters].out;
  at_ = out + 1;
  left_ = run_length - 1;
  return out[0];
}

int Stream::workers() const {
  return std::max(0, static_cast<int>(s_->threads.size()) - s_->lost.load(std::memory_order_relaxed));
}

}  // namespace engine
