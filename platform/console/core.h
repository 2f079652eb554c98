// The console's inside, for the kernel, the program entry and the tests.
//
// The console reads keys from an input descriptor (a terminal in raw mode, or
// a pipe or file whose bytes are the key codes), queues them, and serves both
// the single-key calls and the line reader behind standard input. It also
// owns the signal handling and the terminal's restoration on every way out.
#pragma once

#include <cstdio>
#include <string_view>

namespace plat {
class Screen;
class KeySink;
struct Frame;
}  // namespace plat

namespace plat::con {

// Takes over the descriptors: a terminal goes raw (no line buffering, no echo
// by the terminal, output processing kept). Installs the signal handling and
// registers the restoration with atexit. Opening twice does nothing.
void open(int in_fd, int out_fd);
// Gives the terminal back as it was found. Safe to call twice.
void close();
bool is_open();

// The line reader over the console's keys: what scanf should read. On a
// terminal each line is echoed, editable with Backspace and ended by Enter;
// from a pipe it is the next whole line. Text left by a read stays in it.
FILE *line_input();
// For the programs: stdin becomes line_input() and stdout shows every
// character at once. While standard output cannot take more, signals still
// act; when its reader has gone the program dies of SIGPIPE with the
// terminal given back (or ends as at the end of input where SIGPIPE was
// ignored at the start).
void install_stdio();

// The open screen: a second source of keys, refreshed while the program
// draws and presented before every wait. `frame` outlives the attachment.
void attach(Screen *screen, const Frame *frame);
void detach();
// Where screens deliver keys and messages; it outlives every screen.
KeySink &events();
// One line for the user on standard error, started on a line of its own
// when the terminal's cursor is not at the start of one.
void say(std::string_view line);
// The text screen after graphics: blank, the cursor top-left (a terminal
// only; nothing is written to a pipe or a file).
void blank_text_screen();
// Called before the process dies of a signal (Ctrl-C, termination, hang-up):
// the kernel closes its screen without more. The terminal is restored right
// after it, so that whatever the screen left behind, the modes end as found.
void on_fatal_signal(void (*hook)());

// End of the input: every read that would wait ends the program instead,
// through exit() with this status (graphics closed by the exit handlers).
constexpr int eof_status = 0;

namespace detail {
extern int tick_budget;
void tick_slow();
}  // namespace detail

// For the hot paths (putpixel, kbhit): costs a decrement almost always; every
// few milliseconds it reads waiting input, handles signals and refreshes the
// attached screen. No system call per call.
inline void tick() {
  if (--detail::tick_budget <= 0) [[unlikely]]
    detail::tick_slow();
}

}  // namespace plat::con
