// The window as the whole display: the console's text screen drawn in a
// window that lives from the program's start to its end, lent to the kernel
// for its pictures between initgraph and closegraph. Keys typed into it are
// the console's only keys; the terminal the program was started from, if
// any, is left as it is.
#pragma once

#include <string>
#include <string_view>

namespace plat {
class KeySink;
class Screen;
}  // namespace plat

namespace plat::con::desktop {

// Opens the window, hidden until its first showing, and lends it to the
// kernel. False, with `why` set, when no display server takes it.
bool open(const char *title, KeySink &events, std::string &why);
// How long the window stays at the program's end to show text written
// since the last key was awaited (a farewell, an error), unless a key or
// closing it ends that sooner.
inline constexpr int linger_ms = 5000;

// Takes it back from the kernel and closes it, with `linger` first showing
// unread text (see linger_ms). Safe to call twice.
void close(bool linger = false);
bool is_open();
Screen *screen();

// What the console writes to its text screen, and clrscr.
void write(std::string_view bytes);
void clear();
// The user is asked for a key: what the screen shows now has been read.
void awaiting_key();
// Shows the text screen when it has changed since it was last shown (or
// always, with `force`); never while a picture is up (`picture`).
void show_text(bool picture, bool force = false);

}  // namespace plat::con::desktop
