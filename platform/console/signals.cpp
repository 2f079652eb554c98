// The console's signal handlers and their self-pipe.
#include "platform/console/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/screens/library_wait.h"

namespace plat::sig {
namespace {

// Signals that are only noted, to be acted on in ordinary code: those that
// end the program by default, and the stop and the continuation.
constexpr std::array<int, 16> noting{SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM, SIGUSR1,
                                     SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
                                     SIGPWR,  SIGSTKFLT, SIGTSTP, SIGCONT};
// Signals of a process that is already broken: the terminal is given back in
// the handler itself.
constexpr std::array<int, 7> faults{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

std::array<std::atomic<bool>, NSIG> noted{};
std::array<struct sigaction, NSIG> previous{};
std::array<bool, NSIG> installed{};
std::array<bool, NSIG> found_ignored{};
int pipe_r = -1, pipe_w = -1;
pthread_t owner{};
void (*emergency_hook)() = nullptr;

// Every SIGCONT counts; SIGTSTP records the count it came at.
std::atomic<unsigned> continues{0};
std::atomic<unsigned> continues_at_stop{0};

// A screen's library may be waiting on the outside for ever (a display
// server that stalls), and the console's next check with it: the ending
// happens here, the terminal given back as for a fault.
void end_at_once(int signo) {
  if (emergency_hook != nullptr) emergency_hook();
  raise_default(signo);
}

void on_signal(int signo) {
  int saved = errno;
  if (signo != SIGTSTP && signo != SIGCONT && library_wait_under_way()) end_at_once(signo);
  if (signo == SIGCONT) continues.fetch_add(1, std::memory_order_relaxed);
  if (signo == SIGTSTP)
    continues_at_stop.store(continues.load(std::memory_order_relaxed), std::memory_order_relaxed);
  noted[signo].store(true, std::memory_order_relaxed);
  char byte = static_cast<char>(signo);
  // A full pipe already holds a wake-up; losing this byte loses nothing.
  (void)!write(pipe_w, &byte, 1);
  // Delivered to another thread, the signal would leave the console's own
  // thread blocked where it is (in a write to a pipe nobody reads, say):
  // it gets the signal too, so that the call returns.
  if (!pthread_equal(pthread_self(), owner)) pthread_kill(owner, signo);
  errno = saved;
}

bool stop_overtaken() {
  return continues.load(std::memory_order_relaxed) !=
         continues_at_stop.load(std::memory_order_relaxed);
}

// Started through a wrapper (sh -c, time, timeout --foreground), our parent
// shares our process group and got the same stop from the terminal.
bool wrapper_in_group() {
  pid_t parent = getppid();
  return parent > 1 && getpgid(parent) == getpgrp();
}

bool parent_stopped() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(getppid()));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // The state follows the name, which may itself hold spaces and brackets.
  const char *end = std::strrchr(buf, ')');
  return end != nullptr && end[1] == ' ' && end[2] == 'T';
}

// A failed write tells a reader that went away; nothing to note.
void on_pipe(int) {}

// The system's own handling of `signo`: SIG_DFL or SIG_IGN.
void set_plain(int signo, void (*disposition)(int)) {
  struct sigaction sa {};
  sa.sa_handler = disposition;
  sigemptyset(&sa.sa_mask);
  sigaction(signo, &sa, nullptr);
}

void on_fault(int signo, siginfo_t *info, void *) {
  int saved = errno;
  if (emergency_hook != nullptr) emergency_hook();
  // Whatever was there before us (the default, or a sanitizer's report)
  // takes the signal: a fault sent by the processor comes again when the
  // instruction is retried on return; one that was sent is sent again. A
  // breakpoint and a refused system call are not retried (the breakpoint has
  // been passed, the call has failed), so those are sent again as well.
  sigaction(signo, &previous[signo], nullptr);
  installed[signo] = false;
  if (info == nullptr || info->si_code <= 0 || signo == SIGTRAP || signo == SIGSYS) raise(signo);
  errno = saved;
}

struct sigaction action_for(int signo) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  bool is_fault = false;
  for (int f : faults) is_fault |= f == signo;
  if (is_fault) {
    sa.sa_sigaction = on_fault;
    // A stack overflow leaves no room for the handler on the stack that
    // overflowed: it runs on the thread's own signal stack.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  } else if (signo == SIGPIPE) {
    sa.sa_handler = on_pipe;
    sa.sa_flags = SA_RESTART;
  } else {
    sa.sa_handler = on_signal;
    // A signal that ends the program interrupts the call it waits in; a stop
    // or a continuation does not.
    sa.sa_flags = signo == SIGTSTP || signo == SIGCONT ? SA_RESTART : 0;
    // The stop and the continuation are counted in the order the system took
    // them. Taken together, the later one's handler would run first (its
    // frame is laid over the other's), and a continuation could come while
    // the stop's handler is still on its way to record the count: a stop the
    // continuation had undone would look as if it still held. Each handler
    // keeps the other signal waiting until it has returned.
    sigaddset(&sa.sa_mask, SIGTSTP);
    sigaddset(&sa.sa_mask, SIGCONT);
  }
  return sa;
}

