// Pictures whose results are pinned by a digest of what the x87 computes for
// them, so that a build for any processor can show it gives the same results
// without an x87 to compare with. Each view is picked for a way the software
// arithmetic could go wrong; a view that would take long under emulation is
// pinned by its first rows only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/escape.h"
#include "engine/stream/stream.h"

namespace {

struct Pinned {
  const char *name;
  engine::Job job;
  int points;       // how many points, from the first, the digest covers
  uint64_t digest;  // FNV-1a over the results, as the x87 gives them
};

const Pinned pinned[] = {
    // Zoomed boundaries: long orbits, where one rounding apart shows.
    {"boundary", engine::Job::mandelbrot(-0.7454, 0.113, 8e-4, 256), 600 * 100, 0x5837b50a0c28aa37},
    {"deep_zoom", engine::Job::mandelbrot(-0.743643887037, 0.131825904205, 3e-11, 512), 600 * 20, 0x8fed60f1e1889625},
    // c below the normal range of a double, and squares that fall below it:
    // every point stays, but each step goes through subnormal values.
    {"subnormal_c", engine::Job::mandelbrot(-3e-310, 3e-310, 6e-310, 16), 600 * 600, 0x4b0c752fcb329d25},
    {"underflowing_squares", engine::Job::mandelbrot(-1e-160, 1e-160, 2e-160, 16), 600 * 600, 0x4b0c752fcb329d25},
    // Sums next to 4: every point of a thin ring about the circle of radius 2.
    {"near_escape", engine::Job::mandelbrot(-2.0000001, 0.0000001, 0.0000002, 256), 600 * 600, 0xf04dc4a677985aae},
    // A negative size: the view turned half round.
    {"negative_size", engine::Job::mandelbrot(2.0, -2.0, -4.0, 256), 600 * 600, 0x6bd6fe1fe3982387},
    {"julia", engine::Job::julia(-0.8, 0.156, 256), 600 * 600, 0x0b93b04b933d4a38},
    // Sums that overflow a double at the first step.
    {"huge_view", engine::Job::mandelbrot(-1e200, 1e200, 2e200, 256), 600 * 600, 0xb97d771bdd160ea4},
};

uint64_t digest(const Pinned &p) {
  engine::Stream s(p.job);
  uint64_t h = 0xcbf29ce484222325;
  for (int k = 0; k < p.points; ++k) {
    auto v = static_cast<uint16_t>(s.next());
    for (int b = 0; b < 2; ++b) {
      h ^= (v >> (8 * b)) & 0xFF;
      h *= 0x100000001b3;
    }
  }
  return h;
}

void PrintTo(const Pinned &p, std::ostream *os) { *os << p.name; }

class SameEverywhere : public testing::TestWithParam<Pinned> {};

TEST_P(SameEverywhere, ResultsAreTheX87s) {
  const Pinned &p = GetParam();
  uint64_t got = digest(p);
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(got));
  EXPECT_EQ(got, p.digest) << p.name << ": digest " << hex;
}

INSTANTIATE_TEST_SUITE_P(Views, SameEverywhere, testing::ValuesIn(pinned),
                         [](const testing::TestParamInfo<Pinned> &i) { return std::string(i.param.name); });

}  // namespace
