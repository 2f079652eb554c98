// The double-extended format in software: the x87's 80-bit layout (sign,
// 15-bit exponent, 64-bit significand with its leading bit written out) and
// its results bit for bit. Every operation rounds the exact value once, to
// nearest with ties to even, with gradual underflow into subnormals,
// overflow to infinity and NaN for the invalid cases; the conversions to
// double and float round the same way into their own formats, as a store
// from the x87's registers does. NaN results are the x87's too, sign and
// payload: the operand NaN made quiet (of two, as propagate() says), the
// x87's own negative NaN for an invalid operation.
//
// Where long double is this format the programs use long double itself;
// this type gives the same results on processors that have no such format.
// It converts to double without a cast, as long double does, so that a
// double variable takes a value just as it would from a register; mixing it
// with long double, a different format there, does not compile.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace arith {

__extension__ typedef unsigned __int128 u128;

namespace detail {

// A binary format as far as rounding is concerned: the significand's width
// and the weights of the lowest significand bit of its smallest (subnormal)
// and largest values.
struct Format {
  int bits, min_lsb, max_lsb;
};
inline constexpr Format extended_format{64, -16445, 16383 - 63};
inline constexpr Format double_format{53, -1074, 1023 - 52};
inline constexpr Format float_format{24, -149, 127 - 23};

// A rounded finite value sig * 2^lsb, or an infinity.
struct Rounded {
  uint64_t sig;
  int lsb;
  bool inf;
};

inline int top_bit(u128 m) {
  uint64_t hi = static_cast<uint64_t>(m >> 64);
  return hi ? 127 - std::countl_zero(hi) : 63 - std::countl_zero(static_cast<uint64_t>(m));
}

// m * 2^e rounded to format f, m nonzero. The lowest bit of m may stand for
// any nonzero rest below it (a sticky bit), as long as m carries at least
// two bits more than the format keeps.
inline Rounded round(u128 m, int e, Format f) {
  int lsb = e + top_bit(m) - (f.bits - 1);
  if (lsb < f.min_lsb) lsb = f.min_lsb;  // below the normal range: fewer bits
  int shift = lsb - e;
  u128 s;
  if (shift <= 0) {
    s = m << -shift;
  } else if (shift > 128) {
    s = 0;  // less than half the smallest subnormal
  } else {
    u128 kept = shift == 128 ? 0 : m >> shift;
    u128 rest = shift == 128 ? m : m & ((u128(1) << shift) - 1);
    u128 half = u128(1) << (shift - 1);
    s = kept + (rest > half || (rest == half && (kept & 1)));
  }
  if (s >> f.bits) {  // rounding carried out of the significand
    s >>= 1;
    ++lsb;
  }
  if (lsb > f.max_lsb) return {0, 0, true};
  return {static_cast<uint64_t>(s), lsb, false};
}

}  // namespace detail

class Extended {
 public:
  Extended() = default;
  Extended(double v) { *this = from_double(v); }  // exact
  Extended(float v) : Extended(static_cast<double>(v)) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Extended(I v) {  // exact: every 64-bit integer fits the significand
    bool neg = v < 0;
    uint64_t mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (mag == 0) {
      *this = zero(neg);
      return;
    }
    *this = pack(neg, detail::round(mag, 0, detail::extended_format));
  }
  // A long double is another format where this type is in use.
  Extended(long double) = delete;

  operator double() const { return to_double(); }
  operator float() const { return to_float(); }
  // Towards zero, as a C cast does. A value outside the integer's range, or
  // NaN, gives the integer's smallest value (zero for unsigned types).
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  explicit operator I() const {
    return to_integer<I>();
  }

  // The raw fields, laid out as the x87 stores them.
  static Extended from_bits(uint16_t sign_exponent, uint64_t significand) {
    Extended x;
    x.se_ = sign_exponent;
    x.sig_ = significand;
    return x;
  }
  uint16_t sign_exponent() const { return se_; }
  uint64_t significand() const { return sig_; }

  bool is_nan() const { return (se_ & 0x7FFF) == 0x7FFF && (sig_ << 1) != 0; }

