// Draws a number of pictures in one run, as orbex does, for the snapshot
// tests. Picture k is blank but for a pixel of colour k at (k, k) and the
// text "k" at (100, 100).
//
//   snapshot_pictures N          N pictures, each ended by closegraph
//   snapshot_pictures N open     the same, but the last is left open for the
//                                program's end to close
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/graphics.h"
#include "svga/svga.h"

int main(int argc, char **argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 1;
  bool leave_open = argc > 2 && std::strcmp(argv[2], "open") == 0;
  for (int k = 1; k <= n; ++k) {
    initsvga();
    cleardevice();
    putpixel(static_cast<int16_t>(k), static_cast<int16_t>(k), static_cast<int16_t>(k));
    setcolor(15);
    outtextxy(100, 100, std::to_string(k).c_str());
    if (k < n || !leave_open) closegraph();
  }
  std::printf("drew %d\n", n);
  return 0;
}
