// Arithmetic the pictures are defined in: x87 double-extended intermediates
// (64-bit significand, 15-bit exponent), rounded to double only where stored.
//
// `extended` is that format, chosen here for the engine and the programs
// alike. On x86-64 it is long double, the x87's own format, at no cost;
// elsewhere long double is another format (binary128 on ARM64, or plain
// double), so the same results come from the software type of extended.h,
// exact bit for bit. FRACTALS_SOFTWARE_EXTENDED picks the software type on
// x86-64 too.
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