  friend Extended operator-(Extended x) { return from_bits(x.se_ ^ 0x8000, x.sig_); }
  friend Extended operator+(Extended x, Extended y) { return add(x, y, false); }
  friend Extended operator-(Extended x, Extended y) { return add(x, y, true); }
  friend Extended operator*(Extended x, Extended y) { return mul(x, y); }
  friend Extended operator/(Extended x, Extended y) { return div(x, y); }
  friend bool operator==(Extended x, Extended y) { return compare(x, y) == 0; }
  friend bool operator<(Extended x, Extended y) { return compare(x, y) == -1; }
  friend bool operator>(Extended x, Extended y) { return compare(x, y) == 1; }
  friend bool operator<=(Extended x, Extended y) {
    int c = compare(x, y);
    return c == -1 || c == 0;
  }
  friend bool operator>=(Extended x, Extended y) {
    int c = compare(x, y);
    return c == 1 || c == 0;
  }
  Extended &operator+=(Extended y) { return *this = *this + y; }
  Extended &operator-=(Extended y) { return *this = *this - y; }
  Extended &operator*=(Extended y) { return *this = *this * y; }
  Extended &operator/=(Extended y) { return *this = *this / y; }

  // The root rounded once to the format; -0 for -0, NaN below zero.
  friend Extended sqrt(Extended x) { return root(x); }

 private:
  static constexpr int bias = 16383;
  static constexpr uint64_t lead = uint64_t(1) << 63;
  static constexpr uint64_t quiet = uint64_t(1) << 62;

  uint64_t sig_ = 0;
  uint16_t se_ = 0;

  // A finite nonzero value as sig * 2^exp with the leading bit of sig set.
  struct Parts {
    bool neg;
    int exp;
    uint64_t sig;
  };

  bool neg() const { return se_ >> 15; }
  int field() const { return se_ & 0x7FFF; }
  bool special() const { return field() == 0x7FFF; }  // infinity or NaN
  bool is_zero() const { return field() == 0 && sig_ == 0; }
  static bool normal(Extended v) { return static_cast<unsigned>(v.field() - 1) < 0x7FFEu; }

  static Extended zero(bool neg) { return from_bits(neg ? 0x8000 : 0, 0); }
  static Extended infinity(bool neg) { return from_bits((neg ? 0x8000 : 0) | 0x7FFF, lead); }
  // What the x87 gives for an invalid operation.
  static Extended default_nan() { return from_bits(0xFFFF, lead | quiet); }
  // A NaN operand comes back quiet, with its sign, as the x87 gives it. Of
  // two: the quiet one beside a signalling one; else the larger significand;
  // of equal ones, the positive.
  static Extended propagate(Extended x, Extended y) {
    Extended n = x;
    if (!x.is_nan()) {
      n = y;
    } else if (y.is_nan()) {
      const bool xq = (x.sig_ & quiet) != 0, yq = (y.sig_ & quiet) != 0;
      if (xq != yq) n = yq ? y : x;
      else if (x.sig_ != y.sig_) n = y.sig_ > x.sig_ ? y : x;
      else n = x.neg() ? y : x;
    }
    return from_bits(n.se_, n.sig_ | quiet);
  }

  Parts parts() const {
    int f = field();
    if (f != 0) return {neg(), f - bias - 63, sig_};
    int z = std::countl_zero(sig_);  // subnormal: normalise it
    return {neg(), 1 - bias - 63 - z, sig_ << z};
  }

  static Extended pack(bool neg, detail::Rounded r) {
    if (r.inf) return infinity(neg);
    uint16_t sign = neg ? 0x8000 : 0;
    if (r.sig & lead) return from_bits(sign | static_cast<uint16_t>(r.lsb + 63 + bias), r.sig);
    return from_bits(sign, r.sig);  // subnormal or zero
  }

  static Extended from_double(double v) {
    uint64_t b = std::bit_cast<uint64_t>(v);
    bool neg = b >> 63;
    int e = static_cast<int>((b >> 52) & 0x7FF);
    uint64_t frac = b & ((uint64_t(1) << 52) - 1);
    uint16_t sign = neg ? 0x8000 : 0;
    if (e == 0x7FF) return frac == 0 ? infinity(neg) : from_bits(sign | 0x7FFF, lead | quiet | frac << 11);
    if (e == 0) {
      if (frac == 0) return zero(neg);
      int z = std::countl_zero(frac);  // every double subnormal is normal here
      return from_bits(sign | static_cast<uint16_t>(-1074 + 63 - z + bias), frac << z);
    }
    return from_bits(sign | static_cast<uint16_t>(e - 1023 + bias), lead | frac << 11);
  }

