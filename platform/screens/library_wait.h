// Calls into a library that may wait on something outside for ever, and
// without giving signals a chance: a display server's client library waits
// for its server's replies without a limit and goes back to waiting when a
// signal interrupts it. While such a call is under way on any thread, the
// console cannot act on an ending signal at its next check, since that check
// may never come: the signal's handler ends the program itself.
#pragma once

#include <atomic>

namespace plat {

// How many such calls are under way; lock-free, so a handler may read it.
inline std::atomic<int> library_waits{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Marks a call that may wait on the outside, for its whole scope. Calls that
// signal the program themselves (a key that interrupts) stay outside it, so
// that those end it in the ordinary way.
class LibraryWait {
 public:
  LibraryWait() { library_waits.fetch_add(1); }
  ~LibraryWait() { library_waits.fetch_sub(1); }
  LibraryWait(const LibraryWait &) = delete;
  LibraryWait &operator=(const LibraryWait &) = delete;
};

inline bool library_wait_under_way() {
  return library_waits.load() > 0;
}

}  // namespace plat
