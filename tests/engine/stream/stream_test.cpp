// The stream's life: order, stopping, its threads (parked between pictures)
// and their signals, failed construction, exit, and the cap on the number of
// threads.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/stream/stream.h"

namespace {

int live_threads() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The view where a stop matters: slow points, many inside the set.
const engine::Job boundary = engine::Job::mandelbrot(-0.8, 0.2, 0.1, 4096);

TEST(Stream, AStopKeepsExactlyThePointsTakenAndLeavesNoWorkerInThePicture) {
  // A draw loop that a key stops after `stop_at` points: what it plotted is
  // the first stop_at points of the one-point loop, and nothing after.
  for (int threads : {1, 4}) {
    for (int stop_at : {1, 599, 601, 2500, 30000}) {
      std::vector<int16_t> plotted(360000, -1);
      {
        engine::Stream s(boundary, threads);
        EXPECT_EQ(s.workers(), threads - 1);  // the caller's thread is one of them
        for (int k = 0; k < 360000; ++k) {
          plotted[k] = s.next();
          if (k + 1 == stop_at) break;  // the key
        }
        s.stop();
        EXPECT_EQ(engine::detail::attached_workers(), 0) << "a worker still in the picture after stop()";
        EXPECT_EQ(s.next(), 0) << "points after a stop";
      }
      for (int k = 0; k < stop_at; ++k)
        ASSERT_EQ(plotted[k], engine::iterate(boundary, k)) << "point " << k << ", " << threads << " threads";
      for (int k = stop_at; k < 360000; ++k) ASSERT_EQ(plotted[k], -1);
    }
  }
}

TEST(Stream, DestroyedUnreadIsCancelled) {
  // Every point inside the set at the largest limit: finishing the picture
  // instead of cancelling it would take minutes and end in the test's
  // timeout. How soon a stop lands is measured in the benchmark.
  { engine::Stream s(engine::Job::mandelbrot(-0.5, 0.25, 0.5, 32512), 4); }
  EXPECT_EQ(engine::detail::attached_workers(), 0);
  {
    engine::Stream s(engine::Job::mandelbrot(-0.5, 0.25, 0.5, 32512), 4);
    EXPECT_EQ(s.next(), 0);  // the first point, inside
  }
  EXPECT_EQ(engine::detail::attached_workers(), 0);
}

TEST(Stream, AfterTheLastPointItGivesZero) {
  engine::Stream s(engine::Job::mandelbrot(-2, 2, 4, 256), 3);
  int escaped = 0;
  for (int k = 0; k < 360000; ++k) escaped += s.next() != 0;
  EXPECT_GT(escaped, 0);
  EXPECT_EQ(s.next(), 0);
}

// The other threads of this process, by id.
std::vector<std::string> other_threads() {
  std::vector<std::string> ids;
  std::string self = std::to_string(gettid());
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.' && e->d_name != self) ids.emplace_back(e->d_name);
    closedir(d);
  }
  return ids;
}

// A field of a thread's status, as the system writes it.
std::string status_field(const std::string &task, const std::string &name) {
  std::ifstream status("/proc/self/task/" + task + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return "?";
}

// True under a user-mode emulator (qemu-user, as the ARM64 tests run): the
// system's account of a thread's signal mask is then the emulator's, which
// keeps SIGSEGV and SIGBUS open for its own faults whatever the program
// blocks; and such an emulator can neither run a copy of the program by
// itself (a death test's re-execution fails with "Exec format error") nor
// fork a process with threads (qemu 7.2 aborts in the child). A thread that
// blocks every signal and finds SIGSEGV open in its own status tells.
bool emulated() {
  static const bool answer = [] {
    bool open = false;
    std::thread probe([&] {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      std::string mask = status_field(std::to_string(gettid()), "SigBlk");
      open = mask != "?" && !(std::strtoull(mask.c_str(), nullptr, 16) & (1ULL << (SIGSEGV - 1)));
    });
    probe.join();
    return open;
  }();
  return answer;
}

// A stream of the boundary view with `workers` workers, once they are all
// in the picture.
std::unique_ptr<engine::Stream> started(int workers) {
  auto s = std::make_unique<engine::Stream>(boundary, workers + 1);
  EXPECT_EQ(s->workers(), workers);
  for (int i = 0; i < 100 && engine::detail::attached_workers() < workers; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return s;
}

TEST(Stream, WorkersTakeNoSignalsButTheirOwnFaults) {
  if (emulated()) GTEST_SKIP() << "the emulator's signal mask shows, not the program's";
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer keeps signals of its own in every thread's mask";
#endif
  auto s = started(3);
  std::vector<std::string> workers = other_threads();
  EXPECT_GE(workers.size(), 3u);
  unsigned long long faults = 0;
  for (int f : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) faults |= 1ULL << (f - 1);
  for (const std::string &t : workers) {
    // The standard signals, all but KILL and STOP, which none can block
    // (the C library keeps a few real-time ones for itself), and the
    // faults, which a worker makes itself: blocked, one would kill the
    // process before its handler could run.
    unsigned long long mask = std::stoull(status_field(t, "SigBlk"), nullptr, 16);
    unsigned long long want = 0x7fffffffULL & ~((1ULL << (SIGKILL - 1)) | (1ULL << (SIGSTOP - 1))) & ~faults;
    EXPECT_EQ(mask & want, want) << "thread " << t;
    EXPECT_EQ(mask & faults, 0u) << "thread " << t;
  }
  // The caller's own mask is as it was.
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGINT));
}

