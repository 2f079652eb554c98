// The Mandelbrot renderer: draws the view into the 600 x 600 square, lets a
// key stop it, waits at the closing prompt and leaves graphics.
#pragma once

#include <cstdint>

// Draws the window whose upper-left corner is x0 + y0 i and whose side is sz,
// iterating each point at most r - 1 times. Expects graphics open; returns
// with it closed. Always 0.
int draw(double x0, double y0, double sz, int16_t r);
