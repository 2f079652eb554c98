// Graphics start-up: register "Svga256" and let the kernel detect it.
#include "svga/svga.h"

#include "platform/graphics.h"

int16_t DetectVGA256() { return 3; }

int16_t initsvga() {
  int16_t Gd, Gm;
  Gd = 0;
  installuserdriver("Svga256", DetectVGA256);
  initgraph(&Gd, &Gm, "");
  return 0;
}
