// The hand-scheduled x87 kernel: eight lanes stepped side by side in assembly, the
// x87 doing only the six operations that need the extended format and SSE
// settling the escape test of nearly every step.
//
// A step of one lane, exactly as the straightforward loop rounds it:
//   a' = double((a a - b b) + m)     a a, b b, the difference, + m: x87
//   b' = double((2 a) b + n)         2 a (exact), the product, + n: x87
// a and b live in memory as doubles; the stores that round them are the
// loop's own. gcc cannot schedule this: the lanes' values do not fit the
// eight-register stack and it spills extended values through memory.
//
// The escape test. The loop escapes when s = double(x87 sum of a'^2, b'^2)
// exceeds 4.0. Let S = a'^2 + b'^2, exactly, and T = 4 - 2^-44.
//  * The estimate E = fl(a' a' + fl(b' b')) (with FMA; fl(fl(a' a') + fl(b' b'))
//    without) has at most three roundings to double, each within 2^-53 of its
//    result, plus at most 2^-1022 in all where results fall below the normal
//    range (or are flushed to zero): if S >= 4, then E >= 4 (1 - 2^-53)^3 -
//    2^-1022 > T, or E is infinite, or NaN. So E < T proves S < 4.
//  * If S < 4, the x87 sum is at most S (1 + 2^-64)^2 < 4 + 2^-60: the squares
//    of doubles never leave the extended range, so each rounding is within
//    2^-64 of its result, the two rounded squares add up to at most
//    S (1 + 2^-64), and the rounded sum to at most that times (1 + 2^-64).
//    Rounded to double it cannot pass 4 + 2^-51, the midpoint between 4 and
//    the next double, which itself rounds to 4 (even): s <= 4, no escape.
// So a step whose estimate is below T, compared ordered (a NaN is not), has
// not escaped. Any other step leaves the loop, and the caller makes the loop's
// own test on every lane: escaped points are mostly far outside, and points
// with S within 2^-44 of 4 are rare (mostly orbits through exactly 4, such
// as c = -2, which leave the loop at every step and cost a little each time).
// Both units round to nearest, the mode every program runs in.
#include <algorithm>
#include <limits>

#include "engine/hooks.h"
#include "engine/kernels/entries.h"
#include "engine/kernels/lanes.h"

