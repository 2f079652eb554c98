// The processor calls the engine makes, for emscripten 3.1.6's C library,
// which declares them but has none: the page computes on one processor,
// number 0, and there is nowhere else to put a thread.
#include <pthread.h>
#include <sched.h>

#include <cstring>

extern "C" {

int sched_getaffinity(pid_t, size_t size, cpu_set_t *set) {
  std::memset(set, 0, size);
  CPU_SET(0, set);
  return 0;
}

int sched_setaffinity(pid_t, size_t, const cpu_set_t *) {
  return 0;
}

int sched_getcpu() {
  return 0;
}

int pthread_setaffinity_np(pthread_t, size_t, const cpu_set_t *) {
  return 0;
}

int __sched_cpucount(size_t size, const cpu_set_t *set) {
  int n = 0;
  const auto *bytes = reinterpret_cast<const unsigned char *>(set);
  for (size_t i = 0; i < size; ++i) n += __builtin_popcount(bytes[i]);
  return n;
}

}  // extern "C"
