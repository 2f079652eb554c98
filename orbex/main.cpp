// The explorer's command loop: the view of the plane (corner, window size,
// precision) lives here for the whole run, and every pass shows it with the
// menu and carries out one command.
//
// Keys come from the console and numbers from the buffered standard input,
// so the rest of a number line is never taken as a key. Updates of the view
// are formed in x87 double-extended precision and rounded to double when
// stored, as the pictures are.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "orbex/draw.h"
#include "platform/console.h"
#include "platform/xmath.h"
#include "svga/svga.h"

// Reads a zoom factor or shift size into tmp. A line that does not start
// with a number is thrown away whole: left in the input it would fail every
// later prompt at once, without the user typing anything.
static void number(float *tmp) {
  if (scanf("%f", tmp) != 1) scanf("%*[^\n]");
}

// Stores a new value of a view field only when it is finite: zooming in by 0,
// a typed "inf" or "nan", or a step beyond the range of a double would leave
// the renderer nothing to draw, so such an update is dropped.
static void keep(double *field, extended value) {
  double v = value;
  if (std::isfinite(v)) *field = v;
}

// The precision number, read wider than r and limited to -128..127 so that
// 256 times it still fits r; a line with no whole number leaves r as it was.
static void precision(int16_t *r) {
  long long n;
  if (scanf("%lld", &n) != 1) {
    scanf("%*[^\n]");
    return;
  }
  if (n > 127) n = 127;
  if (n < -128) n = -128;
  *r = (int16_t)(256 * n);
}

// Asks for the unit and the size until the unit key is 1, 2 or 3, and moves
// the corner coordinate by that size. Both shifts share it; they differ only
// in the blanks that end their prompts.
static void shift(double *corner, double sz, float *tmp, int8_t *chc2, const char *units,
                  const char *prompt) {
  for (;;) {
    printf("\n\nUse as units...\n");
    printf("   1. Coordinate-based;\n");
    printf("   2. Screens;\n");
    printf("%s", units);
    *chc2 = (int8_t)getche();
    printf("%s", prompt);
    number(tmp);
    if (*chc2 >= '1' && *chc2 <= '3') break;
  }
  if (*chc2 == '1') keep(corner, *corner + (extended)*tmp);
  if (*chc2 == '2') keep(corner, *corner + (extended)*tmp * sz);
  if (*chc2 == '3') keep(corner, ((extended)*tmp * sz) / 600.0f + *corner);
}

int main() {
  double x0 = -2.0, y0 = 2.0f, sz = 4.0f;
  int16_t r = 256;
  // No number has been read yet: a NaN makes a failed first read change
  // nothing, since keep() drops every update it takes part in.
  float tmp = std::numeric_limits<float>::quiet_NaN();
  int8_t chc, chc2;

  for (;;) {
    clrscr();
    printf("Plexiscope 1.0\n");
    printf("By Tessarin\n\n");
    printf("Current settings:\n");
    printf("Upper left corner at (%f,%f).\nSize of the window is %f.\n", x0, y0, sz);
    printf("Precision constant is %d.\n\n", r / 256);
    printf("1. Zoom out by...\n");
    printf("2. Zoom in by...\n");
    printf("3. Shift horiz. by...\n");
    printf("4. Shift vert. by...\n");
    printf("5. Change presicion.\n");
    printf("6. Draw current...\n");
    printf("7. Quit Plexiscope.\n");
    printf("Select a number: ");
    chc = (int8_t)getche();

    if (chc == '1') {
      printf("\n\nEnter zoom factor: ");
      number(&tmp);
      keep(&sz, (extended)tmp * sz);
    }
    if (chc == '2') {
      printf("\n\nEnter zoom factor: ");
      number(&tmp);
      keep(&sz, (extended)sz / tmp);
    }
    if (chc == '3') shift(&x0, sz, &tmp, &chc2, "or 3. Pixels?", "\n\nLeft shift size:");
    if (chc == '4') shift(&y0, sz, &tmp, &chc2, "or 3. Pixels? ", "\n\nDown shift size: ");
    if (chc == '5') {
      printf("\n\nEnter precision no.: ");
      precision(&r);
    }
    if (chc == '6') {
      initsvga();
      draw(x0, y0, sz, r);
    }
    if (chc == '7') {
      clrscr();
      printf("\nThanks for using Plexiscope.");
      printf("\nDid you mail your $8 donation yet?\n\n");
      return 0;
    }
  }
}
