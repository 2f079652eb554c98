// Operands for checking the software double-extended type against another
// implementation: random values from every part of the format, and partners
// for them made to hit the hard cases of rounding (ties, carries out of the
// significand, cancellation, results at the edges of the exponent range).
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "arith/extended.h"

namespace operands {

using arith::Extended;

constexpr uint64_t lead = uint64_t(1) << 63;

inline Extended bits(uint16_t se, uint64_t sig) { return Extended::from_bits(se, sig); }

// Values every operation is tried on with every other.
inline std::vector<Extended> specials() {
  std::vector<Extended> v;
  for (uint16_t sign : {uint16_t(0), uint16_t(0x8000)}) {
    for (auto [se, sig] : std::initializer_list<std::pair<uint16_t, uint64_t>>{
             {0, 0},                                   // zero
             {0, 1},                                   // smallest subnormal
             {0, 2},                                   //
             {0, lead - 1},                            // largest subnormal
             {0, lead >> 1},                           //
             {1, lead},                                // smallest normal
             {1, ~uint64_t(0)},                        //
             {2, lead},                                //
             {16383, lead},                            // 1
             {16383, lead | 1},                        // 1 + one unit in the last place
             {16383, ~uint64_t(0)},                    // just below 2
             {16384, lead},                            // 2
             {16385, lead},                            // 4
             {16384, 0xC000000000000000},              // 3
             {16383 + 64, lead},                       // 2^64
             {16383 - 64, lead},                       //
             {16383 + 1023, ~uint64_t(0)},             // above the largest double
             {16383 - 1022, lead},                     // smallest normal double
             {16383 - 1074, lead},                     // smallest subnormal double
             {16383 - 1075, lead},                     // half of it: a tie to zero
             {16383 - 1075, lead | 1},                 // just above half: rounds up
             {16383 - 149, lead},                      // smallest subnormal float
             {16383 + 127, ~uint64_t(0)},              // above the largest float
             {32766, lead},                            //
             {32766, ~uint64_t(0)},                    // largest finite
             {32767, lead},                            // infinity
             {32767, 0xC000000000000000},              // quiet NaN
             {32767, 0xC000000000001234},              // quiet NaN, another payload
         })
      v.push_back(bits(static_cast<uint16_t>(sign | se), sig));
  }
  return v;
}

class Source {
 public:
  explicit Source(uint64_t seed) : rng_(seed) {}

  uint64_t next() { return rng_(); }
  int below(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

  // A significand with its leading bit: random, or one of the patterns that
  // make products and sums land on ties and carries.
  uint64_t significand() {
    switch (below(6)) {
      case 0: return lead | next() >> below(64);           // long run of zeros at the top
      case 1: return ~uint64_t(0) << below(64);            // ones, then zeros
      case 2: return lead | (next() & 0xFF);               // nearly a power of two
      case 3: {                                           // a short odd number, at the top
        uint64_t k = (next() & 0xFFFF) | 1;
        return k << std::countl_zero(k);
      }
      default: return lead | next();
    }
  }

  // A value with its biased exponent field e (1..32766), or subnormal for 0.
  Extended with_field(int e) {
    uint64_t sig = significand();
    bool neg = next() & 1;
    uint16_t sign = neg ? 0x8000 : 0;
    if (e <= 0) return bits(sign, (sig & ~lead) >> below(64));
    return bits(static_cast<uint16_t>(sign | e), sig);
  }

  Extended any() {
    switch (below(8)) {
      case 0: return with_field(below(32767));                  // anywhere
      case 1: return with_field(below(140) - 40);               // subnormals and just above
      case 2: return with_field(32766 - below(100));            // near overflow
      case 3: return with_field(16383 - 1100 + below(160));     // double's subnormal range
      case 4: return Extended(std::bit_cast<double>(next()));   // a double
      default: return with_field(16383 - 40 + below(80));       // ordinary sizes
    }
  }

  // A partner for x: its exponent close to or just about 64 apart from x's,
  // so that sums cancel, carry or put the smaller one at the rounding bit.
  Extended near(Extended x) {
    int e = x.sign_exponent() & 0x7FFF;
    if (e == 0x7FFF) return any();
    switch (below(6)) {
      case 0: {  // the same or a neighbouring significand: cancellation
        uint64_t sig = x.significand() + (next() % 5) - 2;
        if (e != 0) sig |= lead;
        else sig &= ~lead;
        return bits(static_cast<uint16_t>((next() & 0x8000) | e), sig);
      }
      case 1: return with_field(std::clamp(e + below(7) - 3, 0, 32766));
      case 2: return with_field(std::clamp(e - 60 - below(10), 0, 32766));
      case 3: return with_field(std::clamp(e + 60 + below(10), 0, 32766));
      case 4: return with_field(std::clamp(16383 * 2 - e + below(5) - 2, 0, 32766));  // products near 1
      default: return any();
    }
  }

 private:
  std::mt19937_64 rng_;
};

// The same NaN-ness, or the same bits.
inline bool same(Extended a, Extended b) {
  if (a.is_nan() || b.is_nan()) return a.is_nan() && b.is_nan();
  return a.sign_exponent() == b.sign_exponent() && a.significand() == b.significand();
}
inline bool same(double a, double b) {
  if (a != a || b != b) return a != a && b != b;
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}
inline bool same(float a, float b) {
  if (a != a || b != b) return a != a && b != b;
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

inline std::string show(Extended x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04x:%016llx", x.sign_exponent(),
                static_cast<unsigned long long>(x.significand()));
  return buf;
}

// Every special with every special, then random pairs: x from anywhere, y
// either from anywhere or made to meet x at the hard cases.
inline void for_pairs(uint64_t seed, int count, const std::function<void(Extended, Extended)> &check) {
  auto sp = specials();
  for (Extended x : sp)
    for (Extended y : sp) check(x, y);
  Source src(seed);
  for (int i = 0; i < count; ++i) {
    Extended x = src.any();
    check(x, src.below(3) == 0 ? src.any() : src.near(x));
  }
}

inline void for_values(uint64_t seed, int count, const std::function<void(Extended)> &check) {
  for (Extended x : specials()) check(x);
  Source src(seed);
  for (int i = 0; i < count; ++i) check(src.any());
}

}  // namespace operands
