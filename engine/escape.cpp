// Starts of points and the one-point iteration in x87 arithmetic.
#include "engine/escape.h"

#include "engine/fpstate.h"

namespace engine {

namespace {

// The arithmetic of each entry below sits in a function of its own, called
// once the floating-point state is held, so that none of it can be moved
// ahead of the setting.
[[gnu::noinline]] Start start_exact(const Job &job, int k) {
  int16_t y = static_cast<int16_t>(k / side), x = static_cast<int16_t>(k % side);
  if (job.kind == Kind::mandelbrot) {
    double m = ((extended)x * job.sz) / 600.0 + job.x0;
    double n = ((extended)y * -job.sz) / 600.0 + job.y0;
    return {0.0, 0.0, m, n};
  }
  // The Julia program counts in doubles; they hold the same whole numbers.
  double dx = x, dy = y;
  double a = (extended)dx / 150.0 - 2.0;
  double b = 2.0 - (extended)dy / 150.0;
  return {a, b, job.m, job.n};
}

[[gnu::noinline]] int16_t iterate_exact(Start p, int16_t r) {
  for (int i = 1; i < r; ++i)
    if (step(p.a, p.b, p.m, p.n)) return static_cast<int16_t>(i);
  return 0;
}

}  // namespace

Start start(const Job &job, int k) {
  ExactFloats exact;
  return start_exact(job, k);
}

Plane::Plane(const Job &job) : kind_(job.kind), r_(job.r), m_(job.m), n_(job.n) {
  ExactFloats exact;  // once for the 1200 starts, not once each
  for (int i = 0; i < side; ++i) {
    Start across = start_exact(job, i), down = start_exact(job, i * side);
    col_[i] = kind_ == Kind::mandelbrot ? across.m : across.a;
    row_[i] = kind_ == Kind::mandelbrot ? down.n : down.b;
  }
}

int16_t iterate(Start p, int16_t r) {
  ExactFloats exact;
  return iterate_exact(p, r);
}

}  // namespace engine
