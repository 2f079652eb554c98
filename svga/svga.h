// Graphics start-up shared by both programs: the 256-colour driver "Svga256"
// in mode 3, loaded from Svga256.BGI in the current directory.
#pragma once

#include <cstdint>

// The driver's detection routine: the mode to use, without looking at hardware.
int16_t DetectVGA256();
// Registers the driver and opens graphics; whether that worked is left to the
// first drawing call to tell. Always 0.
int16_t initsvga();
