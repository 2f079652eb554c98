// Arithmetic the pictures are defined in: x87 double-extended intermediates
// (64-bit significand, 15-bit exponent), rounded to double only where stored.
#pragma once

#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384,
              "long double must be the x87 double-extended format: build on x86-64");

namespace plat {

// The square root of a double, handed back unrounded at extended precision,
// so that comparing it with 2.0 holds exactly when the double exceeds 4.0.
// Callers bring it into scope with `using plat::sqrt;`.
inline long double sqrt(double v) { return __builtin_sqrtl(static_cast<long double>(v)); }

}  // namespace plat