TEST(Stream, WorkersAreLetGoAfterTheirFirstProcessor) {
  // Each worker starts on a processor of its own; once running it may go
  // anywhere the program may, or one busy processor would hold it.
  auto s = started(4);
  const std::string want = status_field(std::to_string(gettid()), "Cpus_allowed_list");
  // A worker lets go of its first processor as it starts: give it a moment.
  auto all_free = [&] {
    for (const std::string &t : other_threads())
      if (status_field(t, "Cpus_allowed_list") != want) return false;
    return true;
  };
  for (int i = 0; i < 100 && !all_free(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> workers = other_threads();
  EXPECT_GE(workers.size(), 4u);
  for (const std::string &t : workers) EXPECT_EQ(status_field(t, "Cpus_allowed_list"), want) << "thread " << t;
}

TEST(Stream, MoreThreadsThanProcessorsStillGiveThePicture) {
  // A program held to one or two processors, with more threads asked for:
  // the reader, which computes while it would wait, and workers that spin
  // and sleep at the edge must still get through the whole picture, and
  // give it exactly.
  cpu_set_t old;
  ASSERT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &old)) cpus.push_back(c);
  const engine::Job job = engine::Job::mandelbrot(-0.7454, 0.113, 8e-4, 512);
  for (size_t held : {size_t{1}, size_t{2}}) {
    if (held > cpus.size()) continue;
    cpu_set_t few;
    CPU_ZERO(&few);
    for (size_t i = 0; i < held; ++i) CPU_SET(cpus[i], &few);
    ASSERT_EQ(sched_setaffinity(0, sizeof few, &few), 0);
    {
      engine::Stream s(job, 6);
      for (int k = 0; k < 360000; ++k) {
        int16_t got = s.next();
        if (k % 7 == 0 || k > 359000) {
          ASSERT_EQ(got, engine::iterate(job, k)) << "point " << k << " on " << held;
        }
      }
      EXPECT_EQ(s.next(), 0);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof old, &old), 0);
  }
}

