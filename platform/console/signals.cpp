// The console's signal handlers and their self-pipe.
#include "platform/console/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace plat::sig {
namespace {

constexpr std::array<int, 6> caught{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};

std::array<std::atomic<bool>, NSIG> noted{};
std::array<struct sigaction, NSIG> previous{};
std::array<bool, NSIG> installed{};
int pipe_r = -1, pipe_w = -1;

void on_signal(int signo) {
  int saved = errno;
  noted[signo].store(true, std::memory_order_relaxed);
  char byte = static_cast<char>(signo);
  // A full pipe already holds a wake-up; losing this byte loses nothing.
  (void)!write(pipe_w, &byte, 1);
  errno = saved;
}

void catch_one(int signo) {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (installed[signo]) {
    sigaction(signo, &sa, nullptr);
    return;
  }
  // A signal ignored by whoever started us (nohup, a background job of a
  // shell without job control) stays ignored, as it was meant to.
  sigaction(signo, nullptr, &previous[signo]);
  if (previous[signo].sa_handler == SIG_IGN) return;
  sigaction(signo, &sa, nullptr);
  installed[signo] = true;
}

}  // namespace

void install() {
  if (pipe_r < 0) {
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
      return;  // no pipe, no handlers: signals act as usual
    pipe_r = p[0];
    pipe_w = p[1];
  }
  for (int s : caught) catch_one(s);
}

void uninstall() {
  for (int s : caught)
    if (installed[s]) {
      sigaction(s, &previous[s], nullptr);
      installed[s] = false;
    }
}

int wake_fd() {
  return pipe_r;
}

int take() {
  char buf[64];
  while (pipe_r >= 0 && read(pipe_r, buf, sizeof buf) > 0) {
  }
  for (int s = 1; s < NSIG; ++s)
    if (noted[s].exchange(false, std::memory_order_relaxed)) return s;
  return 0;
}

void raise_default(int signo) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signo, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signo);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signo);
  // Still here: a stop that has been continued, or a signal whose default is
  // to be ignored. Catch it again.
  if (installed[signo]) catch_one(signo);
}

}  // namespace plat::sig