namespace engine::detail {

namespace {

// Eight chains side by side keep the x87 busy; the estimates of the escape
// test are made four (or two) lanes at a time after all eight steps.
constexpr int width = x87_width;

struct alignas(64) Block {
  double a[width], b[width], m[width], n[width];
  double sa[width], sb[width];  // the lanes' earlier states
  double threshold;
};
static_assert(width == 8 && width <= lane_count);

// Offsets into Block, as the assembly's text.
#define A_(j) #j "*8(%[p])"
#define B_(j) "64+" #j "*8(%[p])"
#define M_(j) "128+" #j "*8(%[p])"
#define N_(j) "192+" #j "*8(%[p])"

// One lane's step on the x87: the stack holds three values at the most, so
// the next lane's chain starts while this one's is still in flight.
#define X87_STEP(j)                                        \
  "fldl " A_(j) "\n\t"              /* a              */   \
  "fld %%st(0)\n\t"                 /* a a            */   \
  "fmul %%st(0), %%st\n\t"          /* aa a           */   \
  "fldl " B_(j) "\n\t"              /* b aa a         */   \
  "fmul %%st(0), %%st\n\t"          /* bb aa a        */   \
  "fsubrp\n\t"                      /* aa-bb a        */   \
  "faddl " M_(j) "\n\t"             /* re a           */   \
  "fxch %%st(1)\n\t"                /* a re           */   \
  "fadd %%st(0), %%st\n\t"          /* 2a re          */   \
  "fmull " B_(j) "\n\t"             /* 2ab re         */   \
  "faddl " N_(j) "\n\t"             /* im re          */   \
  "fstpl " B_(j) "\n\t"             /* re             */   \
  "fstpl " A_(j) "\n\t"

#define X87_LANES X87_STEP(0) X87_STEP(1) X87_STEP(2) X87_STEP(3) X87_STEP(4) X87_STEP(5) X87_STEP(6) X87_STEP(7)

// The estimates of the new a^2 + b^2 against the threshold (in every element
// of register 3); register 0 collects "not proven inside", and also "back at
// the lane's earlier state", the states' bits compared as integers (64 bits
// at once with AVX2; without, as two halves, each pair of equal halves made
// one by a swap and an and). With FMA and AVX2, four lanes to a register.
#define FMA_TEST(q, first)                                        \
  "vmovapd " #q "*32(%[p]), %%ymm1\n\t"                           \
  "vmovapd 64+" #q "*32(%[p]), %%ymm2\n\t"                        \
  "vpcmpeqq 256+" #q "*32(%[p]), %%ymm1, %%ymm4\n\t"              \
  "vpcmpeqq 320+" #q "*32(%[p]), %%ymm2, %%ymm5\n\t"              \
  "vmulpd %%ymm2, %%ymm2, %%ymm2\n\t"                             \
  "vfmadd231pd %%ymm1, %%ymm1, %%ymm2\n\t"                        \
  "vpand %%ymm5, %%ymm4, %%ymm4\n\t"                              \
  "vcmpnltpd %%ymm3, %%ymm2, %%ymm2\n\t"                          \
  "vorpd %%ymm2, " first ", %%ymm0\n\t"                           \
  "vpor %%ymm4, %%ymm0, %%ymm0\n\t"
#define FMA_TESTS FMA_TEST(0, "%%ymm2") FMA_TEST(1, "%%ymm0") "vmovmskpd %%ymm0, %[doubt]\n\t"
#define FMA_SETUP "vbroadcastsd %c[t](%[p]), %%ymm3\n\t"
#define FMA_LEAVE "vzeroupper\n\t"

// Without: two lanes to a register, no FMA (one more rounding).
#define SSE2_TEST(q)                         \
  "movapd " #q "*16(%[p]), %%xmm1\n\t"       \
  "movapd %%xmm1, %%xmm4\n\t"                \
  "pcmpeqd 256+" #q "*16(%[p]), %%xmm4\n\t"  \
  "mulpd %%xmm1, %%xmm1\n\t"                 \
  "movapd 64+" #q "*16(%[p]), %%xmm2\n\t"    \
  "movapd %%xmm2, %%xmm5\n\t"                \
  "pcmpeqd 320+" #q "*16(%[p]), %%xmm5\n\t"  \
  "mulpd %%xmm2, %%xmm2\n\t"                 \
  "pand %%xmm5, %%xmm4\n\t"                  \
  "pshufd $0xB1, %%xmm4, %%xmm5\n\t"         \
  "pand %%xmm5, %%xmm4\n\t"                  \
  "addpd %%xmm1, %%xmm2\n\t"                 \
  "cmpnltpd %%xmm3, %%xmm2\n\t"              \
  "orpd %%xmm2, %%xmm0\n\t"                  \
  "por %%xmm4, %%xmm0\n\t"
#define SSE2_TESTS \
  "xorpd %%xmm0, %%xmm0\n\t" SSE2_TEST(0) SSE2_TEST(1) SSE2_TEST(2) SSE2_TEST(3) "movmskpd %%xmm0, %[doubt]\n\t"
#define SSE2_SETUP "movsd %c[t](%[p]), %%xmm3\n\tunpcklpd %%xmm3, %%xmm3\n\t"
#define SSE2_LEAVE

// Steps every lane of the block until one of them is not proven inside or
// is back at its earlier state, or `limit` steps (at least one) are made; returns the steps made. *unsure is
// set when the last step's estimate left a lane in doubt.
#define KERNEL(name, KIND)                                                      \
  int name(Block *blk, int limit, bool *unsure) {                               \
    int steps = 0, doubt;                                                       \
    __asm__ volatile(                                                           \
        KIND##_SETUP                                                            \
        "1:\n\t"                                                                \
        X87_LANES                                                               \
        KIND##_TESTS                                                            \
        "add $1, %[steps]\n\t"                                                  \
        "test %[doubt], %[doubt]\n\t"                                           \
        "jnz 2f\n\t"                                                            \
        "cmp %[limit], %[steps]\n\t"                                            \
        "jb 1b\n\t"                                                             \
        "2:\n\t"                                                                \
        KIND##_LEAVE                                                            \
        : [steps] "+r"(steps), [doubt] "=&r"(doubt)                             \
        : [p] "r"(blk), [limit] "r"(limit), [t] "i"(offsetof(Block, threshold)) \
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "st", "st(1)", "st(2)", "st(3)",      \
          "st(4)", "st(5)", "st(6)", "st(7)", "cc", "memory");                  \
    *unsure = doubt != 0;                                                       \
    return steps;                                                               \
  }

__attribute__((noinline)) KERNEL(steps_fma, FMA)
__attribute__((noinline)) KERNEL(steps_sse2, SSE2)

bool have_fma() {
  static const bool yes = __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
  return yes;
}

int steps(Block *blk, int limit, bool *unsure, bool fma) {
  return fma ? steps_fma(blk, limit, unsure) : steps_sse2(blk, limit, unsure);
}

// The loop's own escape test.
bool escapes(double a, double b) {
  double s = (long double)a * a + (long double)b * b;
  return s > 4.0;
}

Block block_of(const double *a, const double *b, const double *m, const double *n, int count) {
  Block blk{};
  for (int j = 0; j < count; ++j) {
    blk.a[j] = a[j];
    blk.b[j] = b[j];
    blk.m[j] = m[j];
    blk.n[j] = n[j];
  }
  // No earlier state: a NaN, which no lane of a single step reaches.
  for (int j = 0; j < width; ++j) blk.sa[j] = blk.sb[j] = std::numeric_limits<double>::quiet_NaN();
  blk.threshold = 4.0 - 0x1p-44;
  return blk;
}

void lane_into(Block &blk, const Lanes &L, int j) {
  blk.a[j] = L.a[j];
  blk.b[j] = L.b[j];
  blk.m[j] = L.m[j];
  blk.n[j] = L.n[j];
  blk.sa[j] = L.sa[j];
  blk.sb[j] = L.sb[j];
}

}  // namespace

bool x87_available() { return true; }
bool x87_fma() { return have_fma(); }

bool x87_step(const double a[x87_width], const double b[x87_width], const double m[x87_width],
              const double n[x87_width], double an[x87_width], double bn[x87_width], bool escaped[x87_width],
              bool fma) {
  Block blk = block_of(a, b, m, n, width);
  bool unsure = false;
  steps(&blk, 1, &unsure, fma && have_fma());
  for (int j = 0; j < width; ++j) {
    an[j] = blk.a[j];
    bn[j] = blk.b[j];
    escaped[j] = unsure && escapes(blk.a[j], blk.b[j]);
  }
  return unsure;
}

bool run_x87(Lanes &L, const Plane &plane, Feed &feed) {
  // Steps per call at most, as for the vector step: callers cancel, and the
  // stream's reader looks for the result it waits for, between calls.
  constexpr int slice = 1024;
  int limit;
  int live = refill(L, plane, feed, width, true, slice, limit);
  if (!live) return false;

  // A lane whose point escapes takes the next one on the spot, without
  // leaving the loop. Its count of steps starts below zero, at minus the
  // steps made so far, so that L.done[j] + done counts every lane's. The
  // assembly stops at the next renewal of an earlier state too; renewals
  // are a handful per point.
  Block blk;
  for (int j = 0; j < width; ++j) lane_into(blk, L, j);
  blk.threshold = 4.0 - 0x1p-44;
  const bool fma = have_fma();
  const int last = plane.r() - 1;
  int done = 0, due = next_renewal(L, live);
  while (done < limit) {
    bool unsure = false;
    done += steps(&blk, std::min(limit, due) - done, &unsure, fma);
    bool refilled = false;
    if (unsure) {
      // The loop's own test first: only a state that did not escape is
      // compared with the earlier one.
      int out = 0, cycled = 0;
      for (int j = 0; j < width; ++j) {
        if (escapes(blk.a[j], blk.b[j]))
          out |= 1 << j;
        else if (same_state(blk.a[j], blk.b[j], blk.sa[j], blk.sb[j]))
          cycled |= 1 << j;
      }
      for (int f = (out | cycled) & live; f; f &= f - 1) {
        int j = __builtin_ctz(f);
        int made = L.done[j] + done;
        hand_back(L, feed, L.k[j], static_cast<int16_t>((out >> j) & 1 ? made : 0), made);
        empty(L, j);
        if (done < slice && fill_lane(L, j, plane, feed, true)) {
          L.done[j] = -done;
          limit = std::min(limit, std::min(slice, last + done));
          refilled = true;
        } else {
          live &= ~(1 << j);
        }
        lane_into(blk, L, j);
      }
      if (!live) break;
    }
    if (done == due) {
      due = renew(L, live, done, blk.a, blk.b);
      for (int j = 0; j < width; ++j) {
        blk.sa[j] = L.sa[j];
        blk.sb[j] = L.sb[j];
      }
    } else if (refilled) {
      due = next_renewal(L, live);
    }
  }
  settle(L, feed, plane, live, done, blk.a, blk.b);
  return true;
}

}  // namespace engine::detail
