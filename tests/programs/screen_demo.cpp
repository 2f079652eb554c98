// A small picture for the screen tests: asymmetric, so flips and offsets
// show, with every colour of the palette in it. Opens graphics as the
// programs do, waits for keys and tells on standard output what it got.
//
//   screen_demo          one key (both codes of an extended key), then closes
//   screen_demo keys     every key until 'q', polling with kbhit as orbex does
//   screen_demo after    one key, then half a second without reading keys
//                        before closegraph, then two keys read in text mode
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/graphics.h"
#include "svga/svga.h"

namespace {

void draw() {
  cleardevice();
  // The palette as a 16 x 16 grid of 20-pixel squares at the top-left.
  for (int c = 0; c < 256; ++c)
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        putpixel(static_cast<int16_t>(10 + (c % 16) * 20 + x), static_cast<int16_t>(10 + (c / 16) * 20 + y),
                 static_cast<int16_t>(c));
  // An L in the lower left and a diagonal towards the lower right.
  setcolor(14);
  line(20, 400, 20, 580);
  line(20, 580, 120, 580);
  setcolor(12);
  line(400, 350, 790, 595);
  setcolor(15);
  outtextxy(620, 0, "screen demo");
  line(0, 0, 799, 0);
}

}  // namespace

int main(int argc, char **argv) {
  bool keys = argc > 1 && std::strcmp(argv[1], "keys") == 0;
  bool after = argc > 1 && std::strcmp(argv[1], "after") == 0;
  initsvga();
  draw();
  std::fprintf(stderr, "drawn\n");
  if (after) {
    int c = getch();
    usleep(500 * 1000);  // keys typed meanwhile wait in the screen
    closegraph();
    int a = getch();
    int b = getch();
    std::printf("key %d then %d %d\n", c, a, b);
    return 0;
  }
  if (!keys) {
    int c = getch();
    int second = c == 0 ? getch() : -1;
    closegraph();
    std::printf("key %d %d\n", c, second);
    return 0;
  }
  for (;;) {
    while (kbhit() == 0) {
    }
    int c = getch();
    std::printf("key %d\n", c);
    std::fflush(stdout);
    if (c == 'q' || c == 27) break;
  }
  closegraph();
  std::printf("closed\n");
  return 0;
}
