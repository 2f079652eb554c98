// The table of kernels: a new kernel is one entry here.
#include <atomic>
#include <cstdlib>
#include <string>

#include "engine/fpstate.h"
#include "engine/hooks.h"
#include "engine/kernels/entries.h"
#include "engine/kernels/kernel.h"

namespace engine {

namespace {

bool always() { return true; }

// Relaxed order is enough, since the flag publishes no other data.
std::atomic<bool> avx512_masked{false};
bool avx512_usable() { return !avx512_masked.load(std::memory_order_relaxed) && detail::avx512_available(); }

// Fastest first where known: the first one is the measurement's yardstick.
const KernelEntry table[] = {
    {Kernel::avx512, "avx512", avx512_usable, detail::run_avx512, detail::avx512_step4},
    {Kernel::vector, "vector", simd_available, detail::run_simd, detail::simd_step4},
    {Kernel::x87, "x87", detail::x87_available, detail::run_x87},
    {Kernel::portable, "portable", portable_available, detail::run_portable, detail::portable_step4},
    {Kernel::lanes, "lanes", always, detail::run_lanes},
};
// Strictly less, because tallies are indexed by the kernel's value and automatic takes 0: five
// entries reach index 5 and need six slots.
static_assert(std::size(table) < kernel_slots);

}  // namespace

void detail::mask_avx512(bool masked) { avx512_masked.store(masked, std::memory_order_relaxed); }

std::span<const KernelEntry> kernels() { return table; }

const KernelEntry &entry(Kernel k) {
  for (const KernelEntry &e : table)
    if (e.kernel == k) return e;
  // Automatic has no entry and ends up here, at lanes, which runs everywhere.
  return table[std::size(table) - 1];
}

const char *kernel_names() {
  // Static, so the returned pointer stays valid after the call.
  static const std::string names = [] {
    std::string s;
    for (const KernelEntry &e : table) s += (s.empty() ? "" : "|") + std::string(e.name);
    return s;
  }();
  return names.c_str();
}

Kernel kernel_named(std::string_view name) {
  for (const KernelEntry &e : table)
    if (name == e.name) return e.kernel;
  // An unknown name is no error: choose() then goes by the table's order.
  return Kernel::automatic;
}

Kernel choose(Kernel requested) {
  // Automatic must be ruled out first: entry() would answer with lanes, which is available, and
  // automatic itself would be returned.
  if (requested != Kernel::automatic && entry(requested).available()) return requested;
  // Settled once per process, at the first call that gets here; a later change to the environment
  // or to the AVX-512 mask does not alter it.
  static const Kernel fallback = [] {
    const char *name = std::getenv(kernel_variable);
    Kernel k = name ? kernel_named(name) : Kernel::automatic;
    if (k != Kernel::automatic && entry(k).available()) return k;
    for (const KernelEntry &e : kernels())
      if (e.available()) return e.kernel;
    return kernels().back().kernel;
  }();
  return fallback;
}

bool run(Lanes &lanes, const Plane &plane, Feed &feed, Kernel kernel) {
  ExactFloats exact;  // every kernel, on every thread, in the state it is exact in
  // choose() never returns automatic, so the entry found is the chosen kernel's own.
  return entry(choose(kernel)).run(lanes, plane, feed);
}

}  // namespace engine
