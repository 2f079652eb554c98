// The floating-point state every kernel is exact in, held for the length of
// a computation and the caller's given back after it.
//
// The pictures are defined by x87 arithmetic at its full 64-bit precision,
// rounding to nearest, with subnormals; the certified steps prove their
// doubles under the same rounding and no flushing of tiny values. The
// processor's settings are the thread's, and others may have changed them:
// a library that sets the x87 to 53 bits, a shared object built for fast
// arithmetic that turns on flush-to-zero when it loads. So every entry into
// the engine's arithmetic holds one of these:
//
//   engine::ExactFloats exact;   // the state below until the end of the scope
//
//   x86-64: x87 control word 64-bit precision, round to nearest, every
//           exception masked; MXCSR round to nearest, no flush-to-zero, no
//           denormals-are-zero, every exception masked.
//   ARM64:  FPCR round to nearest, no flush-to-zero (FZ, FZ16, FIZ), no
//           alternate handling (AH), no default NaN, no traps.
//   others: round to nearest by <cfenv>; nothing else can be seen there.
//
// The state found is checked first, with two register reads: only a spoiled
// one is set and, at the end of the scope, given back exactly as it was
// (with the x87's exception flags of that moment, so that an exception the
// caller unmasked is not raised by us).
#pragma once

#include <cstdint>

#if !defined(__x86_64__) && !defined(__aarch64__)
#include <cfenv>
#endif

namespace engine {

class ExactFloats {
 public:
  ExactFloats() {
    if (!exact_now()) enter();
  }
  ~ExactFloats() {
    if (entered_) leave();
  }
  ExactFloats(const ExactFloats &) = delete;
  ExactFloats &operator=(const ExactFloats &) = delete;

  // True when this thread's state is the one the kernels need.
  static bool exact_now();

 private:
  void enter();
  void leave();

  bool entered_ = false;
#if defined(__x86_64__)
  // The x87 environment as fnstenv stores it in 32-bit protected mode.
  uint8_t x87_env_[28];
  uint32_t mxcsr_ = 0;
#elif defined(__aarch64__)
  uint64_t fpcr_ = 0;
#else
  std::fenv_t env_;
#endif
};

namespace fp {

#if defined(__x86_64__)
// x87: every exception masked (0x3f), 64-bit precision (0x300), round to
// nearest (0); bit 6 reads as 1, bit 12 is ignored.
inline constexpr uint16_t x87_mask = 0x0f3f, x87_exact = 0x033f, x87_set = 0x037f;
// MXCSR: flags in bits 0-5 are left alone; DAZ 6, masks 7-12, rounding
// 13-14, flush-to-zero 15.
inline constexpr uint32_t mxcsr_mask = 0xffc0, mxcsr_exact = 0x1f80;
#elif defined(__aarch64__)
// FPCR: FIZ 0, AH 1, NEP 2, trap enables 8-12 and 15, FZ16 19, rounding
// 22-23, FZ 24, DN 25; all of them 0.
inline constexpr uint64_t fpcr_mask = 0x7 | (0x1fu << 8) | (1u << 15) | (1u << 19) | (0xfu << 22);
#endif

}  // namespace fp

inline bool ExactFloats::exact_now() {
#if defined(__x86_64__)
  uint16_t cw;
  uint32_t csr;
  asm volatile("fnstcw %0" : "=m"(cw));
  asm volatile("stmxcsr %0" : "=m"(csr));
  return (cw & fp::x87_mask) == fp::x87_exact && (csr & fp::mxcsr_mask) == fp::mxcsr_exact;
#elif defined(__aarch64__)
  uint64_t fpcr;
  asm volatile("mrs %0, fpcr" : "=r"(fpcr));
  return (fpcr & fp::fpcr_mask) == 0;
#else
  return std::fegetround() == FE_TONEAREST;
#endif
}

}  // namespace engine
