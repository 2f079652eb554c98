// The graphics kernel the programs draw with: an 800 x 600 screen of 256
// colours, entered through a driver file that names itself and its modes.
//
// Positions are signed 16-bit numbers (column from the left, row from the
// top); only the low 8 bits of a colour reach the screen; whatever falls off
// the screen is dropped without a word. A drawing call made while graphics is
// not open prints the kernel's message and ends the program with status 255.
#pragma once

#include <cstdint>

// Registers a driver under `name` (at most 8 characters, case not
// significant) with its detection routine. Registering a name again only
// renews the routine. Returns the driver's number, or a negative error code
// when the table is full or the name unusable.
int16_t installuserdriver(const char *name, int16_t (*detect)());

// Enters graphics. With *driver 0 the registered detection routines are asked
// in order of registration; the first that answers 0 or more chooses its
// driver and the mode, which are written back. The driver file
// <name>.BGI is looked for under `path`, then under its bare name, in either
// case of letters. On failure *driver receives a negative error code and
// graphics stays closed.
void initgraph(int16_t *driver, int16_t *mode, const char *path);

// Result of the last initgraph or installuserdriver: 0, or a negative code.
int16_t graphstatus();
// The text for a code of graphstatus().
const char *graphmessage(int16_t code);

void cleardevice();
void setcolor(int16_t colour);
void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void putpixel(int16_t x, int16_t y, int16_t colour);
void outtextxy(int16_t x, int16_t y, const char *text);

// Leaves graphics: the screen is released and, with SVGA_SNAPSHOT set, the
// picture as it was is written to a PNG. Does nothing when graphics is closed.
void closegraph();
