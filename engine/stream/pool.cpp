// The worker pool: threads created once, parked between pictures, joined to
// one picture at a time. See pool.h.
#include "engine/stream/pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "engine/stream/thread_signals.h"

namespace engine {

namespace {

// Workers each woken worker wakes in turn (see serve()).
constexpr int fan_out = 3;
// The opener wakes as many as reach every worker asked for in one more
// round of the others' wake-ups, a quarter of them, for some tens of
// microseconds of its own each: the workers then begin sooner than when the
// wake-up starts from one, at a cost to the opener of a few wake-ups only
// (when they join: the benchmark's joins/ rows, docs/speed.md).
constexpr int first_wakes(int workers) { return (workers + fan_out) / (fan_out + 1); }
// Pauses before close() goes to sleep: about a millisecond of spinning.
constexpr int close_spins = 32 * 1024;
// Workers need little stack, and they keep it for the life of the program.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t worker_stack = size_t{1} << 20;
#else
constexpr size_t worker_stack = size_t{256} << 10;
#endif

// Signals blocked in the calling thread for a scope, and the old mask back
// however the scope is left.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked &) = delete;
  SignalsBlocked &operator=(const SignalsBlocked &) = delete;

 private:
  sigset_t old_;
};

}  // namespace

std::atomic<Pool *> Pool::pools_{nullptr};

Pool *Pool::acquire() {
  for (Pool *p = pools_.load(std::memory_order_acquire); p; p = p->next_)
    if (!p->taken_.exchange(true, std::memory_order_acquire)) return p;
  // Once per process: cancel any picture at exit, so that no worker
  // computes while the program closes its screens; and in a child of
  // fork(), which has none of the parent's workers, start afresh.
  static const bool hooked = [] {
    std::atexit(at_exit);
    pthread_atfork(nullptr, nullptr, in_child);
    return true;
  }();
  (void)hooked;
  auto *p = new Pool;
  p->taken_.store(true, std::memory_order_relaxed);
  p->next_ = pools_.load(std::memory_order_relaxed);
  while (!pools_.compare_exchange_weak(p->next_, p, std::memory_order_release, std::memory_order_relaxed)) {
  }
  return p;
}

void Pool::at_exit() {
  for (Pool *p = pools_.load(std::memory_order_acquire); p; p = p->next_)
    if (p->entry_.load(std::memory_order_acquire) & open_bit) {
      p->task_.cancel(p->task_.arg);
      p->close();
    }
}

// The child of fork() runs only the thread that forked: the pools it
// inherits have no threads. They stay listed nowhere, reachable from here.
namespace {
std::atomic<Pool *> forsaken{nullptr};
}  // namespace

void Pool::in_child() {
  Pool *p = pools_.exchange(nullptr, std::memory_order_relaxed);
  if (!p) return;
  Pool *last = p;
  while (last->next_) last = last->next_;
  last->next_ = forsaken.load(std::memory_order_relaxed);
  forsaken.store(p, std::memory_order_relaxed);
}

int Pool::attached() {
  int n = 0;
  for (Pool *p = pools_.load(std::memory_order_acquire); p; p = p->next_)
    n += static_cast<int>(p->entry_.load(std::memory_order_acquire) & count_mask);
  return n;
}

void *Pool::thread_main(void *arg) {
  Slot &slot = *static_cast<Slot *>(arg);
  open_fault_signals();
  // Only a hint where to start: from here on the worker may run anywhere.
  sched_setaffinity(0, sizeof slot.first, &slot.first);
  slot.pool->serve();
  return nullptr;
}

void Pool::serve() {
  uint32_t seen = 0;
  for (;;) {
    generation_.wait(seen, std::memory_order_acquire);
    seen = generation_.load(std::memory_order_acquire);
    // The wake-up goes on from worker to worker, up to fan_out from each,
    // while the picture wants more: waking a sleeping thread takes this
    // call some tens of microseconds on a virtual machine (an exit to the
    // host for each), and the opener, which computes too, pays only for
    // the first few (first_wakes()). Every worker woken wakes others at
    // once, so the wake-ups spread as a tree, in a few rounds of them.
    for (int i = 0; i < fan_out && wanted(); ++i) generation_.notify_one();
    if (join()) {
      task_.work(task_.arg);
      leave();
    }
  }
}

bool Pool::join() {
  uint32_t e = entry_.load(std::memory_order_acquire);
  for (;;) {
    if (!wants_more(e)) return false;
    if (entry_.compare_exchange_weak(e, e + 1, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
  }
}

void Pool::leave() {
  uint32_t e = entry_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (!(e & open_bit) && (e & count_mask) == 0) entry_.notify_all();
}

void Pool::open(const Task &task, int workers) {
  place();
  task_ = task;
  entry_.store(open_bit | static_cast<uint32_t>(workers) << wanted_shift, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_release);
  for (int i = 0; i < first_wakes(workers); ++i) generation_.notify_one();
}

void Pool::close() {
  uint32_t e = entry_.fetch_and(~open_bit, std::memory_order_acq_rel) & ~open_bit;
  // A stream that lived through fork() has none of its workers in the
  // child: nobody would ever leave.
  if (getpid() != pid_) return;
  // A worker leaves within one call of its lanes, some microseconds, after
  // the cancel. The spin lasts up to about a millisecond: on a busy machine
  // the program's thread, once asleep, may wait longer than that to run
  // again, and a stop is once per picture.
  for (int spin = 0; spin < close_spins && (e & count_mask); ++spin) {
    relax();
    e = entry_.load(std::memory_order_acquire);
  }
  while (e & count_mask) {
    entry_.wait(e, std::memory_order_acquire);
    e = entry_.load(std::memory_order_acquire);
  }
}

// Creates a worker thread, on processor `cpu` when it is one: left to itself
// the system tends to queue a new thread behind its busy creator, for
// milliseconds; one created on a processor of its own starts at once.
bool Pool::create(Slot &slot, int cpu) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, worker_stack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_attr_setaffinity_np(&attr, sizeof one, &one);
  }
  int rc = pthread_create(&slot.id, &attr, thread_main, &slot);
  pthread_attr_destroy(&attr);
  return rc == 0;
}

// Workers run wherever the program's thread may: when that has changed
// since they were let go, they follow.
void Pool::place() {
  cpu_set_t now;
  if (sched_getaffinity(0, sizeof now, &now) != 0 || CPU_EQUAL(&now, &allowed_)) return;
  allowed_ = now;
  for (auto &slot : slots_) pthread_setaffinity_np(slot->id, sizeof now, &now);
}

int Pool::grow(int n) {
  // Every picture but the first: a picture waits for this, and open() sees
  // to where the workers may run.
  if (static_cast<int>(slots_.size()) >= n) return n;
  // The mask is inherited at creation.
  SignalsBlocked quiet;
  place();
  std::vector<int> places;
  int here = sched_getcpu();
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed_) && c != here) places.push_back(c);
  // Room for all first: a slot moves no more once its thread runs.
  slots_.reserve(static_cast<size_t>(std::max(n, 0)));
  while (static_cast<int>(slots_.size()) < n) {
    auto slot = std::make_unique<Slot>();
    slot->pool = this;
    slot->first = allowed_;
    int cpu = places.size() > 1 ? places[slots_.size() % places.size()] : -1;
    // A processor taken away since is refused: then anywhere.
    if (!create(*slot, cpu) && !(cpu >= 0 && create(*slot, -1))) break;
    slots_.push_back(std::move(slot));
  }
  return std::min(n, static_cast<int>(slots_.size()));
}

}  // namespace engine
