// The floating-point settings a caller may leave behind: the x87 at 53 or 24
// bits, another rounding, flush-to-zero and denormals-are-zero, exceptions
// unmasked. Pictures drawn under each, with every kernel, on one thread and
// on several, must be the picture of the defined arithmetic, and the caller
// must find its own settings again afterwards.
#include "engine/fpstate.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/escape.h"
#include "engine/hooks.h"
#include "engine/kernels/kernel.h"
#include "engine/kernels/lanes.h"
#include "engine/stream/stream.h"

namespace {

using Picture = std::vector<int16_t>;

// The thread's settings, as the registers hold them.
struct Settings {
#if defined(__x86_64__)
  uint16_t x87 = 0x037f;
  uint32_t mxcsr = 0x1f80;
#elif defined(__aarch64__)
  uint64_t fpcr = 0;
#endif
  bool operator==(const Settings &) const = default;
};

Settings read_settings() {
  Settings s;
#if defined(__x86_64__)
  asm volatile("fnstcw %0" : "=m"(s.x87));
  asm volatile("stmxcsr %0" : "=m"(s.mxcsr));
  s.mxcsr &= ~0x3fu;  // the exception flags are the computation's, not settings
#elif defined(__aarch64__)
  asm volatile("mrs %0, fpcr" : "=r"(s.fpcr));
#endif
  return s;
}

// Returns the settings as they took: a processor without a feature keeps
// its bits at 0 (ARM64's alternate handling, FIZ and AH).
Settings write_settings(const Settings &s) {
#if defined(__x86_64__)
  // Flags raised under the defaults must not turn into a trap when a spoiled
  // control word unmasks their exception.
  asm volatile("fnclex");
  asm volatile("fldcw %0" : : "m"(s.x87));
  asm volatile("ldmxcsr %0" : : "m"(s.mxcsr));
#elif defined(__aarch64__)
  asm volatile("msr fpcr, %0" : : "r"(s.fpcr));
#else
  (void)s;
#endif
  return read_settings();
}

struct Spoiled {
  const char *name;
  Settings settings;
};

// What others have been seen to leave: libraries that set the x87 to double
// or single precision, shared objects built for fast arithmetic that turn on
// flush-to-zero and denormals-are-zero as they load, another rounding, and
// the exceptions unmasked (a debugging aid), which would make every overflow
// and every invalid operation a SIGFPE.
const Spoiled spoiled[] = {
#if defined(__x86_64__)
    {"x87_53_bits", {0x027f, 0x1f80}},
    {"x87_24_bits", {0x007f, 0x1f80}},
    {"towards_zero", {0x0f7f, 0x7f80}},
    {"upwards", {0x0b7f, 0x5f80}},
    {"downwards", {0x077f, 0x3f80}},
    {"flush_to_zero", {0x037f, 0x9f80}},
    {"denormals_are_zero", {0x037f, 0x1fc0}},
    {"ftz_and_daz", {0x037f, 0x9fc0}},
    {"x87_53_bits_ftz_daz_upwards", {0x0a7f, 0xdfc0}},
    // Only inexact stays masked: every step rounds.
    {"exceptions_unmasked", {0x0360, 0x1000}},
#elif defined(__aarch64__)
    {"flush_to_zero", {1u << 24}}, {"flush_to_zero_alternate", {(1u << 24) | 0x3}},
    {"towards_zero", {3u << 22}},  {"upwards", {1u << 22}},
    {"downwards", {2u << 22}},     {"default_nan", {1u << 25}},
#endif
};

// The whole picture, read in order as a program reads it.
Picture draw(const engine::Job &job, int threads, engine::Kernel kernel) {
  engine::Stream s(job, threads, kernel);
  Picture p(engine::points_per_picture);
  for (auto &v : p) v = s.next();
  return p;
}

std::string first_difference(const Picture &got, const Picture &want) {
  int count = 0;
  std::string first;
  for (size_t k = 0; k < want.size(); ++k)
    if (got[k] != want[k] && count++ == 0)
      first = "(" + std::to_string(k % 600) + ", " + std::to_string(k / 600) +
              "): " + std::to_string(got[k]) + " instead of " + std::to_string(want[k]);
  return count == 0 ? "" : std::to_string(count) + " points differ, the first at " + first;
}

struct View {
  const char *name;
  engine::Job job;
};

// The seahorse view is where the x87 at 53 bits was seen to differ (a
// hundred points and more for the x87 kernels, a handful for the certified
// ones); the huge view overflows, where a narrower exponent and unmasked
// exceptions show. Flushing shows in single steps (below), which no view
// hits reliably.
const View views[] = {
    {"seahorse", engine::Job::mandelbrot(-0.7454, 0.113, 8e-4, 4096)},
    {"huge_view", engine::Job::mandelbrot(-1e200, 1e200, 2e200, 256)},
};

// The defined picture: drawn in the defaults, which the other engine tests
// hold to the straightforward loop.
const Picture &defined(const View &v) {
  static std::map<std::string, Picture> cache;
  auto it = cache.find(v.name);
  if (it != cache.end()) return it->second;
  EXPECT_TRUE(engine::ExactFloats::exact_now()) << "the test began in spoiled settings";
  return cache.emplace(v.name, draw(v.job, engine::thread_count(), engine::Kernel::automatic))
      .first->second;
}

// Every kernel, forced, on one thread and on several; and the run's choice.
const std::vector<std::tuple<int, engine::Kernel>> setups = [] {
  std::vector<std::tuple<int, engine::Kernel>> out;
  for (const engine::KernelEntry &e : engine::kernels()) {
    out.emplace_back(1, e.kernel);
    out.emplace_back(4, e.kernel);
  }
  out.emplace_back(3, engine::Kernel::automatic);
  return out;
}();

using Case = std::tuple<int, int, int>;  // spoiled, view, setup

class SpoiledSettings : public ::testing::TestWithParam<Case> {};

TEST_P(SpoiledSettings, DrawTheDefinedPictureAndAreGivenBack) {
  auto [si, vi, setup] = GetParam();
  auto [threads, kernel] = setups[setup];
  if (kernel != engine::Kernel::automatic && !engine::entry(kernel).available())
    GTEST_SKIP() << engine::entry(kernel).name << " kernel not available here";
  const View &v = views[vi];
  const Settings before = read_settings();

  // Drawn first, so that where the test runs alone the workers are started
  // from the spoiled settings too, as a program's are after a library set
  // them.
  const Settings set = write_settings(spoiled[si].settings);
  Picture got = draw(v.job, threads, kernel);
  const Settings after = read_settings();
  write_settings(before);
  const Picture &want = defined(v);

  EXPECT_EQ(first_difference(got, want), "") << v.name << " under " << spoiled[si].name;
  EXPECT_TRUE(after == set) << "the caller's settings were not given back";
}

std::string case_name(const ::testing::TestParamInfo<Case> &info) {
  auto [si, vi, setup] = info.param;
  auto [threads, kernel] = setups[setup];
  return std::string(spoiled[si].name) + "_" + views[vi].name + "_" + std::to_string(threads) +
         "threads_" + (kernel == engine::Kernel::automatic ? "chosen" : engine::entry(kernel).name);
}

INSTANTIATE_TEST_SUITE_P(
    FloatingPoint, SpoiledSettings,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(spoiled))),
                       ::testing::Range(0, static_cast<int>(std::size(views))),
                       ::testing::Range(0, static_cast<int>(std::size(setups)))),
    case_name);