  double to_double() const {
    uint64_t sign = static_cast<uint64_t>(neg()) << 63;
    // A value in the normal range of double: drop 11 bits, ties to even.
    int e = field() - bias + 1023;
    if (e >= 1 && e <= 2046) {
      uint64_t kept = sig_ >> 11, rest = sig_ & 0x7FF;
      kept += rest > 0x400 || (rest == 0x400 && (kept & 1));
      if (kept >> 53) {
        kept >>= 1;
        ++e;
      }
      if (e <= 2046) return std::bit_cast<double>(sign | static_cast<uint64_t>(e) << 52 | (kept & ((uint64_t(1) << 52) - 1)));
      return std::bit_cast<double>(sign | uint64_t(0x7FF) << 52);
    }
    if (special()) {
      if (!is_nan()) return std::bit_cast<double>(sign | uint64_t(0x7FF) << 52);
      return std::bit_cast<double>(sign | uint64_t(0x7FF) << 52 | uint64_t(1) << 51 | ((sig_ >> 11) & ((uint64_t(1) << 52) - 1)));
    }
    if (is_zero()) return std::bit_cast<double>(sign);
    Parts p = parts();
    detail::Rounded r = detail::round(p.sig, p.exp, detail::double_format);
    if (r.inf) return std::bit_cast<double>(sign | uint64_t(0x7FF) << 52);
    uint64_t hidden = uint64_t(1) << 52;
    if (r.sig & hidden)
      return std::bit_cast<double>(sign | static_cast<uint64_t>(r.lsb + 52 + 1023) << 52 | (r.sig - hidden));
    return std::bit_cast<double>(sign | r.sig);
  }

  float to_float() const {
    uint32_t sign = static_cast<uint32_t>(neg()) << 31;
    if (special()) {
      if (!is_nan()) return std::bit_cast<float>(sign | 0x7F800000u);
      return std::bit_cast<float>(sign | 0x7FC00000u | static_cast<uint32_t>((sig_ >> 40) & 0x7FFFFF));
    }
    if (is_zero()) return std::bit_cast<float>(sign);
    Parts p = parts();
    detail::Rounded r = detail::round(p.sig, p.exp, detail::float_format);
    if (r.inf) return std::bit_cast<float>(sign | 0x7F800000u);
    uint32_t s = static_cast<uint32_t>(r.sig), hidden = uint32_t(1) << 23;
    if (s & hidden) return std::bit_cast<float>(sign | static_cast<uint32_t>(r.lsb + 23 + 127) << 23 | (s - hidden));
    return std::bit_cast<float>(sign | s);
  }

  template <class I>
  I to_integer() const {
    using L = std::numeric_limits<I>;
    if (special()) return L::min();
    if (is_zero()) return 0;
    Parts p = parts();
    if (p.exp <= -64) return 0;
    // |x| truncated, and whether it is too large for 64 bits.
    uint64_t mag;
    if (p.exp < 0) mag = p.sig >> -p.exp;
    else if (p.exp == 0) mag = p.sig;
    else return L::min();
    if (p.neg) {
      if constexpr (L::is_signed) {
        if (mag > static_cast<uint64_t>(L::max()) + 1) return L::min();
        return static_cast<I>(0 - mag);  // two's complement: -mag
      } else {
        return mag == 0 ? 0 : L::min();
      }
    }
    if (mag > static_cast<uint64_t>(L::max())) return L::min();
    return static_cast<I>(mag);
  }

