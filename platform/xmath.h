// Arithmetic the pictures are defined in: x87 double-extended intermediates
// (64-bit significand, 15-bit exponent), rounded to double only where stored.
//
// `extended` is that format. On x86-64 it is long double, the x87's own
// format, at no cost; elsewhere long double is another format (binary128 on
// ARM64, or plain double), so the same results come from the software type
// in arith/, exact bit for bit. FRACTALS_SOFTWARE_EXTENDED picks the
// software type on x86-64 too.
#pragma once

#if defined(__x86_64__) && __LDBL_MANT_DIG__ == 64 && !defined(FRACTALS_SOFTWARE_EXTENDED)
#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384,
              "long double must be the x87 double-extended format");

using extended = long double;
#define FRACTALS_X87 1
#else
#include "arith/extended.h"

using extended = arith::Extended;
#define FRACTALS_X87 0
#endif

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
