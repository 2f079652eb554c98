// The page console's way to the page when the program runs in a worker of
// its own (the threaded page): the page's script lives in the browser's main
// thread, so what the program shows goes there through the calls emscripten
// proxies to it, and the keys come the other way through a ring in the
// program's shared memory, which the page writes and the program reads
// without a call. A wait for a key blocks this worker on the ring (a futex:
// Atomics.wait), which the page wakes with every key it writes.
//
// The page has one writer of the ring (the page's script) and one reader
// (the program's console): each counter is written by one side only, and
// counts bytes since the start, so the two never need a lock.
#include <emscripten.h>
#include <emscripten/threading.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

// The calls proxied to the page name their arguments $0, $1.
#pragma clang diagnostic ignored "-Wdollar-in-identifier-extension"

namespace {

struct Ring {
  std::atomic<uint32_t> written{0};  // the page's
  std::atomic<uint32_t> taken{0};    // ours
  static constexpr uint32_t size = 1 << 16;
  uint8_t bytes[size];
};
static_assert(sizeof(std::atomic<uint32_t>) == 4);

Ring ring;
bool announced = false;

// The page learns where the ring is when the program first looks for keys;
// until then it keeps what is typed.
void announce() {
  if (announced) return;
  announced = true;
  MAIN_THREAD_EM_ASM({ Module.page.ring($0, $1); }, &ring, Ring::size);
}

// What the program writes goes out in one call a wait, a turn or a buffer
// full, not one a printf: each call waits for the page's thread.
std::string out;
constexpr size_t out_limit = 1 << 16;

}  // namespace

void page_flush() {
  if (out.empty()) return;
  MAIN_THREAD_EM_ASM({ Module.page.write(HEAPU8, $0, $1); }, out.data(), static_cast<int>(out.size()));
  out.clear();
}

int page_take_keys(char *buf, int max) {
  announce();
  uint32_t taken = ring.taken.load(std::memory_order_relaxed);
  uint32_t n = ring.written.load(std::memory_order_acquire) - taken;
  if (n > static_cast<uint32_t>(max)) n = static_cast<uint32_t>(max);
  for (uint32_t i = 0; i < n; ++i) buf[i] = static_cast<char>(ring.bytes[(taken + i) % Ring::size]);
  ring.taken.store(taken + n, std::memory_order_release);
  return static_cast<int>(n);
}

void page_write(const char *data, int n) {
  out.append(data, static_cast<size_t>(n));
  if (out.size() >= out_limit) page_flush();
}

// ms < 0: until a key; 0: nothing to wait for, the page has a thread of its
// own; else at most ms.
void page_pause(int ms) {
  page_flush();
  if (ms == 0) return;
  announce();
  uint32_t seen = ring.written.load(std::memory_order_acquire);
  if (seen != ring.taken.load(std::memory_order_relaxed)) return;
  // The page says "waiting" only if it finds the ring still empty then.
  if (ms < 0) MAIN_THREAD_ASYNC_EM_ASM({ Module.page.waiting(); });
  emscripten_futex_wait(&ring.written, seen, ms < 0 ? INFINITY : static_cast<double>(ms));
}
