// A program for the console's tests: runs the steps named on its command
// line, in order, as the fractal programs would use the console, and reports
// each result in brackets so that a test can find it in the output.
//   getch getche kbhit   one call, its result shown
//   poll                 kbhit until a key waits, as a drawing loop does
//   d f                  scanf "%d" into a 16-bit integer, "%f" into a float
//   clrscr  modes        clear the screen; show the terminal's ICANON and ECHO
//   say:TEXT  exit:N  sleep:MS  ticks:MS (the hot path's tick, for MS ms)
//   spin:MS              busy for MS ms without a tick, as a long computation
//   fill:N               N lines of output, as fast as they are taken
//   raise:NAME           raises the signal of that name (SEGV, USR1, ...)
//   fault  throw         a real invalid memory access; an exception nobody catches
//   overflow             a recursion without end: the stack runs out
//   trap  refused        a breakpoint instruction; a system call a seccomp
//                        filter refuses with SIGSYS (the program goes on
//                        after either, unless the signal ends it)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/console.h"
#include "platform/console/core.h"

namespace {

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void nap_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&ts, nullptr);
}

// A filter that answers one system call with SIGSYS and lets every other
// one through; then that call.
void refused_call() {
#if defined(__x86_64__)
  constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
  printf("[no seccomp here]");
  return;
#endif
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getpriority, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
    printf("[no seccomp here]");
    return;
  }
  syscall(SYS_getpriority, 0, 0);
}

// Each call keeps a page of its own on the stack until there is none left;
// called through a pointer the compiler cannot follow.
int deeper(int n);
int (*volatile next_deeper)(int) = deeper;
int deeper(int n) {
  volatile char page[4096];
  page[static_cast<size_t>(n) % sizeof page] = static_cast<char>(n);
  return next_deeper(n + 1) + page[0];
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    std::string arg;
    if (auto colon = step.find(':'); colon != std::string::npos) {
      arg = step.substr(colon + 1);
      step.resize(colon);
    }
    if (step == "getch") {
      printf("[getch %d]", getch());
    } else if (step == "getche") {
      int k = getche();
      printf("[getche %d]", k);
    } else if (step == "kbhit") {
      printf("[kbhit %d]", kbhit());
    } else if (step == "poll") {
      while (kbhit() == 0) {
      }
      printf("[key waits]");
    } else if (step == "d") {
      int16_t v = 0;
      scanf("%hd", &v);
      printf("[d %d]", v);
    } else if (step == "f") {
      float v = 0;
      scanf("%f", &v);
      printf("[f %f]", v);
    } else if (step == "clrscr") {
      clrscr();
      printf("[cleared]");
    } else if (step == "modes") {
      termios t{};
      tcgetattr(STDIN_FILENO, &t);
      printf("[modes icanon=%d echo=%d]", (t.c_lflag & ICANON) != 0, (t.c_lflag & ECHO) != 0);
    } else if (step == "say") {
      printf("%s", arg.c_str());
    } else if (step == "exit") {
      std::exit(std::atoi(arg.c_str()));
    } else if (step == "sleep") {
      nap_ms(std::atol(arg.c_str()));
    } else if (step == "spin") {
      long until = now_ms() + std::atol(arg.c_str());
      while (now_ms() < until) {
      }
    } else if (step == "fill") {
      for (long n = std::atol(arg.c_str()); n > 0; --n)
        printf("%063ld\n", n);
    } else if (step == "raise") {
      for (int s = 1; s < NSIG; ++s)
        if (const char *name = sigabbrev_np(s); name != nullptr && arg == name) raise(s);
      printf("[still here]");
    } else if (step == "fault") {
      // An address the compiler cannot see is bad, in the first page.
      volatile int *nowhere = reinterpret_cast<volatile int *>(static_cast<uintptr_t>(argc) * 8);
      *nowhere = 1;
    } else if (step == "overflow") {
      printf("[%d]", deeper(0));
    } else if (step == "trap") {
#if defined(__x86_64__)
      asm volatile("int3");
#elif defined(__aarch64__)
      asm volatile("brk #0");
#endif
      printf("[still here]");
    } else if (step == "refused") {
      refused_call();
      printf("[still here]");
    } else if (step == "throw") {
      throw std::runtime_error("nobody catches this");
    } else if (step == "ticks") {
      long until = now_ms() + std::atol(arg.c_str());
      while (now_ms() < until) plat::con::tick();
    } else {
      printf("[unknown step %s]", step.c_str());
    }
  }
  printf("[end]");
  return 0;
}
