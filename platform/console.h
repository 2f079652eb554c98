// Console services for the programs: the text screen and single keys.
//
// Keys come from the console itself, never from the buffered standard input
// that scanf reads, so what scanf leaves of a line is never taken as a key.
// Keys with extended codes (cursor, Home, End, Page Up/Down, Insert, Delete,
// F1 to F12) deliver two codes: 0, then their PC scan code.
//
// printf and scanf are the standard ones: standard output shows every
// character at once, and standard input is a line reader (echoed and editable
// on a terminal, a whole line at a time from a pipe).
#pragma once

void clrscr();
// Waits for a key and returns its code, 0 to 255; shows its character.
int getche();
// The same without showing it.
int getch();
// Non-zero when a key code is waiting; consumes nothing and returns at once.
int kbhit();

namespace plat {
// For tools that drive the console as the programs do, but on descriptors of
// their own (the benchmark feeds keys through a pipe and keeps standard
// output for its figures). The programs never call it: their entry opens the
// console on the process's own descriptors before main. Opening twice does
// nothing.
void open_console(int in_fd, int out_fd);
}  // namespace plat
