// The software double-extended type against a library that rounds correctly
// at a chosen precision: 64 bits with the x87's exponent range and its
// subnormals. Runs on every processor, whatever its long double is.
#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include "tests/arith/operands.h"

namespace {

using arith::Extended;
using operands::same;
using operands::show;

// One number of the library at the format's precision.
class Big {
 public:
  // 64 bits match the format's significand, so set() loses nothing and an operation rounds where
  // the x87 would in the normal range.
  Big() { mpfr_init2(v_, 64); }
  ~Big() { mpfr_clear(v_); }
  // v_ owns memory that the destructor clears; a member-by-member copy would clear it twice.
  Big(const Big &) = delete;
  Big &operator=(const Big &) = delete;
  mpfr_ptr get() { return v_; }

  void set(Extended x) {
    bool neg = x.sign_exponent() >> 15;
    int field = x.sign_exponent() & 0x7FFF;
    if (x.is_nan()) {
      mpfr_set_nan(v_);
    } else if (field == 0x7FFF) {
      mpfr_set_inf(v_, neg ? -1 : 1);
    } else if (x.significand() == 0) {
      mpfr_set_zero(v_, neg ? -1 : 1);
    } else {
      // The significand is taken as a whole number, so the exponent is that of its lowest bit. For
      // 1.0 the field is 16383 and the significand 2^63, giving 2^63 x 2^-63. Field 0 shares the
      // scale of field 1: a significand of 1 there is 2^-16445.
      long exp = (field == 0 ? 1 : field) - 16383 - 63;
      mpfr_set_ui_2exp(v_, x.significand(), exp, MPFR_RNDN);
      if (neg) mpfr_neg(v_, v_, MPFR_RNDN);
    }
  }

  // The value, which must be one of the format's: after subnormalize().
  Extended value() {
    // Any NaN will do, since same() asks only whether both sides are NaN.
    if (mpfr_nan_p(v_)) return Extended::from_bits(0xFFFF, 0xC000000000000000);
    uint16_t sign = mpfr_signbit(v_) ? 0x8000 : 0;
    if (mpfr_inf_p(v_)) return Extended::from_bits(sign | 0x7FFF, operands::lead);
    if (mpfr_zero_p(v_)) return Extended::from_bits(sign, 0);
    mpz_t z;
    mpz_init(z);
    // The value is now z x 2^e with z a whole number of at most 64 bits, so a single 64-bit limb
    // holds it. The sign was taken earlier and is dropped from z.
    long e = mpfr_get_z_2exp(z, v_);
    mpz_abs(z, z);
    uint64_t sig = mpz_getlimbn(z, 0);
    mpz_clear(z);
    int shift = std::countl_zero(sig);
    sig <<= shift;
    // Reverses the scaling in set(), after moving the leading bit up to bit 63 and lowering the
    // exponent to match. For 1.0, e - shift is -63 and the field comes out as 16383.
    long field = e - shift + 63 + 16383;
    if (field >= 1) return Extended::from_bits(static_cast<uint16_t>(sign | field), sig);
    // Below field 1 the significand moves right instead. 2^-16445 arrives with field -62, so the
    // leading bit shifts by 63 and leaves 1. The bits shifted out are zero only if subnormalize()
    // ran first.
    return Extended::from_bits(sign, sig >> (1 - field));
  }

  // Rounds a result that was rounded at full precision again, as it must be
  // below the normal range.
  void subnormalize(int ternary) { mpfr_subnormalize(v_, ternary, MPFR_RNDN); }

