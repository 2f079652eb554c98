// A processor without AVX-512 never runs the AVX-512 step: with its entry
// masked out of the table, as there, the engine computes every picture
// with the other kernels, exactly, and never calls it; forcing it by name
// falls back to the picture's choice.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "engine/hooks.h"
#include "engine/kernels/entries.h"
#include "engine/kernels/kernel.h"
#include "engine/stream/stream.h"

namespace {

TEST(KernelAvx512, MaskedOutOfTheTableItIsNeverRun) {
  engine::detail::mask_avx512(true);
  setenv(engine::kernel_variable, "avx512", 1);
  EXPECT_FALSE(engine::entry(engine::Kernel::avx512).available());
  const uint64_t before = engine::detail::avx512_calls();
  for (const engine::Job &job : {engine::Job::mandelbrot(-0.8, 0.2, 0.1, 512), engine::Job::julia(-0.8, 0.156, 256),
                                 engine::Job::mandelbrot(-0.5, 0.25, 0.5, 1024)}) {
    for (int threads : {1, 4}) {
      for (engine::Kernel kernel : {engine::Kernel::automatic, engine::Kernel::avx512}) {
        engine::Stream s(job, threads, kernel);
        for (int k = 0; k < engine::points_per_picture; ++k) {
          int16_t got = s.next();
          if (k % 7 == 0) {
            ASSERT_EQ(got, engine::iterate(job, k)) << k;
          }
        }
        EXPECT_EQ(s.tallies()[static_cast<size_t>(engine::Kernel::avx512)].turns, 0);
      }
    }
  }
  EXPECT_EQ(engine::detail::avx512_calls(), before);
  unsetenv(engine::kernel_variable);
  engine::detail::mask_avx512(false);
}

TEST(KernelAvx512, NotMaskedItIsTheKernelAsked) {
  // The counter above counts: asked for by name, the step runs.
  if (!engine::detail::avx512_available()) GTEST_SKIP() << "no AVX-512 on this processor";
  const uint64_t before = engine::detail::avx512_calls();
  engine::Stream s(engine::Job::julia(-0.8, 0.156, 256), 1, engine::Kernel::avx512);
  for (int k = 0; k < engine::points_per_picture; ++k) s.next();
  EXPECT_GT(engine::detail::avx512_calls(), before);
}

}  // namespace
