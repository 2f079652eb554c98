// filigran: asks for c = m + ni, the repeats and whether to skip the shell,
// then draws the filled Julia set of c, real and imaginary parts -2 to 2, at
// 150 pixels a unit into the 600 x 600 square, waits for a key and ends.
//
// The arithmetic is the picture: every formula is written with long double
// operands in the order given, so that its intermediates keep the x87
// double-extended format and are rounded to double only where a variable or
// sqrt's argument takes them. Counters are doubles raised by adding 1.0.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/xmath.h"
#include "svga/svga.h"

int main() {
  using plat::sqrt;

  double m, n;  // c
  int16_t r;    // repeats: a multiple of 256; points get at most r - 1 steps
  int16_t sh;   // shell answer, then the shell divisor
  double y, x;  // row and column of the square
  double a, b;  // z
  double an;    // the new real part of z during a step
  int16_t i;    // iteration number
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
  // each row left to right; the keyboard is not read until the last row.
  for (y = 0.0; y < 600.0; y = y + 1.0) {
    for (x = 0.0; x < 600.0; x = x + 1.0) {
      a = static_cast<long double>(x) / 150.0L - 2.0L;
      b = 2.0L - static_cast<long double>(y) / 150.0L;
      // A c so large that s overflows escapes at the first step: s is then
      // infinite, and so is its root.
      for (i = 1; i < r; i = static_cast<int16_t>(i + 1)) {
        an = (static_cast<long double>(a) * a - static_cast<long double>(b) * b) + m;
        b = (2.0L * a) * b + n;
        a = an;
        if (sqrt(static_cast<double>(static_cast<long double>(a) * a +
                                     static_cast<long double>(b) * b)) > 2.0)
          break;
      }
      if (i >= r) {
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

  getch();
  closegraph();
  return 0;
}
