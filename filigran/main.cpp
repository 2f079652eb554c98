// filigran: asks for c = m + ni, the repeats and whether to skip the shell,
// then draws the filled Julia set of c, real and imaginary parts -2 to 2, at
// 150 pixels a unit into the 600 x 600 square, waits for a key and ends.
//
// The arithmetic is the picture: the engine iterates every point in the x87
// double-extended format, rounded to double only where a variable takes a
// value, as the straightforward loop does. Counters are doubles raised by
// adding 1.0.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "engine/stream/stream.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "svga/svga.h"

int main() {
  double m, n;  // c
  int16_t r;    // repeats: a multiple of 256; points get at most r - 1 steps
  int16_t sh;   // shell answer, then the shell divisor
  double y, x;  // row and column of the square
  int16_t i;    // the iteration at which a point escaped, 0 if it never did
  long typed;   // repeats as typed, before they are brought into r's range
  int16_t colour;

  clrscr();
  printf("c=m+ni\n");

  // An answer that is no number is thrown away with the rest of its line and
  // the question asked again: otherwise the rejected text would meet the next
  // question's scanf and the picture would be drawn from values nobody typed.
  // "nan" is refused too: no point would ever escape, and the whole budget
  // would be spent on every point of a black square. A number followed by
  // more text on its line leaves that text to the next question, as scanf
  // does. At the end of the input the read ends the program.
  printf("m= ");
  while (scanf("%lf", &m) != 1 || std::isnan(m)) {
    scanf("%*[^\n]%*c");
    printf("m= ");
  }
  printf("\nn= ");
  while (scanf("%lf", &n) != 1 || std::isnan(n)) {
    scanf("%*[^\n]%*c");
    printf("\nn= ");
  }
  // Read wide and limited to r's range, so that 100000 means as many repeats
  // as r can hold rather than whatever its low 16 bits happen to be.
  printf("\nrepeats: ");
  while (scanf("%ld", &typed) != 1) {
    scanf("%*[^\n]%*c");
    printf("\nrepeats: ");
  }
  r = static_cast<int16_t>(typed < INT16_MIN ? INT16_MIN : typed > INT16_MAX ? INT16_MAX : typed);
  r = static_cast<int16_t>(r / 256 * 256);
  // The shell answer keeps the low 16 bits of the number, as "%d" into a
  // 16-bit variable does.
  printf("\nSkip the \"shell\"? (1=yes,0=no): ");
  while (scanf("%hd", &sh) != 1) {
    scanf("%*[^\n]%*c");
    printf("\nSkip the \"shell\"? (1=yes,0=no): ");
  }
  sh = static_cast<int16_t>(256 - 240 * sh);

  initsvga();

  // Every point is iterated on its own and plotted once, rows top to bottom,
  // each row left to right; the keyboard is not read until the last row. The
  // engine iterates the points ahead on every core, z from x / 150 - 2 +
  // (2 - y / 150) i, in the arithmetic the picture is defined by; they are
  // taken here strictly in plotting order. A c so large that a^2 + b^2
  // overflows escapes at the first step: the sum is then infinite.
  engine::Stream points(engine::Job::julia(m, n, r));
  for (y = 0.0; y < 600.0; y = y + 1.0) {
    for (x = 0.0; x < 600.0; x = x + 1.0) {
      i = points.next();
      if (i == 0) {
        colour = 0;
      } else if (sh != 0 && r / sh != 0 && i / (r / sh) == 0) {
        colour = 0;  // an early escape, in the shell
      } else {
        // A shell divisor of 0, or one larger than r, leaves no shell to skip:
        // the division it would need has no value, so every escape is coloured.
        colour = static_cast<int16_t>(i / (r / 256));
      }
      putpixel(static_cast<int16_t>(x + 1.0), static_cast<int16_t>(y + 1.0), colour);
    }
  }

  points.stop();  // no worker computes for the picture while the program waits for the key

  getch();
  closegraph();
  return 0;
}
