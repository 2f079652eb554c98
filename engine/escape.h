// The escape-time arithmetic both programs are defined by, written once: where
// a point starts, one step of z -> z^2 + c, and the escape test, all in x87
// double-extended intermediates rounded to double where a variable takes them.
//
// A job is one picture: 600 x 600 points numbered row by row (k = y * 600 + x),
// each iterated on its own from its start for at most r - 1 steps. A point's
// result is the step at which it escaped, or 0 when it never did.
//
// start(), Plane and iterate(), like the kernels behind run(), compute in the
// floating-point state they are exact in, whatever the caller's thread had
// set, and give the caller's back (engine/fpstate.h). step() is the bare
// arithmetic and relies on its caller for that.
#pragma once

#include <cstdint>

#include "arith/type.h"

namespace engine {

constexpr int side = 600;
constexpr int points_per_picture = side * side;

enum class Kind : uint8_t {
  mandelbrot,  // z from 0, c from the pixel within the view
  julia,       // z from the pixel within -2..2, c fixed
};

struct Job {
  Kind kind = Kind::mandelbrot;
  double x0 = -2.0, y0 = 2.0, sz = 4.0;  // the view (mandelbrot)
  double m = 0.0, n = 0.0;               // c (julia)
  int16_t r = 256;                       // iteration limit: at most r - 1 steps

  static Job mandelbrot(double x0, double y0, double sz, int16_t r) {
    return {Kind::mandelbrot, x0, y0, sz, 0.0, 0.0, r};
  }
  static Job julia(double m, double n, int16_t r) { return {Kind::julia, 0.0, 0.0, 0.0, m, n, r}; }
};

// A point ready to iterate: z = a + b i, c = m + n i.
struct Start {
  double a, b, m, n;
};

// Where point k of the job starts, in the programs' own order of operations.
Start start(const Job &job, int k);

// The starts of a job's points, worked out once per row and column: a
// point's c (or z) takes its real part from its column and its imaginary part
// from its row, each computed exactly as start() does.
class Plane {
 public:
  explicit Plane(const Job &job);
  Start at(int k) const {
    int y = k / side, x = k % side;
    if (kind_ == Kind::mandelbrot) return {0.0, 0.0, col_[x], row_[y]};
    return {col_[x], row_[y], m_, n_};
  }
  int16_t r() const { return r_; }

 private:
  Kind kind_;
  int16_t r_;
  double m_, n_;
  double col_[side], row_[side];
};

// One step from (a, b), then the escape test on the new value. The stored sum
// is compared with 4.0, which holds exactly when its unrounded root exceeds 2.
// X is a double-extended type: `extended`, or the software one where the
// x87's is to be set aside.
// advance_in() and outside_in() are its two halves, for kernels that settle
// the escape test of most steps another way.
template <class X>
inline void advance_in(double &a, double &b, double m, double n) {
  double an = ((X)a * a - (X)b * b) + m;
  b = ((X)2.0 * a) * b + n;
  a = an;
}

template <class X>
inline bool outside_in(double a, double b) {
  double s = (X)a * a + (X)b * b;
  return s > 4.0;
}

template <class X>
inline bool step_in(double &a, double &b, double m, double n) {
  advance_in<X>(a, b, m, n);
  return outside_in<X>(a, b);
}

inline bool step(double &a, double &b, double m, double n) { return step_in<extended>(a, b, m, n); }
inline void advance(double &a, double &b, double m, double n) { advance_in<extended>(a, b, m, n); }
inline bool outside_circle(double a, double b) { return outside_in<extended>(a, b); }

// The whole iteration of one point with the step above: its result.
int16_t iterate(Start p, int16_t r);

// The result of point k of the job, one point at a time.
inline int16_t iterate(const Job &job, int k) { return iterate(start(job, k), job.r); }

}  // namespace engine
