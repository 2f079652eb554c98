// The terminal backend's inside: the state its files share and what each
// offers the others. The backend owns the descriptors and what only a
// terminal has: its modes and their restoration on every way out, the
// output and where it left the cursor, job control and the signals, and
// the waits on the descriptors.
//
//   modes.cpp    raw and back, the emergency restore, the screen's last words
//   output.cpp   writes that wait while signals still act, the line shown
//   jobs.cpp     stopping, continuing and ending by a signal
//   input.cpp    the input descriptor, the waits, the terminal's answer
//   console.cpp  open and close, the backend the shared part calls
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace plat::con {
class KeyQueue;
}

namespace plat::con::term {

// Once the program is ending, how long a write waits for a terminal that
// takes nothing before it is given up.
constexpr int ending_write_wait_ms = 200;
// The longest leave sequence a screen may hand over for a fault.
constexpr size_t max_last_words = 256;

struct Terminal {
  int in = -1, out = -1;
  bool in_tty = false, out_tty = false;
  pthread_t owner{};  // the thread that opened us: the only one that services

  termios saved{};
  bool raw = false;          // our settings are on the terminal now
  bool input_ended = false;  // end of file or hang-up on `in`

  bool ending = false;  // on the way out by a signal: no write waits long
  int stuck_fd = -1;    // a screen's output waited there when the ending came

  // The screen's leave sequence, copied while it is shown, for a fault:
  // the handler may only write what is ready.
  char last_words[max_last_words] = {};
  std::atomic<size_t> last_words_size{0};
  int last_words_fd = -1;

  bool output_gone = false;  // the reader of our output went away
  int writing = 0;           // inside write_fd (a signal acted on while blocked there)
  // What was written since the last line end: the prompt a read began on,
  // shown again after a stop, as a shell does.
  std::string shown_line;
  bool shown_line_whole = true;  // false once a line outgrew the limit
  std::string prompt;            // shown_line when the read under way began
  bool reading = false;          // getch, getche or a line waits for typing
};

// Never destroyed: exit handlers of other modules may still reach it.
Terminal &state();
long now_ms();
bool on_owner_thread();

// modes.cpp
void raw_on();
void raw_off();
bool may_change(int fd);
bool may_set_modes();
void emergency_restore();
void prepare_last_words();

// output.cpp
bool write_fd(int fd, const char *data, size_t n);
void write_out(const char *data, size_t n);
ssize_t stdout_write(void *, const char *buf, size_t size);
bool output_mid_line();
void output_at_line_start();
void forget_shown_line();

// jobs.cpp
void handle_signals();
[[noreturn]] void die_of(int signo);
[[noreturn]] void on_terminate();
extern std::terminate_handler previous_terminate;

// input.cpp
void read_input(KeyQueue &keys);
void wait_for_input(int timeout_ms);
std::optional<std::vector<int>> ask_attributes(int timeout_ms);
bool wait_writable(int fd);

}  // namespace plat::con::term
