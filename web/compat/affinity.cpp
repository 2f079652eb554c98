// The processor calls the engine makes, for emscripten 3.1.6's C library,
// which declares them but has none. With threads, the process may run on
// every core the browser reports (navigator.hardwareConcurrency); without,
// on one processor, number 0. Either way there is no placing a thread: the
// browser puts its workers where it likes.
#include <pthread.h>
#include <sched.h>

#include <cstring>

#if defined(__EMSCRIPTEN_PTHREADS__)
#include <emscripten/threading.h>
#endif

extern "C" {

int sched_getaffinity(pid_t, size_t size, cpu_set_t *set) {
  std::memset(set, 0, size);
  int cores = 1;
#if defined(__EMSCRIPTEN_PTHREADS__)
  cores = emscripten_num_logical_cores();
#endif
  for (int i = 0; i < cores && static_cast<size_t>(i) < 8 * size; ++i) CPU_SET(i, set);
  if (cores < 1) CPU_SET(0, set);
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