  static Extended add(Extended x, Extended y, bool subtract) {
    if (x.special() || y.special()) {
      // A NaN keeps its sign in a difference too: 0 - NaN is that NaN.
      if (x.is_nan() || y.is_nan()) return propagate(x, y);
      if (subtract) y.se_ ^= 0x8000;
      if (x.special() && y.special()) return x.neg() == y.neg() ? x : default_nan();
      return x.special() ? x : y;
    }
    if (subtract) y.se_ ^= 0x8000;
    if (normal(x) && normal(y)) {
      Extended big = x, small = y;
      if (big.field() < small.field() || (big.field() == small.field() && big.sig_ < small.sig_)) std::swap(big, small);
      int f = big.field(), d = f - small.field();
      // Sizes apart by less than the significand, and a result that stays
      // normal: the smaller one's bits below the larger's last place are
      // kept whole in `out`, and rounding decides on them.
      if (d < 64 && (big.neg() == small.neg() || d >= 2) && f > 64 && f < 0x7FFD) {
        uint64_t shifted = d ? small.sig_ >> d : small.sig_, out = d ? small.sig_ << (64 - d) : 0;
        uint64_t sig;
        if (big.neg() == small.neg()) {
          sig = big.sig_ + shifted;
          if (sig < shifted) {  // carried out of the top: one place more
            out = (sig << 63) | (out >> 1) | (out & 1);
            sig = lead | sig >> 1;
            ++f;
          }
        } else {
          // At least two places apart: the difference loses one place at most.
          sig = big.sig_ - shifted - (out != 0);
          out = 0 - out;
          if (!(sig & lead)) {
            sig = sig << 1 | out >> 63;
            out <<= 1;
            --f;
          }
        }
        if (out > lead || (out == lead && (sig & 1))) {
          if (++sig == 0) {
            sig = lead;
            ++f;
          }
        }
        if (f < 0x7FFF) return from_bits(static_cast<uint16_t>((big.neg() ? 0x8000 : 0) | f), sig);
        return infinity(big.neg());
      }
    }
    if (y.is_zero()) return x.is_zero() ? zero(x.neg() && y.neg()) : x;
    if (x.is_zero()) return y;
    Parts a = x.parts(), b = y.parts();
    if (a.exp < b.exp || (a.exp == b.exp && a.sig < b.sig)) std::swap(a, b);
    // 62 bits below the larger significand keep the sum exact but for a
    // sticky bit, with room for a carry out of the top.
    int d = a.exp - b.exp;
    u128 big = u128(a.sig) << 62, small = u128(b.sig) << 62;
    if (d >= 127) small = 1;
    else if (d > 0) small = (small >> d) | ((small << (128 - d)) != 0);
    u128 m = a.neg == b.neg ? big + small : big - small;
    if (m == 0) return zero(false);  // exact cancellation gives +0
    return pack(a.neg, detail::round(m, a.exp - 62, detail::extended_format));
  }

  static Extended mul(Extended x, Extended y) {
    bool neg = x.neg() != y.neg();
    // Two normal operands whose product is normal, whatever their
    // significands: the common case, rounded here without the general path.
    int f = x.field() + y.field() - bias;
    if (normal(x) && normal(y) && f > 0 && f < 0x7FFE) {
      u128 p = u128(x.sig_) * y.sig_;
      uint64_t hi = static_cast<uint64_t>(p >> 64), lo = static_cast<uint64_t>(p);
      if (hi >> 63) {
        ++f;  // the product is 2 or more: its top bit is bit 127
      } else {
        hi = hi << 1 | lo >> 63;
        lo <<= 1;
      }
      // Round on the bits below the kept 64, ties to even.
      if (lo > lead || (lo == lead && (hi & 1))) {
        if (++hi == 0) {  // carried out of the significand
          hi = lead;
          ++f;
        }
      }
      if (f < 0x7FFF) return from_bits(static_cast<uint16_t>((neg ? 0x8000 : 0) | f), hi);
      return infinity(neg);
    }
    if (x.special() || y.special()) {
      if (x.is_nan() || y.is_nan()) return propagate(x, y);
      if (x.is_zero() || y.is_zero()) return default_nan();  // infinity times zero
      return infinity(neg);
    }
    if (x.is_zero() || y.is_zero()) return zero(neg);
    Parts a = x.parts(), b = y.parts();
    return pack(neg, detail::round(u128(a.sig) * b.sig, a.exp + b.exp, detail::extended_format));
  }

