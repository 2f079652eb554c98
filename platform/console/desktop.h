// The window as the whole display: the console's third backend, beside the
// terminal's and the page's. One window lives from the program's start to
// its end and shows the console's text screen, drawn from the console's
// writes; the kernel borrows it for its pictures between initgraph and
// closegraph. Keys typed into it are the console's only keys; the
// terminal the program was started from, if any, is left as it is (not
// made raw, not read, not written to but for the lines on standard error).
// The signals, their self-pipe and job control stay the terminal
// backend's, which opens the console and hands over to this one.
#pragma once

#include <string_view>

namespace plat::con::desktop {

// How long the window stays at the program's end to show text written
// since the last key was awaited (a farewell, an error), unless a key or
// closing it ends that sooner.
inline constexpr int linger_ms = 5000;

// At the console's opening, on standard input `in_fd`: where the window is
// the whole display (screens' text_display), opens it and puts this
// backend in use, and true; false where the terminal stays. Where the
// window is chosen and cannot open, the program cannot be used: one line
// says why and it ends with status 1.
bool open_if_chosen(int in_fd);
// Closes the window, with `linger` first showing unread text (linger_ms);
// never after the window was closed by the user. Safe to call twice.
void close();
bool in_use();

// What the console writes to its text screen, and clrscr.
void write(std::string_view bytes);
void clear();

}  // namespace plat::con::desktop
