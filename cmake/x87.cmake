# The pictures are defined by x87 double-extended arithmetic (64-bit
# significand, 15-bit exponent). `long double` is that format on x86-64 with
# GCC and Clang; anywhere else the pictures would silently differ, so refuse.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([=[
#include <limits>
static_assert(std::numeric_limits<long double>::digits == 64);
static_assert(std::numeric_limits<long double>::max_exponent == 16384);
static_assert(std::numeric_limits<long double>::is_iec559);
#if !defined(__x86_64__) && !defined(__i386__)
#error not x87
#endif
int main() { return 0; }
]=] FRACTALS_HAVE_X87_LONG_DOUBLE)
if(NOT FRACTALS_HAVE_X87_LONG_DOUBLE)
  message(FATAL_ERROR
    "This compiler's long double is not the x87 double-extended format "
    "(64-bit significand). The pictures must be computed in that format: "
    "build on x86-64 with GCC or Clang.")
endif()
