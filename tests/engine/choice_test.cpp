// The kernel for the run: named by the environment, or the fastest measured
// on the first picture's points; what the measurement finds decides.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/lanes.h"

namespace {

const engine::Job boundary = engine::Job::mandelbrot(-0.8, 0.2, 0.1, 512);

std::vector<engine::Kernel> available() {
  std::vector<engine::Kernel> ks;
  for (const engine::KernelEntry &e : engine::kernels())
    if (e.available()) ks.push_back(e.kernel);
  return ks;
}

TEST(KernelChoice, PicksWhicheverKernelTheOthersAreSlowerThan) {
  // The others' times are stretched a thousandfold, far beyond any noise.
  engine::Plane plane(boundary);
  for (engine::Kernel fast : available()) {
    std::array<double, engine::kernel_slots> slowdown;
    slowdown.fill(1000.0);
    slowdown[static_cast<size_t>(fast)] = 1.0;
    engine::Choice c = engine::detail::measure(plane, slowdown);
    EXPECT_EQ(c.kernel, fast) << engine::entry(fast).name;
    EXPECT_EQ(c.why, engine::Choice::Why::measured);
    for (engine::Kernel k : available()) {
      EXPECT_GT(c.rate[static_cast<size_t>(k)], 0.0) << engine::entry(k).name;
      if (k != fast) {
        EXPECT_GT(c.rate[static_cast<size_t>(fast)], c.rate[static_cast<size_t>(k)]);
      }
    }
  }
}

TEST(KernelChoice, AKernelFastOnlyOnThePicturesOwnPointsLosesToOneFastOnBoth) {
  // The run keeps its kernel for every later picture: one that leads on
  // the first picture's points but is far behind on the whole set's loses
  // to one behind on the first and ahead on the whole set. Every gap is a
  // thousandfold, beyond what the kernels' own speeds differ by in any build
  // (the sanitizers slow the C++ kernels far more than the assembly) and
  // beyond a turn the system interrupts.
  engine::Plane plane(boundary);
  std::vector<engine::Kernel> ks = available();
  for (engine::Kernel first : ks)
    for (engine::Kernel both : ks) {
      if (first == both) continue;
      std::array<double, engine::kernel_slots> own, whole;
      own.fill(1e6);
      whole.fill(1e6);
      own[static_cast<size_t>(first)] = 1.0;
      own[static_cast<size_t>(both)] = 1000.0;
      whole[static_cast<size_t>(both)] = 1.0;
      engine::Choice c = engine::detail::measure(plane, own, whole);
      EXPECT_EQ(c.kernel, both) << engine::entry(first).name << " first, " << engine::entry(both).name << " on both";
      EXPECT_GT(c.rate[static_cast<size_t>(first)], c.rate[static_cast<size_t>(both)]);
      EXPECT_GT(c.whole_set_rate[static_cast<size_t>(both)], c.whole_set_rate[static_cast<size_t>(first)]);
    }
}

TEST(KernelChoice, TheMeasurementTakesOnlyKernelsThisProcessorRuns) {
  std::array<double, engine::kernel_slots> even;
  even.fill(1.0);
  engine::Choice c = engine::detail::measure(engine::Plane(boundary), even);
  EXPECT_TRUE(engine::entry(c.kernel).available());
  for (const engine::KernelEntry &e : engine::kernels())
    if (!e.available()) {
      EXPECT_EQ(c.rate[static_cast<size_t>(e.kernel)], 0.0) << e.name;
    }
}

TEST(KernelChoice, NamesOfTheKernels) {
  struct Case {
    const char *name;
    engine::Kernel kernel;
  };
  const Case cases[] = {
      {"vector", engine::Kernel::vector}, {"x87", engine::Kernel::x87},     {"lanes", engine::Kernel::lanes},
      {"portable", engine::Kernel::portable},
      {"", engine::Kernel::automatic},    {"auto", engine::Kernel::automatic}, {"X87", engine::Kernel::automatic},
      {"x87 ", engine::Kernel::automatic},
  };
  for (const Case &c : cases) EXPECT_EQ(engine::kernel_named(c.name), c.kernel) << '"' << c.name << '"';
  for (const engine::KernelEntry &e : engine::kernels()) EXPECT_EQ(&engine::entry(e.kernel), &e);
}

TEST(KernelChoice, TheEnvironmentForcesTheRunsKernel) {
  // The only test of this process that lets the run choose: the choice is
  // made once, at the first picture that needs it.
  EXPECT_EQ(engine::choice().why, engine::Choice::Why::pending);
  setenv(engine::kernel_variable, "lanes", 1);
  EXPECT_EQ(engine::choose(engine::Kernel::automatic, boundary), engine::Kernel::lanes);
  unsetenv(engine::kernel_variable);
  EXPECT_EQ(engine::choose(engine::Kernel::automatic, boundary), engine::Kernel::lanes);
  EXPECT_EQ(engine::choice().why, engine::Choice::Why::forced);
  EXPECT_EQ(engine::choice().kernel, engine::Kernel::lanes);
  // A kernel asked for by name in the code is taken where it runs.
  if (engine::detail::x87_available()) {
    EXPECT_EQ(engine::choose(engine::Kernel::x87, boundary), engine::Kernel::x87);
  }
  // One it lacks stands for the run's choice.
  if (!engine::simd_available()) {
    EXPECT_EQ(engine::choose(engine::Kernel::vector, boundary), engine::Kernel::lanes);
  }
}

}  // namespace
