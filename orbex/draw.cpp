// The Mandelbrot renderer: frame, points with their progress marker, a poll
// of the keyboard after every point, the closing prompt. The arithmetic of
// the points (x87 double-extended, rounded to double where stored) is the
// engine's, so that the picture is bit for bit the one it defines.
#include "orbex/draw.h"

#include "engine/stream/stream.h"
#include "platform/console.h"
#include "platform/graphics.h"

// Plots the square row by row, each point followed by a poll of the keyboard;
// returns after the last point or after the first point that finds a key.
// The points come from the engine, which iterates each on its own ahead of
// the plotting on every core; they are taken strictly in this order, so what
// is on the screen, and what a stop leaves there, is what one loop gives.
// Leaving the function cancels the work ahead; the workers park for the next.
static void points(double x0, double y0, double sz, int16_t r) {
  // Only precision numbers reach r as multiples of 256; any r from 2 to 255
  // would divide by zero, so it colours like r = 256 (the colour is the step).
  int16_t div = r / 256;
  if (div == 0) div = 1;
  engine::Stream stream(engine::Job::mandelbrot(x0, y0, sz, r));
  for (int16_t y = 0; y < 600; y++) {
    for (int16_t x = 0; x < 600; x++) {
      // The step at which c = x0 + x sz / 600 + (y0 - y sz / 600) i left the
      // circle of radius 2, or 0 when it stayed inside for all r - 1 steps.
      int16_t i = stream.next();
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