 private:
  mpfr_t v_;
};

// Gives MPFR the format's exponent range for the length of a test. The range is the library's own
// state, not part of a Big, so it is in force for all the numbers used and must be undone
// afterwards.
class Reference : public testing::Test {
 protected:
  void SetUp() override {
    // Exponents as the library counts them (0.1b x 2^e): 2^-16445, the
    // smallest subnormal, is 0.1b x 2^-16444; the largest finite is below 2^16384.
    mpfr_set_emin(-16444);
    // Results past this limit become infinity under rounding to nearest, as in the format.
    mpfr_set_emax(16384);
  }
  void TearDown() override {
    // Opens the range to the widest MPFR allows, so that later users of the library are not held
    // to the narrow one.
    mpfr_set_emin(mpfr_get_emin_min());
    mpfr_set_emax(mpfr_get_emax_max());
  }
};

using Exact = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

// The function in `exact` returns the ternary value, the sign of its rounding error, which
// subnormalize() needs.
struct Binary {
  const char *name;
  Extended (*soft)(Extended, Extended);
  Exact exact;
};

const Binary binaries[] = {
    {"sum", [](Extended x, Extended y) { return x + y; }, mpfr_add},
    {"difference", [](Extended x, Extended y) { return x - y; }, mpfr_sub},
    {"product", [](Extended x, Extended y) { return x * y; }, mpfr_mul},
    {"quotient", [](Extended x, Extended y) { return x / y; }, mpfr_div},
};

TEST_F(Reference, BinaryOperationsRoundOnce) {
  Big a, b, r;
  for (const Binary &op : binaries) {
    int wrong = 0;
    operands::for_pairs(22, 200000, [&](Extended x, Extended y) {
      a.set(x);
      b.set(y);
      // The operation fills r and returns its ternary value before subnormalize() rounds r again.
      // The ternary value prevents a double-rounding error: if a result slightly above 2.5
      // smallest subnormals was first rounded to exactly 2.5, a plain tie would go to 2, but
      // knowing the exact value was higher makes it 3. The exponent range set by the fixture
      // decides where subnormals begin.
      r.subnormalize(op.exact(r.get(), a.get(), b.get(), MPFR_RNDN));
      Extended want = r.value(), got = op.soft(x, y);
      if (!same(got, want) && ++wrong <= 10)
        ADD_FAILURE() << op.name << " of " << show(x) << ", " << show(y) << ": " << show(got) << ", exact "
                      << show(want);
    });
    // Checked and reset for each operation, so one faulty operation does not hide the state of the
    // others.
    EXPECT_EQ(wrong, 0) << op.name;
  }
}

TEST_F(Reference, RootsRoundOnce) {
  Big a, r;
  int wrong = 0;
  operands::for_values(23, 200000, [&](Extended x) {
    a.set(x);
    // A root of a finite nonzero value is far above the subnormals, even for the smallest operand,
    // so the second rounding leaves it alone; it is kept so that the steps match the binary test.
    r.subnormalize(mpfr_sqrt(r.get(), a.get(), MPFR_RNDN));
    Extended want = r.value(), got = sqrt(x);
    if (!same(got, want) && ++wrong <= 10) ADD_FAILURE() << "sqrt " << show(x) << ": " << show(got) << ", exact " << show(want);
  });
  EXPECT_EQ(wrong, 0);
}

TEST_F(Reference, StoresRoundOnceToDoubleAndFloat) {
  Big a;
  int wrong = 0;
  operands::for_values(24, 200000, [&](Extended x) {
    a.set(x);
    // a holds x exactly, so MPFR's conversion is the one and only rounding, also where the double
    // or float is subnormal.
    double d = x, dw = mpfr_get_d(a.get(), MPFR_RNDN);
    float f = x, fw = mpfr_get_flt(a.get(), MPFR_RNDN);
    if ((!same(d, dw) || !same(f, fw)) && ++wrong <= 10)
      ADD_FAILURE() << show(x) << ": double " << d << " exact " << dw << ", float " << f << " exact " << fw;
  });
  EXPECT_EQ(wrong, 0);
}

// A double's value, and a whole number's, come over unchanged.
TEST_F(Reference, LoadsAreExact) {
  Big a;
  operands::Source src(25);
  for (int i = 0; i < 100000; ++i) {
    uint64_t b = src.next();
    double d = std::bit_cast<double>(b);
    a.set(Extended(d));
    // Goes from double to Extended to MPFR and back; the 53 bits of a double fit in 64, so the
    // original must return.
    ASSERT_TRUE(same(mpfr_get_d(a.get(), MPFR_RNDN), d)) << d;
    auto i64 = static_cast<int64_t>(b) >> src.below(64);
    a.set(Extended(i64));
    ASSERT_EQ(mpfr_get_sj(a.get(), MPFR_RNDN), i64);
    // Also checks the software type's own conversion back, which must undo the load for the full
    // width of int64_t.
    ASSERT_EQ(static_cast<int64_t>(Extended(i64)), i64);
  }
}

// Ties to even and carries out of the significand, written out: each line
// gives operands and the result as sign-exponent field and significand.
struct Case {
  const char *what;
  char op;
  Extended x, y, want;
};

Extended bits(uint16_t se, uint64_t sig) { return Extended::from_bits(se, sig); }
constexpr uint64_t lead = operands::lead;

// With field 16383 the last place is worth 2^-63, so field 16383 - 64 with only the leading bit is
// half of it, a tie. In the product 3 x (2 - 2^-63), the exact result lies 0.75 of a unit below 6,
// as units there are 2^-61, and rounds to one unit below. In the largest subnormal's product,
// (2^63 - 1) x (1 + 2^-62) is 2^63 + 1 - 2^-62 units, which rounds to 2^63 + 1 and so reaches
// field 1.
const Case cases[] = {
    {"1 + half a unit: a tie, to even", '+', bits(16383, lead), bits(16383 - 64, lead), bits(16383, lead)},
    {"odd + half a unit: a tie, up to even", '+', bits(16383, lead | 1), bits(16383 - 64, lead), bits(16383, lead | 2)},
    {"just past the tie rounds up", '+', bits(16383, lead), bits(16383 - 64, lead | 1), bits(16383, lead | 1)},
    {"all ones + one unit carries out", '+', bits(16383, ~0ull), bits(16383 - 63, lead), bits(16384, lead)},
    {"2 - half a unit of 1: a tie, up to 2", '-', bits(16384, lead), bits(16383 - 64, lead), bits(16384, lead)},
    {"2 - a unit of 1 is just below 2", '-', bits(16384, lead), bits(16383 - 63, lead), bits(16383, ~0ull)},
    {"x - x is +0", '-', bits(16400, lead | 77), bits(16400, lead | 77), bits(0, 0)},
    {"-0 + -0 is -0", '+', bits(0x8000, 0), bits(0x8000, 0), bits(0x8000, 0)},
    {"smallest normal - largest subnormal is the smallest subnormal", '-', bits(1, lead), bits(0, lead - 1), bits(0, 1)},
    {"3 x (2 - a unit): the rest below half is dropped", '*', bits(16384, 0xC000000000000000), bits(16383, ~0ull), bits(16385, 0xBFFFFFFFFFFFFFFF)},
    {"largest finite x 2 overflows", '*', bits(32766, ~0ull), bits(16384, lead), bits(32767, lead)},
    {"smallest subnormal / 2 is a tie to zero", '/', bits(0, 1), bits(16384, lead), bits(0, 0)},
    {"three smallest subnormals / 2 tie up to even", '/', bits(0, 3), bits(16384, lead), bits(0, 2)},
    {"largest subnormal x (1 + unit) carries into the normal range", '*', bits(0, lead - 1), bits(16383, lead | 2), bits(1, lead | 1)},
    {"1 / 3", '/', bits(16383, lead), bits(16384, 0xC000000000000000), bits(16381, 0xAAAAAAAAAAAAAAAB)},
};

TEST_F(Reference, CraftedCases) {
  for (const Case &c : cases) {
    // Any operator other than +, - and * means division, here and in the choice of the MPFR
    // function below.
    Extended got = c.op == '+' ? c.x + c.y : c.op == '-' ? c.x - c.y : c.op == '*' ? c.x * c.y : c.x / c.y;
    EXPECT_TRUE(same(got, c.want)) << c.what << ": " << show(got) << ", want " << show(c.want);
    Big a, b, r;
    a.set(c.x);
    b.set(c.y);
    Exact f = c.op == '+' ? mpfr_add : c.op == '-' ? mpfr_sub : c.op == '*' ? mpfr_mul : mpfr_div;
    r.subnormalize(f(r.get(), a.get(), b.get(), MPFR_RNDN));
    // The expected value is checked against MPFR too, so a mistyped row can be told from a fault
    // in the software type.
    EXPECT_TRUE(same(r.value(), c.want)) << c.what << ": the table is wrong";
  }
}

}  // namespace