void catch_one(int signo) {
  struct sigaction sa = action_for(signo);
  if (installed[signo]) {
    sigaction(signo, &sa, nullptr);
    return;
  }
  // A signal ignored by whoever started us (nohup, a background job of a
  // shell without job control) stays ignored, as it was meant to.
  if (sigaction(signo, nullptr, &previous[signo]) != 0) return;
  found_ignored[signo] = previous[signo].sa_handler == SIG_IGN;
  if (found_ignored[signo]) return;
  sigaction(signo, &sa, nullptr);
  installed[signo] = true;
}

std::vector<int> all_caught() {
  std::vector<int> all(noting.begin(), noting.end());
  all.insert(all.end(), faults.begin(), faults.end());
  all.push_back(SIGPIPE);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) all.push_back(s);
  return all;
}

}  // namespace

void give_thread_a_signal_stack() {
  stack_t now{};
  // One the thread has already (a sanitizer's) serves as well.
  if (sigaltstack(nullptr, &now) != 0 || (now.ss_flags & SS_DISABLE) == 0) return;
  // Room for the processor's whole state, which the system saves on it, and
  // for the handler; never freed, as the thread may fault until it ends.
  long least = sysconf(_SC_MINSIGSTKSZ);
  size_t size = std::max<size_t>(size_t{64} << 10, least > 0 ? 4 * static_cast<size_t>(least) : 0);
  void *stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return;
  stack_t given{};
  given.ss_sp = stack;
  given.ss_size = size;
  if (sigaltstack(&given, nullptr) != 0) munmap(stack, size);
}

bool install(void (*emergency)()) {
  if (pipe_r < 0) {
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    pipe_r = p[0];
    pipe_w = p[1];
  }
  owner = pthread_self();
  emergency_hook = emergency;
  give_thread_a_signal_stack();
  for (int s : all_caught()) catch_one(s);
  return true;
}

void uninstall() {
  for (int s : all_caught())
    if (installed[s]) {
      sigaction(s, &previous[s], nullptr);
      installed[s] = false;
    }
}

int wake_fd() {
  return pipe_r;
}

namespace {
void empty_pipe() {
  char buf[64];
  while (pipe_r >= 0 && read(pipe_r, buf, sizeof buf) > 0) {
  }
}
}  // namespace

int take() {
  empty_pipe();
  for (int s = 1; s < NSIG; ++s)
    if (noted[s].exchange(false, std::memory_order_relaxed)) return s;
  return 0;
}

int take_ending() {
  empty_pipe();
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGTSTP && s != SIGCONT && noted[s].exchange(false, std::memory_order_relaxed)) return s;
  return 0;
}

void raise_default(int signo) {
  set_plain(signo, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signo);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signo);
  // Still here: a signal whose default is to be ignored. Catch it again.
  if (installed[signo]) catch_one(signo);
}

bool ending_noted() {
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGTSTP && s != SIGCONT && noted[s].load(std::memory_order_relaxed)) return true;
  return false;
}

bool stop_unless_overtaken() {
  if (stop_overtaken()) return false;
  if (wrapper_in_group()) {
    // A wrapper that does not catch the stop has stopped at once, or does
    // within moments, and its shell then takes the job for stopped. One that
    // catches it (and waits for us to stop first) is given up on after a
    // while.
    // A deadline on the monotonic clock: counted in rounds of a sleep, the
    // wait grows with every round that a busy host makes longer.
    constexpr long wrapper_wait_ns = 250'000'000;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    auto waited_ns = [&] {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      return (now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec);
    };
    bool stopped = false;
    while (!(stopped = parent_stopped()) && waited_ns() < wrapper_wait_ns) {
      if (stop_overtaken()) return false;
      if (ending_noted()) return true;
      timespec one_ms{0, 1000000};
      nanosleep(&one_ms, nullptr);
    }
    if (stopped) {
      // As its shell sees it, the job is stopped already: the `fg` is what
      // we wait for. A stop of our own would not be safe here: raising it
      // throws away a continuation sent a moment before that we have not
      // taken yet, and we would stay stopped in a job the shell has
      // continued. Every signal we note waits while we look, so that none
      // comes between the look and the wait and leaves the wait to go on.
      sigset_t noted_ones, old;
      sigemptyset(&noted_ones);
      for (int s : all_caught()) sigaddset(&noted_ones, s);
      for (int f : faults) sigdelset(&noted_ones, f);
      pthread_sigmask(SIG_BLOCK, &noted_ones, &old);
      while (!stop_overtaken() && !ending_noted()) sigsuspend(&old);
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      return true;
    }
  }
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &tstp, &old);
  set_plain(SIGTSTP, SIG_DFL);
  // Pending, not yet acted on: a SIGCONT from this moment on discards it
  // (the system drops pending stops when a continuation is sent), and one
  // that came before is seen in the count. Only a continuation sent in the
  // instant before the raise, still on its way to us, is lost to it; with
  // nobody else in the job stopped, nobody has a reason to send one.
  raise(SIGTSTP);
  bool stopping = !stop_overtaken();
  if (!stopping) set_plain(SIGTSTP, SIG_IGN);  // drops the pending stop
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);  // stopped here until continued
  if (installed[SIGTSTP]) catch_one(SIGTSTP);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return stopping;
}

bool ignored_at_start(int signo) {
  return signo > 0 && signo < NSIG && found_ignored[signo];
}

}  // namespace plat::sig
