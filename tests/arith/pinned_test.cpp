// The arithmetic's results pinned by a digest of what the x87 gives, so that
// a build with no x87 to compare with (WebAssembly under node) still checks
// the software type against it: every operation on random operands from the
// whole format and on the values at its edges, each result's bits hashed
// (NaN as NaN, not by payload). On x86-64 the same test checks the pin
// against the x87 itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/xmath.h"

namespace {

struct Bits {
  uint16_t se;
  uint64_t sig;
};

extended make(Bits b) {
#if FRACTALS_X87
  long double x = 0;
  std::memcpy(&x, &b.sig, 8);
  std::memcpy(reinterpret_cast<char *>(&x) + 8, &b.se, 2);
  return x;
#else
  return extended::from_bits(b.se, b.sig);
#endif
}

Bits bits(extended x) {
#if FRACTALS_X87
  Bits b{};
  std::memcpy(&b.sig, &x, 8);
  std::memcpy(&b.se, reinterpret_cast<const char *>(&x) + 8, 2);
  return b;
#else
  return {x.sign_exponent(), x.significand()};
#endif
}

// The square root in the format itself: std::sqrt for long double, the
// software type's own found by its argument.
extended root(extended x) {
  using std::sqrt;
  return sqrt(x);
}

struct Digest {
  uint64_t h = 0xcbf29ce484222325;
  void add(uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 0x100000001b3;
    }
  }
  void add(extended x) {
    Bits b = bits(x);
    bool nan = (b.se & 0x7fff) == 0x7fff && (b.sig << 1) != 0;
    add(nan ? uint64_t{0x7fff} : (uint64_t{b.se} << 48) ^ b.sig);
    if (!nan) add(uint64_t{b.se});
  }
  void add(double x) {
    uint64_t v;
    std::memcpy(&v, &x, 8);
    add(std::isnan(x) ? uint64_t{0x7ff8000000000000} : v);
  }
};

// Operands from every part of the format: any exponent, subnormals and
// zeros, infinities and NaN, exponents near 1 more often, and significands
// with long runs of ones and zeros, where roundings carry.
std::vector<extended> operands() {
  std::vector<extended> v;
  std::mt19937_64 rng(20261225);
  const uint64_t lead = uint64_t{1} << 63;
  for (uint16_t se : {0, 1, 0x3fff, 0x4000, 0x7ffe, 0x7fff})
    for (uint64_t sig : {uint64_t{0}, uint64_t{1}, lead, lead | 1, ~uint64_t{0}, lead >> 1})
      for (uint16_t sign : {0, 0x8000}) {
        uint64_t s = se == 0 ? sig & ~lead : sig | lead;
        v.push_back(make({static_cast<uint16_t>(se | sign), s}));
      }
  for (int i = 0; i < 6000; ++i) {
    uint64_t r = rng();
    uint16_t se;
    switch (r % 4) {
      case 0:
        se = static_cast<uint16_t>(rng() % 0x8000);
        break;
      case 1:
        se = static_cast<uint16_t>(0x3fff - 70 + rng() % 140);
        break;
      case 2:
        se = static_cast<uint16_t>(rng() % 70);
        break;
      default:
        se = static_cast<uint16_t>(0x3fff - 1100 + rng() % 2200);
        break;
    }
    uint64_t sig = rng();
    if ((r >> 8) % 3 == 0) {
      uint64_t run = (uint64_t{1} << (rng() % 64)) - 1;
      sig = ((r >> 16) & 1) ? sig | run : sig & ~run;
    }
    sig = se == 0 ? sig & ~lead : sig | lead;
    if ((r >> 12) & 1) se |= 0x8000;
    v.push_back(make({se, sig}));
  }
  return v;
}

// FRACTALS_PIN_PRINT=1 prints the digest (to pin it anew on x86-64).
TEST(PinnedResults, EveryOperationGivesTheX87sResult) {
  const std::vector<extended> x = operands();
  Digest d;
  for (size_t i = 0; i < x.size(); ++i) {
    const extended a = x[i], b = x[(i * 7919 + 13) % x.size()];
    d.add(extended(a + b));
    d.add(extended(a - b));
    d.add(extended(a * b));
    d.add(extended(a / b));
    d.add(root(a < 0 ? -a : a));
    d.add(static_cast<double>(a));
    d.add(static_cast<double>(static_cast<float>(a)));
    d.add(uint64_t{a < b} | uint64_t{a == b} << 1 | uint64_t{a > b} << 2);
    d.add(extended(static_cast<double>(b)) * extended(static_cast<double>(a)));
  }
  if (std::getenv("FRACTALS_PIN_PRINT"))
    std::printf("digest %016llx\n", static_cast<unsigned long long>(d.h));
  EXPECT_EQ(d.h, uint64_t{0x5fd5f998c6d34e47}) << std::hex << "digest " << d.h;
}

}  // namespace
