// The threads that compute pictures, kept from one picture to the next.
//
// Between pictures the workers are parked on a futex: no spinning and no
// timers, so that a program waiting at a prompt costs nothing. A picture is
// opened to a number of them and closed again; close() returns once every
// worker that joined the picture has left it, so that after it nothing of the
// picture is touched. Pools are never freed: the process ends with its
// workers parked (or, at exit during a picture, cancelled first). A child of
// fork() has none of its parent's threads and starts pools of its own.
//
//   Pool *p = Pool::acquire();
//   int n = p->grow(want);                 // threads that leave the signals to the program
//   p->open({work, cancel, arg}, n);       // up to n of them call work(arg)
//   ...
//   cancel(arg); p->close(); p->release();
#pragma once

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <vector>

namespace engine {

// A spinning thread's hint to the processor that it waits.
inline void relax() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The most workers one picture takes.
inline constexpr int max_workers = 64;

class Pool {
 public:
  // What a worker does for a picture, and how to make it give up at once.
  struct Task {
    void (*work)(void *) = nullptr;
    void (*cancel)(void *) = nullptr;
    void *arg = nullptr;
  };

  // A pool that serves no picture, made when every one does (a stream
  // inside another's life).
  static Pool *acquire();
  void release() { taken_.store(false, std::memory_order_release); }

  // Brings the pool to at least n workers and lets them run wherever the
  // calling thread may. The workers it has, at most n: fewer when the
  // system refuses threads. They take none of the signals that ask the
  // program to stop or end: the console's handlers run in the program's
  // thread, at its own checks (the faults are another matter: see
  // thread_signals.h).
  int grow(int n);

  // From here on up to `workers` workers join the picture.
  void open(const Task &task, int workers);
  // No worker joins any more; returns when every one that joined has left.
  void close();

  // Workers in a picture now, over every pool.
  static int attached();

 private:
  // entry: the workers in the picture (low byte), how many may join (next
  // byte) and whether it is open. Joining and leaving are one atomic step on
  // it, so none can join a picture that close() has seen empty.
  static constexpr uint32_t count_mask = 0xff, wanted_shift = 8, open_bit = 1u << 16;
  static_assert(max_workers <= static_cast<int>(count_mask));

  struct Slot {
    Pool *pool = nullptr;
    cpu_set_t first{};  // where the thread may run once it has started
    pthread_t id{};
  };

  // A worker's life: where it starts, then picture after picture.
  static void *thread_main(void *arg);
  void serve();
  // Open, and fewer in the picture than may join: of an entry word, and now.
  static bool wants_more(uint32_t entry) {
    return (entry & open_bit) && (entry & count_mask) < ((entry >> wanted_shift) & count_mask);
  }
  bool wanted() const { return wants_more(entry_.load(std::memory_order_acquire)); }
  bool join();
  void leave();
  bool create(Slot &slot, int cpu);
  void place();

  static std::atomic<Pool *> pools_;
  static void at_exit();
  static void in_child();

  std::atomic<bool> taken_{false};
  Pool *next_ = nullptr;
  const pid_t pid_ = getpid();  // the process whose threads these are
  alignas(64) std::atomic<uint32_t> entry_{0};
  // Moves on at every open(): what parked workers sleep on. The opener
  // wakes a quarter of the workers it asks for, and each worker woken up to
  // three more (see serve()).
  alignas(64) std::atomic<uint32_t> generation_{0};
  Task task_;  // written only while no worker is in a picture
  // The owner's alone: the threads and where they were let go.
  std::vector<std::unique_ptr<Slot>> slots_;
  cpu_set_t allowed_{};
};

}  // namespace engine
