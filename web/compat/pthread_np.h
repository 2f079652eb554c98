// What emscripten 3.1.6's C library lacks of the thread calls the engine
// makes: placing a thread on a processor before it starts. The browser
// places its workers itself, so there is nothing to do. Included into every
// file of the web page's build.
#pragma once

#include <pthread.h>
#include <sched.h>

static inline int pthread_attr_setaffinity_np(pthread_attr_t *, size_t, const cpu_set_t *) {
  return 0;
}