// The one-point iteration and the starts, which the programs' plain paths
// use, under every spoiled setting: the defined results, the settings given
// back.
TEST(FloatingPoint, OnePointAtATimeInEverySetting) {
  const View &v = views[0];
  const Picture &want = defined(v);
  const Settings before = read_settings();
  for (const Spoiled &s : spoiled) {
    for (int k = 0; k < engine::points_per_picture; k += 997) {
      const Settings set = write_settings(s.settings);
      int16_t got = engine::iterate(v.job, k);
      const Settings after = read_settings();
      write_settings(before);
      ASSERT_EQ(got, want[static_cast<size_t>(k)]) << "point " << k << " under " << s.name;
      ASSERT_TRUE(after == set) << s.name << " not given back";
    }
  }
}

// The guard itself, nested too: the exact settings inside, the spoiled
// ones back after, each scope undoing only its own.
TEST(FloatingPoint, TheGuardHoldsTheExactSettingsAndGivesThemBack) {
  const Settings before = read_settings();
  ASSERT_TRUE(engine::ExactFloats::exact_now());
  for (const Spoiled &s : spoiled) {
    const Settings set = write_settings(s.settings);
    const bool spoiled_seen = !engine::ExactFloats::exact_now();
    bool inside = false, nested = false, between = false;
    {
      engine::ExactFloats exact;
      inside = engine::ExactFloats::exact_now();
      {
        engine::ExactFloats again;
        nested = engine::ExactFloats::exact_now();
      }
      between = engine::ExactFloats::exact_now();
    }
    const Settings after = read_settings();
    write_settings(before);
    EXPECT_TRUE(spoiled_seen) << s.name << " not seen as spoiled";
    EXPECT_TRUE(inside && nested && between) << s.name;
    EXPECT_TRUE(after == set) << s.name << " not given back";
  }
}

