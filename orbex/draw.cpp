// The Mandelbrot renderer. Every formula runs in x87 double-extended
// precision and is rounded to double only where it is stored, so that the
// picture is bit for bit the one the original arithmetic gives.
#include "orbex/draw.h"

#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/xmath.h"

// The number of the step at which c = m + n i leaves the circle of radius 2,
// or 0 when it stays inside for all r - 1 steps. Kept apart so that a faster
// iteration can take its place without touching the drawing.
static int16_t escape(double m, double n, int16_t r) {
  using plat::sqrt;
  double a = 0, b = 0, an;
  for (int16_t i = 1; i < r; i++) {
    an = ((long double)a * a - (long double)b * b) + m;
    b = ((2.0L * a) * b) + n;
    a = an;
    // The root stays unrounded: the test holds exactly when the stored sum
    // exceeds 4. An overflowing sum is infinite and escapes; a NaN never
    // does and simply runs out of steps.
    double s = (long double)a * a + (long double)b * b;
    if (sqrt(s) > 2.0L) return i;
  }
  return 0;
}

// Plots the square row by row, each point followed by a poll of the keyboard;
// returns after the last point or after the first point that finds a key.
static void points(double x0, double y0, double sz, int16_t r) {
  // Only precision numbers reach r as multiples of 256; any r from 2 to 255
  // would divide by zero, so it colours like r = 256 (the colour is the step).
  int16_t div = r / 256;
  if (div == 0) div = 1;
  for (int16_t y = 0; y < 600; y++) {
    for (int16_t x = 0; x < 600; x++) {
      double m = ((long double)x * sz) / 600.0L + x0;
      double n = ((long double)y * -sz) / 600.0L + y0;
      int16_t i = escape(m, n, r);
      if (i != 0) {
        putpixel(x + 1, y + 1, i / div);
        putpixel(x + 2, y + 1, 15);
      } else {
        putpixel(x + 1, y + 1, 0);
      }
      if (kbhit()) {
        getch();
        return;
      }
    }
  }
}

int draw(double x0, double y0, double sz, int16_t r) {
  cleardevice();
  setcolor(15);
  line(600, 0, 600, 600);
  points(x0, y0, sz, r);
  outtextxy(620, 0, "Press any key to");
  outtextxy(602, 10, "continue...");
  getch();
  closegraph();
  return 0;
}
