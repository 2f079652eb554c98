# The pictures are defined by x87 double-extended arithmetic (64-bit
# significand, 15-bit exponent). Where long double is that format (x86-64
# with GCC or Clang) the programs compute in long double itself; anywhere
# else arith/type.h takes the software type of arith/extended.h, which gives the
# same results bit for bit. FRACTALS_SOFTWARE_EXTENDED picks the software
# type on x86-64 too, to compare the two there.
include(CheckCXXSourceCompiles)
option(FRACTALS_SOFTWARE_EXTENDED "Compute in the software double-extended type even where long double is the x87's" OFF)
check_cxx_source_compiles([=[
#include <limits>
static_assert(std::numeric_limits<long double>::digits == 64);
static_assert(std::numeric_limits<long double>::max_exponent == 16384);
static_assert(std::numeric_limits<long double>::is_iec559);
#if !defined(__x86_64__)
#error not x86-64
#endif
int main() { return 0; }
]=] FRACTALS_HAVE_X87_LONG_DOUBLE)
if(FRACTALS_SOFTWARE_EXTENDED)
  add_compile_definitions(FRACTALS_SOFTWARE_EXTENDED)
endif()
if(FRACTALS_HAVE_X87_LONG_DOUBLE AND NOT FRACTALS_SOFTWARE_EXTENDED)
  message(STATUS "Arithmetic: the x87's double-extended long double")
else()
  message(STATUS "Arithmetic: double-extended in software (arith/), the x87's results bit for bit")
endif()
