// Setting and giving back the floating-point state: see fpstate.h.
#include "engine/fpstate.h"

namespace engine {

void ExactFloats::enter() {
#if defined(__x86_64__)
  // fnstenv keeps the control word and the exception flags as they are;
  // fldenv puts both back at once, so that restoring a control word that
  // unmasks an exception never finds a flag we raised.
  const uint16_t cw = fp::x87_set;
  asm volatile("fnstenv %0" : "=m"(x87_env_));
  asm volatile("fldcw %0" : : "m"(cw));
  asm volatile("stmxcsr %0" : "=m"(mxcsr_));
  const uint32_t exact = (mxcsr_ & ~fp::mxcsr_mask) | fp::mxcsr_exact;
  asm volatile("ldmxcsr %0" : : "m"(exact));
#elif defined(__aarch64__)
  asm volatile("mrs %0, fpcr" : "=r"(fpcr_));
  const uint64_t exact = fpcr_ & ~fp::fpcr_mask;
  asm volatile("msr fpcr, %0" : : "r"(exact));
#else
  std::fegetenv(&env_);
  std::fesetround(FE_TONEAREST);
#endif
  entered_ = true;
}

void ExactFloats::leave() {
#if defined(__x86_64__)
  asm volatile("fldenv %0" : : "m"(x87_env_));
  asm volatile("ldmxcsr %0" : : "m"(mxcsr_));
#elif defined(__aarch64__)
  asm volatile("msr fpcr, %0" : : "r"(fpcr_));
#else
  std::fesetenv(&env_);
#endif
}

}  // namespace engine
