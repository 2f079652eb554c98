// The table of kernels: a new kernel is one entry here.
#include "engine/lanes.h"

namespace engine {

namespace {

bool always() { return true; }

// Fastest first where known: the first one is the measurement's yardstick.
const KernelEntry table[] = {
    {Kernel::vector, "vector", simd_available, detail::run_simd},
    {Kernel::x87, "x87", detail::x87_available, detail::run_x87},
    {Kernel::portable, "portable", portable_available, detail::run_portable},
    {Kernel::lanes, "lanes", always, detail::run_lanes},
};
static_assert(std::size(table) < kernel_slots);

}  // namespace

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
