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
// Takes it back from the kernel and closes it. Safe to call twice.
void close();
bool is_open();
Screen *screen();

// What the console writes to its text screen, and clrscr.
void write(std::string_view bytes);
void clear();
// Shows the text screen when it has changed since it was last shown (or
// always, with `force`); never while a picture is up (`picture`).
void show_text(bool picture, bool force = false);

}  // namespace plat::con::desktop
