// std::bit_cast for emscripten 3.1.6, whose C++ library predates it; the
// compiler's builtin is what later libraries implement it with. Included
// into every file of the web page's build.
#pragma once

#if defined(__cplusplus) && __has_include(<version>)
#include <version>
#if !defined(__cpp_lib_bit_cast)
#include <bit>
#include <type_traits>

namespace std {
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From &from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
#endif