// Records whether the settings were the exact ones at every result a kernel
// hands over, on whichever thread.
struct Watching final : engine::Feed {
  int next = 0, inexact = 0;
  int take() override { return next < 6000 ? next++ : -1; }
  void put(int, int16_t) override { inexact += engine::ExactFloats::exact_now() ? 0 : 1; }
};

// Threads the engine did not start (a program's own, with its settings)
// calling the kernels directly: the kernels compute in the exact settings
// there too, and each thread keeps its own.
TEST(FloatingPoint, EveryThreadComputesInTheExactSettings) {
  const engine::Plane plane(views[0].job);
  for (const engine::KernelEntry &e : engine::kernels()) {
    if (!e.available()) continue;
    std::vector<int> inexact(std::size(spoiled));
    std::vector<char> kept(std::size(spoiled));  // not vector<bool>: each thread writes its own
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(spoiled); ++i)
      threads.emplace_back([&, i] {
        const Settings set = write_settings(spoiled[i].settings);
        engine::Lanes lanes;
        engine::clear(lanes);
        Watching feed;
        while (engine::run(lanes, plane, feed, e.kernel)) {
        }
        kept[i] = read_settings() == set;
        write_settings(Settings{});
        inexact[i] = feed.inexact;
      });
    for (auto &t : threads) t.join();
    for (size_t i = 0; i < std::size(spoiled); ++i) {
      EXPECT_EQ(inexact[i], 0) << e.name << " under " << spoiled[i].name;
      EXPECT_TRUE(kept[i]) << e.name << " did not give back " << spoiled[i].name;
    }
  }
}

#if defined(__x86_64__)
// The step where flush-to-zero and denormals-are-zero made the certified
// kernels certify a wrong value: 2ab, from the largest subnormal a, is about
// one unit in the last place of n, which a flushed a loses. Every certified
// step, held in the exact settings, gives the x87's result of the defaults.
TEST(FloatingPoint, CertifiedStepOfASubnormalUnderFlushToZero) {
  const double a = 0x0.fffffffffffffp-1022, b = 1.99, m = 0.0, n = 0x1.8p-968;
  double wa = a, wb = b;
  const bool wesc = engine::step(wa, wb, m, n);
  ASSERT_NE(wb, n) << "the case no longer tells a flushed a from a kept one";

  for (const engine::KernelEntry &c : engine::kernels()) {
    if (!c.step4 || !c.available()) continue;
    for (const Spoiled &s : spoiled) {
      double A[4] = {a, a, a, a}, B[4] = {b, b, b, b}, M[4] = {m, m, m, m}, N[4] = {n, n, n, n};
      double an[4], bn[4];
      bool esc[4], cert[4];
      const Settings before = read_settings();
      write_settings(s.settings);
      {
        engine::ExactFloats exact;
        c.step4(A, B, M, N, an, bn, esc, cert);
      }
      write_settings(before);
      if (!cert[0]) continue;  // left to the exact redo, which is right
      EXPECT_EQ(std::bit_cast<uint64_t>(an[0]), std::bit_cast<uint64_t>(wa))
          << c.name << " under " << s.name;
      EXPECT_EQ(std::bit_cast<uint64_t>(bn[0]), std::bit_cast<uint64_t>(wb))
          << c.name << " under " << s.name;
      EXPECT_EQ(esc[0], wesc) << c.name << " under " << s.name;
    }
  }
}
#endif

}  // namespace
