// The programs' door to the arithmetic the pictures are defined in: the
// type `extended` (arith/type.h) and the unrounded square root.
#pragma once

#include "arith/type.h"

namespace plat {

// The square root of a double, handed back unrounded at extended precision,
// so that comparing it with 2.0 holds exactly when the double exceeds 4.0.
// Callers bring it into scope with `using plat::sqrt;`.
#if FRACTALS_X87
inline extended sqrt(double v) { return __builtin_sqrtl(static_cast<long double>(v)); }
#else
inline extended sqrt(double v) { return sqrt(extended(v)); }
#endif

}  // namespace plat
