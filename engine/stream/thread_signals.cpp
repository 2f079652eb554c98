// The fault signals opened in a worker thread, with a signal stack.
#include "engine/stream/thread_signals.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace engine {

void open_fault_signals() {
#if defined(__EMSCRIPTEN__)
  // A web page's program has one thread and no signals to open.
#else
  stack_t now{};
  // A stack the thread has been given already (by a sanitizer) serves.
  if (sigaltstack(nullptr, &now) == 0 && (now.ss_flags & SS_DISABLE) != 0) {
    // Room for the processor's whole state, which the system saves there,
    // and for the handler. Workers live as long as the process: never freed.
#if defined(_SC_MINSIGSTKSZ)
    long least = sysconf(_SC_MINSIGSTKSZ);
#else
    long least = MINSIGSTKSZ;
#endif
    size_t size = std::max<size_t>(size_t{64} << 10, least > 0 ? 4 * static_cast<size_t>(least) : 0);
    void *stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack != MAP_FAILED) {
      stack_t given{};
      given.ss_sp = stack;
      given.ss_size = size;
      if (sigaltstack(&given, nullptr) != 0) munmap(stack, size);
    }
  }
  sigset_t faults;
  sigemptyset(&faults);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigaddset(&faults, s);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
#endif
}

}  // namespace engine
