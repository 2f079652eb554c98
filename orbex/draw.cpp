#include "orbex/draw.h"

int draw(double, double, double, int16_t) { return 0; }
