// The software double-extended type against the x87 itself, operation by
// operation, bit for bit. Only where long double is the x87's format.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "tests/arith/operands.h"

#if defined(__x86_64__) && __LDBL_MANT_DIG__ == 64

namespace {

using arith::Extended;
using operands::same;
using operands::show;

// Runs the same operands through the software type and through the processor's x87 and requires
// matching results. Operands start as Extended bit patterns; hw() carries them into long double,
// the x87 does the work at run time behind opaque(), and sw() brings the answer back for
// comparison. Most tests compare with same(), which accepts any NaN for any other, so NaN signs
// and payloads get a test of their own at the end. The generators are seeded with fixed numbers,
// so a failing operand turns up again on the next run.
long double hw(Extended x) {
  long double v = 0;
  uint64_t sig = x.significand();
  uint16_t se = x.sign_exponent();
  // Memory order is the significand in bytes 0 to 7, then sign and exponent in bytes 8 and 9.
  // Copying bytes instead of converting keeps odd patterns such as signalling NaNs unchanged.
  std::memcpy(&v, &sig, 8);
  std::memcpy(reinterpret_cast<char *>(&v) + 8, &se, 2);
  return v;
}

Extended sw(long double v) {
  uint64_t sig;
  uint16_t se;
  std::memcpy(&sig, &v, 8);
  // Only ten of the bytes carry the value; the padding after them is left unread, since its
  // contents are not defined.
  std::memcpy(&se, reinterpret_cast<const char *>(&v) + 8, 2);
  return Extended::from_bits(se, sig);
}

// The x87 may not see through these: each operation happens at run time.
template <class T>
T opaque(T v) {
  // The empty asm claims to read and rewrite v in memory, so the compiler must forget what it knew
  // of the value and cannot fold the operation that follows.
  asm volatile("" : "+m"(v));
  return v;
}

// One operation in both forms. Plain function pointers are enough because the lambdas in the table
// capture nothing.
struct Binary {
  const char *name;
  Extended (*soft)(Extended, Extended);
  long double (*hard)(long double, long double);
};

const Binary binaries[] = {
    {"sum", [](Extended x, Extended y) { return x + y; }, [](long double x, long double y) { return opaque(x) + opaque(y); }},
    {"difference", [](Extended x, Extended y) { return x - y; }, [](long double x, long double y) { return opaque(x) - opaque(y); }},
    {"product", [](Extended x, Extended y) { return x * y; }, [](long double x, long double y) { return opaque(x) * opaque(y); }},
    {"quotient", [](Extended x, Extended y) { return x / y; }, [](long double x, long double y) { return opaque(x) / opaque(y); }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Binary;
// without it a failing parameter would be printed as raw bytes.
void PrintTo(const Binary &b, std::ostream *os) { *os << b.name; }

class HardwareBinary : public testing::TestWithParam<Binary> {};

// Covers the 56 special values paired with one another, 3136 pairs, before the 400000 random ones.
TEST_P(HardwareBinary, EveryResultIsTheX87s) {
  const Binary &op = GetParam();
  int wrong = 0;
  operands::for_pairs(12, 400000, [&](Extended x, Extended y) {
    Extended want = sw(op.hard(hw(x), hw(y))), got = op.soft(x, y);
    // Every mismatch is counted, but only the first ten are printed; the check after the loop then
    // reports the full count. The order of the two conditions matters: ++wrong must run only on a
    // mismatch.
    if (!same(got, want) && ++wrong <= 10)
      ADD_FAILURE() << op.name << " of " << show(x) << ", " << show(y) << ": " << show(got) << ", x87 "
                    << show(want);
  });
  EXPECT_EQ(wrong, 0);
}

// The row's name becomes the suffix of the test name, so names in the table must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Operations, HardwareBinary, testing::ValuesIn(binaries),
                         [](const testing::TestParamInfo<Binary> &p) { return std::string(p.param.name); });

// Negative operands are included: both sides must then give NaN, except for -0, whose root is -0.
TEST(Hardware, RootsAreTheX87s) {
  int wrong = 0;
  operands::for_values(13, 400000, [&](Extended x) {
    Extended want = sw(__builtin_sqrtl(opaque(hw(x)))), got = sqrt(x);
    if (!same(got, want) && ++wrong <= 10) ADD_FAILURE() << "sqrt " << show(x) << ": " << show(got) << ", x87 " << show(want);
  });
  EXPECT_EQ(wrong, 0);
}

TEST(Hardware, StoresToDoubleAndFloatRoundAsTheX87s) {
  int wrong = 0;
  operands::for_values(14, 400000, [&](Extended x) {
    double d = x, dw = static_cast<double>(opaque(hw(x)));
    // The float comes straight from the extended value, never by way of the double, which would
    // round twice. For 1 + 2^-24 + 2^-60 the direct store gives 1 + 2^-23, while going through
    // double drops the 2^-60 and leaves a tie that falls to 1.
    float f = x, fw = static_cast<float>(opaque(hw(x)));
    if ((!same(d, dw) || !same(f, fw)) && ++wrong <= 10)
      ADD_FAILURE() << show(x) << ": double " << d << " x87 " << dw << ", float " << f << " x87 " << fw;
  });
  EXPECT_EQ(wrong, 0);
}

TEST(Hardware, LoadsOfDoublesFloatsAndIntegersAreExact) {
  operands::Source src(15);
  for (int i = 0; i < 200000; ++i) {
    uint64_t b = src.next();
    // Any 64 bits make a double, so NaNs, infinities and subnormals come up here too.
    double d = std::bit_cast<double>(b);
    float f = std::bit_cast<float>(static_cast<uint32_t>(b));
    ASSERT_TRUE(same(Extended(d), sw(opaque(d)))) << d;
    ASSERT_TRUE(same(Extended(f), sw(opaque(f)))) << f;
    // The shift keeps the sign and varies the magnitude from full width down to 0 or -1, which a
    // plain random integer would hardly ever reach.
    int64_t i64 = static_cast<int64_t>(b) >> src.below(64);
    ASSERT_TRUE(same(Extended(i64), sw(opaque(i64)))) << i64;
    // Unsigned values with the top bit set lie beyond int64_t, yet still fit the 64-bit
    // significand exactly.
    ASSERT_TRUE(same(Extended(b), sw(opaque(b)))) << b;
    auto i16 = static_cast<int16_t>(b);
    ASSERT_TRUE(same(Extended(i16), sw(opaque(i16)))) << i16;
    auto i32 = static_cast<int32_t>(b);
    ASSERT_TRUE(same(Extended(i32), sw(opaque(i32)))) << i32;
  }
}

TEST(Hardware, IntegerConversionsTruncateAsTheX87s) {
  int wrong = 0;
  operands::for_values(16, 400000, [&](Extended x) {
    long double v = hw(x);
    // Written as a negated range so that NaN, for which both comparisons are false, is skipped as
    // well.
    if (!(v > -0x1p63L && v < 0x1p63L)) return;  // outside int64_t: no defined result
    auto want = static_cast<int64_t>(opaque(v));
    auto got = static_cast<int64_t>(x);
    if (got != want && ++wrong <= 10) ADD_FAILURE() << show(x) << ": " << got << ", x87 " << want;
    // The limits are open and one beyond int16_t below because conversion drops the fraction:
    // -32768.9 becomes -32768 and 32767.9 becomes 32767, both of which fit.
    if (v > -32769.0L && v < 32768.0L) {
      EXPECT_EQ(static_cast<int16_t>(x), static_cast<int16_t>(opaque(v))) << show(x);
    }
  });
  EXPECT_EQ(wrong, 0);
}

TEST(Hardware, ComparisonsAgreeWithTheX87s) {
  int wrong = 0;
  operands::for_pairs(17, 200000, [&](Extended x, Extended y) {
    long double a = opaque(hw(x)), b = opaque(hw(y));
    // All six are tested because none follows from another once a NaN is involved: then only !=
    // holds, and <= is not the opposite of >. Both arrays must list the operators in the same
    // order for the memcmp to mean anything.
    bool want[6] = {a == b, a != b, a < b, a > b, a <= b, a >= b};
    bool got[6] = {x == y, x != y, x < y, x > y, x <= y, x >= y};
    if (std::memcmp(want, got, sizeof want) != 0 && ++wrong <= 10)
      ADD_FAILURE() << show(x) << " against " << show(y);
  });
  EXPECT_EQ(wrong, 0);
}

// Mixed operands are converted exactly, as the x87 loads them: the program's
// casts (a double with a float, a float with a double) give its results.
TEST(Hardware, MixedOperandsAsInTheProgramsFormulas) {
  operands::Source src(18);
  for (int i = 0; i < 100000; ++i) {
    // The exponent field is replaced by 993 to 1052, giving magnitudes from 2^-30 to just under
    // 2^30 with random sign and fraction. No NaN, infinity or subnormal can occur, and the
    // formulas below cannot overflow.
    double d = std::bit_cast<double>((src.next() & ~(uint64_t(0x7FF) << 52)) | uint64_t(1023 + src.below(60) - 30) << 52);
    float f = std::bit_cast<float>((static_cast<uint32_t>(src.next()) & ~(0xFFu << 23)) | static_cast<uint32_t>(127 + src.below(40) - 20) << 23);
    // The cast on the first operand makes the whole chain extended; the only rounding to double is
    // the store into want1.
    double want1 = (long double)opaque(f) * opaque(d) / 600.0f + opaque(d);
    double got1 = (Extended(f) * d) / 600.0f + d;
    ASSERT_TRUE(same(got1, want1)) << f << ' ' << d;
    auto x = static_cast<int16_t>(src.below(600));
    double want2 = ((long double)opaque(x) * opaque(d)) / 600.0L + opaque(d);
    // The literal here is a double and the one above a long double, which makes no difference
    // since 600 is exact in both.
    double got2 = (Extended(x) * d) / 600.0 + d;
    ASSERT_TRUE(same(got2, want2)) << x << ' ' << d;
  }
}

// NaN results bit for bit, sign and payload: which NaN of two comes back
// (the quiet one beside a signalling one, else the larger significand, of
// equal ones the positive), that a difference keeps the NaN's sign (0 - NaN
// is that NaN, not its negation), and what a store to double or float keeps.
TEST(Hardware, NaNResultsAreTheX87sBitForBit) {
  // same() would pass any two NaNs, so this test compares the raw fields instead.
  auto bits = [](Extended v) { return std::make_pair(v.sign_exponent(), v.significand()); };
  operands::Source src(19);
  auto nan = [&](bool quiet) {
    // A shift of at least 2 keeps the payload within bits 0 to 61, clear of the quiet bit 62 and
    // the leading bit 63.
    uint64_t payload = src.next() >> (2 + src.below(62));
    // With the quiet bit clear and no payload, the pattern would be infinity, not a signalling
    // NaN.
    if (!quiet && payload == 0) payload = 1;
    return Extended::from_bits(static_cast<uint16_t>((src.below(2) ? 0x8000 : 0) | 0x7FFF),
                               uint64_t(1) << 63 | (quiet ? uint64_t(1) << 62 : 0) | payload);
  };
  const Extended others[] = {Extended(0.0), Extended(-0.0), Extended(1.5), Extended(-3.0),
                             Extended(std::numeric_limits<double>::infinity()),
                             Extended(-std::numeric_limits<double>::infinity())};
  int wrong = 0;
  auto check = [&](const char *what, Extended x, Extended y, Extended got, long double want) {
    if (bits(got) != bits(sw(want)) && ++wrong <= 10)
      ADD_FAILURE() << what << " of " << show(x) << ", " << show(y) << ": " << show(got) << ", x87 " << show(sw(want));
  };
  for (int i = 0; i < 20000; ++i) {
    Extended x = nan(src.below(2)), y = nan(src.below(2));
    switch (src.below(4)) {
      case 0:  // the same significand, maybe the other sign
        y = Extended::from_bits(static_cast<uint16_t>(x.sign_exponent() ^ (src.below(2) ? 0x8000 : 0)), x.significand());
        break;
      case 1:  // one NaN beside a number, an infinity or a zero
        y = others[src.below(std::size(others))];
        break;
      default:
        break;
    }
    // Lets the NaN stand on either side, so that number - NaN is tried as well as NaN - number.
    if (src.below(2)) std::swap(x, y);
    for (const Binary &op : binaries) check(op.name, x, y, op.soft(x, y), op.hard(hw(x), hw(y)));
    check("sqrt", x, x, sqrt(x), __builtin_sqrtl(opaque(hw(x))));
    const double d = x, dw = static_cast<double>(opaque(hw(x)));
    const float f = x, fw = static_cast<float>(opaque(hw(x)));
    // Compared as integers because a NaN is unequal even to itself.
    if ((std::bit_cast<uint64_t>(d) != std::bit_cast<uint64_t>(dw) ||
         std::bit_cast<uint32_t>(f) != std::bit_cast<uint32_t>(fw)) &&
        ++wrong <= 10)
      ADD_FAILURE() << "store of " << show(x);
  }
  EXPECT_EQ(wrong, 0);

  // The two cases once seen to differ.
  const Extended q = Extended::from_bits(0x7FFF, 0xC000000000001234), s = Extended::from_bits(0x7FFF, 0xBFFFFFFFFFFFFFFF);
  EXPECT_EQ(bits(Extended(0.0) - q), bits(q));
  // Made quiet, s would have the significand 0xFFFFFFFFFFFFFFFF, larger than q's, so this fails if
  // the larger significand is chosen before asking which operand is quiet. The next line repeats
  // it with the operands exchanged.
  EXPECT_EQ(bits(s + q), bits(q));
  EXPECT_EQ(bits(q + s), bits(q));
}

}  // namespace

#endif
