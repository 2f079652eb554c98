// What emscripten 3.1.6's C library lacks of the thread calls the engine
// makes: placing a thread on a processor before it starts. The page's build
// starts no threads, so there is nothing to place. Included into every file
// of the web page's build.
#pragma once

#include <pthread.h>
#include <sched.h>

static inline int pthread_attr_setaffinity_np(pthread_attr_t *, size_t, const cpu_set_t *) {
  return 0;
}