  static Extended div(Extended x, Extended y) {
    bool neg = x.neg() != y.neg();
    if (x.special() || y.special()) {
      if (x.is_nan() || y.is_nan()) return propagate(x, y);
      if (x.special() && y.special()) return default_nan();
      return x.special() ? infinity(neg) : zero(neg);
    }
    if (y.is_zero()) return x.is_zero() ? default_nan() : infinity(neg);
    if (x.is_zero()) return zero(neg);
    Parts a = x.parts(), b = y.parts();
    // 64 or 65 quotient bits, one more from the remainder, and a sticky bit.
    u128 num = u128(a.sig) << 64;
    u128 q = num / b.sig, rem = num % b.sig;
    rem <<= 1;
    q <<= 1;
    if (rem >= b.sig) {
      q |= 1;
      rem -= b.sig;
    }
    u128 m = q << 1 | (rem != 0);
    return pack(neg, detail::round(m, a.exp - b.exp - 66, detail::extended_format));
  }

  static Extended root(Extended x) {
    if (x.is_nan()) return propagate(x, x);
    if (x.is_zero()) return x;
    if (x.neg()) return default_nan();
    if (x.special()) return x;
    Parts p = x.parts();
    // sig 2^exp = n 2^(exp - s) with an even exponent and n of 127 or 128
    // bits, so that the integer root of n has 64.
    int s = ((p.exp - 63) & 1) ? 64 : 63;
    u128 n = u128(p.sig) << s, rem = 0, r = 0;
    for (int i = 0; i < 64; ++i) {
      rem = rem << 2 | (n >> 126);
      n <<= 2;
      r <<= 1;
      u128 t = r << 1 | 1;
      if (rem >= t) {
        rem -= t;
        r |= 1;
      }
    }
    // rem = n - r^2. The root is past r + 1/2 exactly when rem > r (it can
    // never equal it), and exact only when rem is 0.
    u128 m = r << 2 | u128(rem > r) << 1 | (rem != 0);
    return pack(false, detail::round(m, (p.exp - s) / 2 - 2, detail::extended_format));
  }

  // -1, 0 or 1 as x is below, equal to or above y; 2 when either is NaN.
  static int compare(Extended x, Extended y) {
    if (x.is_nan() || y.is_nan()) return 2;
    if (x.is_zero() && y.is_zero()) return 0;
    // Sign and magnitude: the fields order magnitudes as the values do.
    auto key = [](Extended v) {
      u128 mag = u128(v.field()) << 64 | v.sig_;
      return v.neg() ? -mag : mag;
    };
    u128 kx = key(x) ^ (u128(1) << 127), ky = key(y) ^ (u128(1) << 127);
    return kx < ky ? -1 : kx > ky ? 1 : 0;
  }
};

// Mixed operations convert the other operand exactly, as the x87 does when it
// loads a double, float or integer into a register.
template <class T>
concept Operand = std::is_arithmetic_v<T> && !std::same_as<T, bool>;

template <Operand T>
Extended widen(T v) {
  static_assert(!std::is_same_v<T, long double>, "long double is another format here: use Extended");
  return Extended(v);
}

template <Operand T> Extended operator+(Extended x, T y) { return x + widen(y); }
template <Operand T> Extended operator+(T x, Extended y) { return widen(x) + y; }
template <Operand T> Extended operator-(Extended x, T y) { return x - widen(y); }
template <Operand T> Extended operator-(T x, Extended y) { return widen(x) - y; }
template <Operand T> Extended operator*(Extended x, T y) { return x * widen(y); }
template <Operand T> Extended operator*(T x, Extended y) { return widen(x) * y; }
template <Operand T> Extended operator/(Extended x, T y) { return x / widen(y); }
template <Operand T> Extended operator/(T x, Extended y) { return widen(x) / y; }
template <Operand T> bool operator==(Extended x, T y) { return x == widen(y); }
template <Operand T> bool operator<(Extended x, T y) { return x < widen(y); }
template <Operand T> bool operator<(T x, Extended y) { return widen(x) < y; }
template <Operand T> bool operator>(Extended x, T y) { return x > widen(y); }
template <Operand T> bool operator>(T x, Extended y) { return widen(x) > y; }
template <Operand T> bool operator<=(Extended x, T y) { return x <= widen(y); }
template <Operand T> bool operator<=(T x, Extended y) { return widen(x) <= y; }
template <Operand T> bool operator>=(Extended x, T y) { return x >= widen(y); }
template <Operand T> bool operator>=(T x, Extended y) { return widen(x) >= y; }

}  // namespace arith
