// The console over a terminal or a pipe: open and close, and the backend
// the shared part calls.
//
// A terminal's bytes go through the key decoder; a pipe's or a file's are
// the key codes themselves, and their lines are taken as they come.
//
// SVGA_KEYS=after: while a screen is attached, kbhit does not see the bytes
// of a pipe or a file, so a script's answers typed ahead wait until the
// picture is whole; keys typed at a terminal or into a window still count.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console/core.h"
#include "platform/console/desktop.h"
#include "platform/console/front.h"
#include "platform/console/signals.h"
#include "platform/console/terminal/terminal.h"

namespace plat::con {

namespace term {

Terminal &state() {
  static Terminal *c = new Terminal;
  return *c;
}

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);  // no system call: read from the vDSO
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool on_owner_thread() {
  return pthread_equal(state().owner, pthread_self()) != 0;
}

namespace {

class TerminalBackend final : public Backend {
 public:
  long now_ms() override { return term::now_ms(); }
  void handle_events() override { handle_signals(); }
  void take_input(KeyQueue &keys) override { read_input(keys); }
  bool input_ended() override { return state().input_ended; }
  void wait(int timeout_ms) override { wait_for_input(timeout_ms); }
  bool typed() override { return state().in_tty; }
  void write(std::string_view text) override { write_out(text.data(), text.size()); }
  bool may_service() override { return on_owner_thread(); }
  void read_begins() override {
    Terminal &c = state();
    c.prompt = c.shown_line_whole ? c.shown_line : std::string();
    c.reading = true;
  }
  void read_ends() override { state().reading = false; }
  void attached() override { prepare_last_words(); }
  void detaching() override { state().last_words_size.store(0); }
  std::optional<std::vector<int>> device_attributes(int timeout_ms) override {
    return ask_attributes(timeout_ms);
  }
  void screen_waits() override {
    if (shared().open && on_owner_thread()) handle_signals();
  }
  bool wait_writable(int fd) override { return term::wait_writable(fd); }
};

TerminalBackend &backend() {
  static TerminalBackend *b = new TerminalBackend;
  return *b;
}

// In use from the start: a screen may ask through the console's KeySink
// before the console is open (and is then told the terminal cannot be
// asked).
const bool in_use = (use_first(backend()), true);

}  // namespace

}  // namespace term

// -------------------------------------------------------------- console/core.h

void open(int in_fd, int out_fd) {
  term::Terminal &c = term::state();
  if (shared().open) return;
  use_first(term::backend());
  c.in = in_fd;
  c.out = out_fd;
  c.in_tty = isatty(in_fd) == 1;
  c.out_tty = isatty(out_fd) == 1;
  c.owner = pthread_self();
  forget_input();
  c.input_ended = false;
  c.raw = false;
  if (c.in_tty && tcgetattr(in_fd, &c.saved) != 0) c.in_tty = false;
  // Without the handlers a signal would leave the terminal raw: it is never
  // made raw unless it can be given back.
  if (!sig::install(term::emergency_restore)) {
    char line[200];
    int n = std::snprintf(line, sizeof line, "%s: no descriptors left to watch the signals with: %s\n",
                          program_invocation_short_name, std::strerror(errno));
    if (n > 0) (void)!::write(STDERR_FILENO, line, std::min(static_cast<size_t>(n), sizeof line - 1));
    std::exit(1);
  }
  Shared &s = shared();
  s.open = true;
  c.output_gone = false;
  s.keys_after = false;
  if (const char *keys = std::getenv("SVGA_KEYS"); keys != nullptr && *keys != '\0') {
    if (std::string_view(keys) == "after")
      s.keys_after = true;
    else
      say(std::string("SVGA_KEYS=") + keys +
          ": unknown (the one choice is after); keys from a pipe stop a picture as always");
  }
  // The window as the whole display takes over the keys and the text: the
  // terminal is then neither read nor made raw.
  if (desktop::open_if_chosen(c.in)) {
    c.in_tty = false;
    c.in = -1;
  }
  term::raw_on();
  static bool registered = false;
  if (!registered) {
    std::atexit(close);
    term::previous_terminate = std::set_terminate(term::on_terminate);
    registered = true;
  }
}

void close() {
  if (!shared().open) return;
  desktop::close();
  term::raw_off();
  sig::uninstall();
  shared().open = false;
  shared().screen = nullptr;
  shared().frame = nullptr;
}

}  // namespace plat::con
