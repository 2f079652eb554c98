// The table of kernels: a new kernel is one entry here.
#include <atomic>

#include "engine/kernels/lanes.h"

namespace engine {

namespace {

bool always() { return true; }

std::atomic<bool> avx512_masked{false};
bool avx512_usable() { return !avx512_masked.load(std::memory_order_relaxed) && detail::avx512_available(); }

// Fastest first where known: the first one is the measurement's yardstick.
const KernelEntry table[] = {
    {Kernel::avx512, "avx512", avx512_usable, detail::run_avx512},
    {Kernel::vector, "vector", simd_available, detail::run_simd},
    {Kernel::x87, "x87", detail::x87_available, detail::run_x87},
    {Kernel::portable, "portable", portable_available, detail::run_portable},
    {Kernel::lanes, "lanes", always, detail::run_lanes},
};
static_assert(std::size(table) < kernel_slots);

}  // namespace

void detail::mask_avx512(bool masked) { avx512_masked.store(masked, std::memory_order_relaxed); }

std::span<const KernelEntry> kernels() { return table; }

const KernelEntry &entry(Kernel k) {
  for (const KernelEntry &e : table)
    if (e.kernel == k) return e;
  return table[std::size(table) - 1];
}

Kernel kernel_named(std::string_view name) {
  for (const KernelEntry &e : table)
    if (name == e.name) return e.kernel;
  return Kernel::automatic;
}

}  // namespace engine
