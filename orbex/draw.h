// The Mandelbrot renderer: draws the view into the 600 x 600 square.
#pragma once

#include <cstdint>

int draw(double x0, double y0, double sz, int16_t r);