TEST(Stream, EveryWorkerAskedForJoinsThePicture) {
  // The wake-up at a picture's start goes from worker to worker: each one
  // asked for must be reached, whether the pool has as many, more than the
  // picture wants, or had fewer until now.
  for (int workers : {3, 7, 2, 7}) {
    engine::Stream s(engine::Job::mandelbrot(-0.5, 0.25, 0.5, 32512), workers + 1);  // slow: all inside
    ASSERT_EQ(s.workers(), workers);
    for (int i = 0; i < 200 && engine::detail::attached_workers() < workers; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(engine::detail::attached_workers(), workers) << "of " << workers << " asked for";
  }
}

TEST(Stream, WorkersAsleepAtTheEdgeWakeOnceTheReaderMovesOn) {
  // A reader that stops for a while (a window being dragged) lets the
  // workers fill the look-ahead and fall asleep at its edge. Once it has
  // read a good way on, they must be back at work: left asleep, the reader
  // would compute the rest of the picture alone. Woken, they fill the
  // look-ahead again, but for the last stretch before their next wake-up
  // (a quarter of it) where they fell asleep again as the reader stopped.
  const engine::Job job = engine::Job::mandelbrot(-2, 2, 4, 256);
  const int threads = 4, ahead_runs = 1280, front_step = 16, wake_gap = ahead_runs / 4;
  engine::Stream s(job, threads);
  int k = 0;
  for (int pause_at : {1000, 100000, 200000}) {
    for (; k < pause_at; ++k) ASSERT_EQ(s.next(), engine::iterate(job, k)) << "point " << k;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the workers reach the edge and sleep
    // On by more than the quarter of the look-ahead that wakes them.
    for (; k < pause_at + 20000; ++k) ASSERT_EQ(s.next(), engine::iterate(job, k)) << "point " << k;
    const int edge = k / 30 / front_step * front_step + ahead_runs - wake_gap;
    for (int i = 0; i < 200 && s.claimed_runs() < edge; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(s.claimed_runs(), edge) << "the workers slept on after the reader moved on from " << pause_at;
  }
  for (; k < 360000; ++k) ASSERT_EQ(s.next(), engine::iterate(job, k)) << "point " << k;
}

TEST(Stream, ThreadCountFollowsTheMachineAndTheCap) {
  unsetenv(engine::threads_variable);
  int machine = engine::thread_count();
  ASSERT_GE(machine, 1);
  struct {
    const char *value;
    int want;
  } cases[] = {
      {"1", 1},
      {"2", std::min(machine, 2)},
      {"100000", machine},
      {"0", machine},
      {"-3", machine},
      {"four", machine},
      {"3x", machine},
      {"", machine},
      {"99999999999999999999", machine},
  };
  for (auto &c : cases) {
    setenv(engine::threads_variable, c.value, 1);
    EXPECT_EQ(engine::thread_count(), c.want) << "'" << c.value << "'";
  }
  unsetenv(engine::threads_variable);
}

// Clock ticks a thread has run for, user and system.
long ticks_of(const std::string &task) {
  std::ifstream stat("/proc/self/task/" + task + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Past the name in parentheses: state is field 3, utime and stime 14 and 15.
  size_t at = all.rfind(')');
  if (at == std::string::npos) return -1;
  std::istringstream rest(all.substr(at + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

char state_of(const std::string &task) {
  std::string s = status_field(task, "State");
  return s.empty() ? '?' : s[0];
}

// Every other thread of the process asleep.
bool all_asleep() {
  for (const std::string &t : other_threads())
    if (state_of(t) != 'S') return false;
  return true;
}

TEST(Stream, WorkersStayParkedBetweenPicturesAndCostNothing) {
  const engine::Job job = engine::Job::mandelbrot(-2, 2, 4, 256);
  auto picture = [&] {
    engine::Stream s(job, 5);
    for (int k = 0; k < 360000; ++k) ASSERT_EQ(s.next(), engine::iterate(job, k)) << "point " << k;
  };
  picture();
  int threads = live_threads();
  for (int i = 0; i < 3; ++i) picture();
  EXPECT_EQ(live_threads(), threads) << "a picture started threads of its own";
  EXPECT_EQ(engine::detail::attached_workers(), 0);
  // Parked: asleep, and no time spent while the program would wait at a
  // prompt. A worker leaving its last picture may still be on its way.
  for (int i = 0; i < 100 && !all_asleep(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> workers = other_threads();
  ASSERT_GE(workers.size(), 4u);
  std::vector<long> before;
  for (const std::string &t : workers) before.push_back(ticks_of(t));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (size_t i = 0; i < workers.size(); ++i) {
    EXPECT_EQ(state_of(workers[i]), 'S') << "thread " << workers[i];
    // A spinning thread takes thirty ticks in this time; one tick may be the
    // rest of its last picture, charged late.
    EXPECT_LE(ticks_of(workers[i]) - before[i], 1) << "thread " << workers[i] << " ran while parked";
  }
}

TEST(Stream, AStopOnACheapViewEndsAllClaiming) {
  // Views where most points escape at their first step, which never reach
  // the lanes' steps: after a stop no worker may go on claiming runs to the
  // picture's end. What may be out at the stop is the look-ahead (sixty-four
  // rows, 1280 runs) and a claim per thread.
  struct {
    const char *name;
    engine::Job job;
  } views[] = {
      {"far out", engine::Job::mandelbrot(-40, 40, 80, 256)},
      {"default", engine::Job::mandelbrot(-2, 2, 4, 256)},
      {"julia", engine::Job::julia(-0.8, 0.156, 512)},
  };
  const int threads = std::max(4, engine::thread_count());
  for (const auto &v : views) {
    for (int stop_at : {31, 20000, 200000}) {
      // Read as fast as a draw loop reads, so that workers are busy claiming
      // at the stop rather than waiting at the look-ahead's edge.
      std::vector<int16_t> got(static_cast<size_t>(stop_at));
      engine::Stream s(v.job, threads);
      for (int16_t &i : got) i = s.next();
      s.stop();
      EXPECT_EQ(engine::detail::attached_workers(), 0) << v.name;
      int reader_run = stop_at / 30;
      EXPECT_LE(s.claimed_runs(), reader_run + 1280 + 2 * 16 * threads)
          << v.name << ", stopped at " << stop_at << ": workers went on claiming";
      // After the cancel, only the claims already on their way: one each.
      EXPECT_LE(s.claimed_runs() - s.claimed_at_stop(), 16 * threads)
          << v.name << ", stopped at " << stop_at << ": claims after the stop";
      for (int k = 0; k < stop_at; ++k) ASSERT_EQ(got[k], engine::iterate(v.job, k)) << v.name << " point " << k;
    }
  }
}

TEST(Stream, AConstructionThatFailsLeavesNoWorkerAndTheSignals) {
  // Out of memory at each step of a stream's construction: the exception
  // reaches the caller, its signal mask is as it was, no worker is left in
  // a picture whose state is gone (the sanitizer build sees any touch of
  // it), and the next stream draws as ever.
  static engine::detail::Stage failing;
  engine::detail::construction_hook = [](engine::detail::Stage stage) {
    if (stage == failing) throw std::bad_alloc();
  };
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  const engine::Job job = engine::Job::mandelbrot(-0.5, 0.25, 0.5, 32512);  // all inside: slow
  for (auto stage : {engine::detail::Stage::state, engine::detail::Stage::pool, engine::detail::Stage::open}) {
    failing = stage;
    EXPECT_THROW(engine::Stream(job, 4), std::bad_alloc) << "stage " << static_cast<int>(stage);
    EXPECT_EQ(engine::detail::attached_workers(), 0) << "stage " << static_cast<int>(stage);
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    for (int sig = 1; sig < NSIG; ++sig)
      EXPECT_EQ(sigismember(&now, sig), sigismember(&before, sig))
          << "signal " << sig << " after a failure at stage " << static_cast<int>(stage);
  }
  engine::detail::construction_hook = nullptr;
  const engine::Job cheap = engine::Job::mandelbrot(-2, 2, 4, 256);
  engine::Stream s(cheap, 4);
  EXPECT_EQ(s.workers(), 3);
  for (int k = 0; k < 360000; ++k) ASSERT_EQ(s.next(), engine::iterate(cheap, k)) << "point " << k;
}

TEST(StreamDeathTest, TheProgramExitsCleanlyWithItsWorkers) {
  // exit() with the workers parked after a picture, and in the middle of
  // one (an error exit while drawing): the status is the program's, and
  // the sanitizer build's leak check at exit finds nothing.
  if (emulated()) GTEST_SKIP() << "the emulator cannot run a copy of the program by itself";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int status : {0, 255}) {
    EXPECT_EXIT(
        {
          engine::Stream s(engine::Job::mandelbrot(-2, 2, 4, 256), 4);
          for (int k = 0; k < 360000; ++k) s.next();
          s.stop();
          std::exit(status);
        },
        testing::ExitedWithCode(status), "")
        << "parked";
    EXPECT_EXIT(
        {
          auto *s = new engine::Stream(engine::Job::mandelbrot(-0.5, 0.25, 0.5, 32512), 4);
          s->next();
          std::exit(status);
        },
        testing::ExitedWithCode(status), "")
        << "in a picture";
  }
}

TEST(Stream, AChildOfForkHasWorkersOfItsOwn) {
  if (emulated()) GTEST_SKIP() << "the emulator cannot fork a process with threads";
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer ends a child of a threaded fork that starts threads";
#endif
  // The child of fork() runs only the thread that forked: the workers its
  // parent had parked are not there, and a picture in the child must not
  // count on them.
  { engine::Stream warm(engine::Job::mandelbrot(-2, 2, 4, 256), 4); }
  // The fork waits for the parent's workers to be parked: one still
  // starting may hold a lock of the allocator (the sanitizer's has no
  // handler for fork), which the child would then wait on for ever.
  for (int i = 0; i < 100 && !all_asleep(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // a hang is a failure, not a stuck suite
    engine::Stream s(boundary, 4);
    for (int i = 0; i < 200 && engine::detail::attached_workers() < 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool joined = engine::detail::attached_workers() == 3;
    bool exact = true;
    for (int k = 0; k < 2000; ++k) exact = exact && s.next() == engine::iterate(boundary, k);
    s.stop();
    _exit(joined && exact ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's workers did not join its picture, or its points are wrong";
}

}  // namespace
