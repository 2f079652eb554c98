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

constexpr int run_length = 24;                              // points a worker claims at once
constexpr int run_count = points_per_picture / run_length;  // 15000
constexpr int row_runs = side / run_length;
constexpr int ahead = 4 * row_runs;  // look-ahead: four rows
// A worker's unfinished runs all lie within the look-ahead, so this many
// counters, indexed by the run's low bits, never collide.
constexpr int counters = 128;
static_assert(points_per_picture % run_length == 0 && side % run_length == 0 && ahead < counters);
// A reader that has to wait sleeps until this many runs more are ready.
constexpr int catch_up = 8;
static_assert(catch_up < ahead - 1);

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
  std::unique_ptr<int16_t[]> out{new int16_t[points_per_picture]};
  std::unique_ptr<std::atomic<uint32_t>[]> ready{new std::atomic<uint32_t>[run_count]};
  std::atomic<int> claimed{0};      // runs handed out so far
  std::atomic<uint32_t> front{0};   // the run the reader is in
  std::atomic<int> sleepers{0};     // workers waiting for the reader to move on
  std::atomic<uint32_t> bell{0};    // rung to wake them
  std::atomic<bool> cancelled{false};

  // One worker's lanes and its claims; also the reader's own when it computes.
  struct Worker final : Feed {
    State &st;
    Lanes lanes;
    int run = -1, pos = run_length;  // the run being started, next point in it
    int pending = -1;                // claimed, beyond the look-ahead for now
    bool dry = false;                // every run is claimed
    int16_t left[counters] = {};     // points still out, by run

    explicit Worker(State &s) : st(s) { clear(lanes); }

    int take() override {
      if (pos < run_length) return run * run_length + pos++;
      if (pending < 0) {
        if (dry) return -1;
        int r = st.claimed.fetch_add(1, std::memory_order_relaxed);
        if (r >= run_count) {
          dry = true;
          return -1;
        }
        pending = r;
      }
      if (pending >= static_cast<int>(st.front.load(std::memory_order_acquire)) + ahead) return -1;
      run = pending;
      pending = -1;
      pos = 0;
      left[run % counters] = run_length;
      return run * run_length + pos++;
    }

    void put(int k, int16_t result) override {
      st.out[k] = result;
      int r = k / run_length;
      if (--left[r % counters] == 0) {
        // Sequentially consistent, so that a reader going to sleep on this
        // flag either sees it set or is seen waiting and woken.
        st.ready[r].store(1, std::memory_order_seq_cst);
        st.ready[r].notify_one();
      }
    }

    void work() {
      while (!st.cancelled.load(std::memory_order_relaxed)) {
        if (run_lanes()) continue;
        if (dry && pending < 0) return;
        // The reader wakes sleepers once a row, not at every run: the
        // look-ahead has rows to spare, and a wake-up costs a system call.
        st.sleepers.fetch_add(1, std::memory_order_seq_cst);
        uint32_t g = st.bell.load(std::memory_order_seq_cst);
        int f = static_cast<int>(st.front.load(std::memory_order_seq_cst));
        if (pending >= f + ahead && !st.cancelled.load(std::memory_order_seq_cst))
          st.bell.wait(g, std::memory_order_seq_cst);
        st.sleepers.fetch_sub(1, std::memory_order_relaxed);
      }
    }

    bool run_lanes() { return engine::run(lanes, st.plane, *this, st.kernel); }
  };

  std::unique_ptr<Worker> own;  // the reader's, when it computes itself
  std::vector<std::thread> threads;
  int next = 0;        // the next point the reader takes
  int current = -1;    // the run the reader is in
  bool stopped = false;

  State(const Job &j, Kernel k) : job(j), plane(j), kernel(resolve(k)) {
    for (int r = 0; r < run_count; ++r) ready[r].store(0, std::memory_order_relaxed);
  }

  void ring() {
    if (sleepers.load(std::memory_order_seq_cst) > 0) {
      bell.fetch_add(1, std::memory_order_seq_cst);
      bell.notify_all();
    }
  }

  void sleep_until(int r) {
    while (!ready[r].load(std::memory_order_seq_cst)) ready[r].wait(0, std::memory_order_seq_cst);
  }

  void await(int r) {
    if (ready[r].load(std::memory_order_acquire)) return;
    if (own) {
      while (!ready[r].load(std::memory_order_relaxed) && own->run_lanes()) {
      }
      return;
    }
    // A short spin first: most waits are shorter than a sleep and a wake-up.
    for (int spin = 0; spin < 256; ++spin) {
      if (ready[r].load(std::memory_order_acquire)) return;
      __builtin_ia32_pause();
    }
    // Then a sleep until a few runs more are done, so that the reader runs
    // through them rather than sleeping and waking for every one. Sleepers
    // are woken first: the runs waited for may be theirs.
    ring();
    sleep_until(std::min(r + catch_up, run_count - 1));
    sleep_until(r);
  }
};

Stream::Stream(const Job &job, int threads, Kernel kernel) : s_(new State(job, kernel)) {
  State &st = *s_;
  if (job.r <= 1) return;  // no point makes a step: nothing to compute
  if (threads > 1) {
    // Workers take no signals: the console's handlers run in the program's
    // thread, at its own checks. The mask is inherited at creation.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
      st.threads.reserve(static_cast<size_t>(threads));
      for (int t = 0; t < threads; ++t)
        st.threads.emplace_back([&st] {
          State::Worker w(st);
          w.work();
        });
    } catch (const std::system_error &) {
      // Fewer threads than asked for still give the same picture.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  if (st.threads.empty()) st.own = std::make_unique<State::Worker>(st);
}

Stream::~Stream() { stop(); }

void Stream::stop() {
  State &st = *s_;
  if (st.stopped) return;
  st.stopped = true;
  st.cancelled.store(true, std::memory_order_seq_cst);
  st.front.store(run_count + ahead, std::memory_order_seq_cst);
  st.bell.fetch_add(1, std::memory_order_seq_cst);
  st.bell.notify_all();
  for (auto &t : st.threads) t.join();
  st.threads.clear();
}

int16_t Stream::next() {
  State &st = *s_;
  if (st.stopped || st.next >= points_per_picture || st.job.r <= 1) return 0;
  int k = st.next++;
  int r = k / run_length;
  if (r != st.current) {
    st.await(r);
    st.current = r;
    st.front.store(static_cast<uint32_t>(r), std::memory_order_seq_cst);
    if (r % row_runs == 0) st.ring();
  }
  return st.out[k];
}

int Stream::workers() const { return static_cast<int>(s_->threads.size()); }

}  // namespace engine
