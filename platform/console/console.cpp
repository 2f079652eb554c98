// The console: keys, lines and text over a terminal or a pipe.
//
// One queue of key codes serves getch, getche, kbhit and the line reader
// behind stdin, so keys typed ahead stay in order whoever reads them. The
// queue is filled from the input descriptor (through the key decoder on a
// terminal, byte for byte from a pipe) and from the attached screen.
//
// Escape sequences written here:
//   ESC [ H    cursor to the top-left corner (clrscr)
//   ESC [ 2 J  erase the whole screen (clrscr)
// The line editor writes only "\b \b" to rub out a character, and a line end.
//
// The layers, top-down: terminal modes; the queue and its sources; service
// and waits; signals; the line reader; the calls the programs make.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "platform/console/core.h"
#include "platform/console/keys.h"
#include "platform/screens/screen.h"
#include "platform/console/signals.h"

namespace plat::con {

namespace detail {
int tick_budget = 0;
}

namespace {

// How long a lone Esc waits for the rest of a sequence. Terminals send a
// sequence in one write, so its bytes come far closer together than this.
constexpr long esc_timeout_ms = 50;
// The hot path services no more often than this...
constexpr long service_interval_ms = 2;
// ...and looks at the clock once in this many ticks.
constexpr int ticks_per_clock = 32;
constexpr size_t max_queued = 1 << 16;

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);  // no system call: read from the vDSO
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class Sink final : public KeySink {
 public:
  void key(uint8_t code) override;
  void extended_key(uint8_t scan) override;
  void close_requested() override;
  void message(std::string_view line) override;
};

struct Console {
  bool open = false;
  int in = -1, out = -1;
  bool in_tty = false, out_tty = false;
  // What went to the terminal last left the cursor inside a line.
  bool output_mid_line = false;
  pthread_t owner{};  // the thread that opened us: the only one that services

  termios saved{};
  bool raw = false;  // our settings are on the terminal now

  // Key codes ready to be read; the two codes of an extended key are marked,
  // as neither of them is a character to show.
  std::deque<uint16_t> queue;
  std::string pending;       // terminal bytes the decoder has not finished
  long last_byte_ms = 0;     // when the newest pending byte came
  bool input_ended = false;  // end of file or hang-up on `in`
  long last_service_ms = 0;

  Screen *screen = nullptr;
  const Frame *frame = nullptr;
  Sink sink;
  bool close_requested = false;  // the window was closed since attach
  bool exit_on_close = false;    // ...and nobody polls kbhit: end at once
  bool kbhit_polled = false;     // kbhit called since attach

  void (*fatal_hook)() = nullptr;

  FILE *lines = nullptr;
  const std::string *editing = nullptr;  // the line being typed, while it is
  std::string line;                      // the line being handed to the FILE
  size_t line_pos = 0;
  // From a pipe: the line reader has begun a line whose end has not come
  // yet. Its bytes are line input wherever a read finds them, so they go to
  // `line` as they arrive and are never queued as keys.
  bool line_open = false;
  bool line_begun = false;  // ...and some of it has come
};

// Never destroyed: exit handlers of other modules may still reach it.
Console &state() {
  static Console *c = new Console;
  return *c;
}

// ------------------------------------------------------------ output

// Writes to `fd` through interruptions and a full pipe; false when the
// output is gone.
bool write_fd(int fd, const char *data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void note_written(int fd, const char *data, size_t n) {
  Console &c = state();
  if (n > 0 && fd == c.out) c.output_mid_line = data[n - 1] != '\n';
}

// Standard output for the programs: unbuffered, and watched for where it
// leaves the cursor, so that a message can start on a line of its own.
ssize_t stdout_write(void *, const char *data, size_t n) {
  note_written(STDOUT_FILENO, data, n);
  return write_fd(STDOUT_FILENO, data, n) ? static_cast<ssize_t>(n) : -1;
}

void write_out(const char *data, size_t n) {
  Console &c = state();
  if (c.out < 0) return;
  // printf's text must come first, so that echo follows the prompt.
  std::fflush(stdout);
  note_written(c.out, data, n);
  // Output that is gone leaves the program going on as on a closed screen.
  write_fd(c.out, data, n);
}

// ------------------------------------------------------------ terminal modes

void raw_on() {
  Console &c = state();
  if (!c.in_tty) return;
  termios t = c.saved;
  // Keys one at a time, unechoed; every Ctrl+letter reaches us as its code
  // (no flow control, no literal-next) but Ctrl-C, Ctrl-Z and Ctrl-\, which
  // stay signals. Enter comes as 13. Output processing is kept, so "\n"
  // still moves to the start of the next line.
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  t.c_lflag |= ISIG;
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // A job continued in the background is stopped here (SIGTTOU) until it is
  // brought to the foreground; the call then fails with EINTR: try again.
  int r;
  do r = tcsetattr(c.in, TCSANOW, &t);
  while (r != 0 && errno == EINTR);
  if (r == 0) c.raw = true;
}

void raw_off() {
  Console &c = state();
  if (!c.raw) return;
  // TCSADRAIN: our output reaches the screen first; keys typed ahead stay
  // for whoever reads the terminal next.
  int r;
  do r = tcsetattr(c.in, TCSADRAIN, &c.saved);
  while (r != 0 && errno == EINTR);
  c.raw = false;
}

// ------------------------------------------------------------ the queue

constexpr uint16_t extended_part = 0x100;

void push_extended(uint8_t scan) {
  state().queue.push_back(extended_part | 0);
  state().queue.push_back(extended_part | scan);
}

void Sink::key(uint8_t code) {
  state().queue.push_back(code);
}
void Sink::extended_key(uint8_t scan) {
  push_extended(scan);
}
void Sink::close_requested() {
  Console &c = state();
  // A screen that goes after detach (keys handed over at the end) closes nothing.
  if (c.screen == nullptr) return;
  c.close_requested = true;
  if (!c.kbhit_polled) c.exit_on_close = true;
}
void Sink::message(std::string_view line) {
  say(line);
}

void decode_pending(bool timed_out) {
  Console &c = state();
  while (!c.pending.empty()) {
    keys::Result r = keys::decode(c.pending);
    if (r.status == keys::Status::need_more) {
      if (!timed_out) return;
      r = keys::take_esc();
    }
    if (r.status == keys::Status::key) {
      if (r.extended)
        push_extended(r.scan);
      else
        c.queue.push_back(r.code);
    }
    c.pending.erase(0, r.length);
  }
}

// Takes what waits on the input descriptor, without blocking.
void read_input() {
  Console &c = state();
  if (c.input_ended || c.in < 0) return;
  // A file given as input is read as it is needed, not swallowed whole.
  if (c.queue.size() >= max_queued) return;
  pollfd p{c.in, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || p.revents == 0) return;
  char buf[4096];
  ssize_t n = read(c.in, buf, sizeof buf);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return;
    c.input_ended = true;  // EIO: the terminal hung up
    return;
  }
  if (n == 0) {
    c.input_ended = true;
    return;
  }
  if (!c.in_tty) {
    // Bytes as they are: a signed char would make 0x80 to 0xFF look like the
    // codes of an extended key.
    for (ssize_t i = 0; i < n; ++i) c.queue.push_back(static_cast<unsigned char>(buf[i]));
    return;
  }
  c.pending.append(buf, static_cast<size_t>(n));
  c.last_byte_ms = now_ms();
  decode_pending(false);
}

void check_esc_timeout() {
  Console &c = state();
  if (!c.pending.empty() && now_ms() - c.last_byte_ms >= esc_timeout_ms) decode_pending(true);
}

// ------------------------------------------------------------ signals

void handle_signals() {
  Console &c = state();
  while (int s = sig::take()) {
    switch (s) {
      case SIGTSTP:
        if (c.screen != nullptr) c.screen->suspend();
        raw_off();
        sig::raise_default(SIGTSTP);  // stopped here until continued
        raw_on();
        if (c.screen != nullptr && c.frame != nullptr) c.screen->resume(*c.frame);
        // The shell has written its lines meanwhile: show again what was
        // typed so far, on the line where typing goes on.
        if (c.editing != nullptr && !c.editing->empty())
          write_out(c.editing->data(), c.editing->size());
        break;
      case SIGCONT:
        // Continued after a stop we did not see (SIGSTOP from outside):
        // whoever ran meanwhile may have changed the terminal's modes.
        raw_on();
        break;
      default:  // SIGINT, SIGTERM, SIGHUP, SIGQUIT
        if (c.fatal_hook != nullptr) c.fatal_hook();
        raw_off();
        sig::raise_default(s);
        _exit(128 + s);  // not reached: the default action of these ends us
    }
  }
}

// ------------------------------------------------------------ service and waits

void pump_screen() {
  Console &c = state();
  if (c.screen == nullptr) return;
  c.screen->pump(c.sink);
  // A window closed while nothing looks for keys: the program could never
  // be stopped, so it ends here, through the ordinary exit.
  if (c.exit_on_close) std::exit(0);
}

// From a pipe, the bytes of a line the line reader has begun are its own:
// they move from the key queue to the line as they come. When the input ends
// inside the line, the line ends there, as if its line end had come, so that
// a last line without one is still read whole.
void keep_open_line() {
  Console &c = state();
  if (!c.line_open) return;
  if (c.line_pos == c.line.size()) {
    c.line.clear();
    c.line_pos = 0;
  }
  while (!c.queue.empty()) {
    char ch = static_cast<char>(static_cast<uint8_t>(c.queue.front()));
    c.queue.pop_front();
    c.line.push_back(ch);
    c.line_begun = true;
    if (ch == '\n') {
      c.line_open = false;
      return;
    }
  }
  if (c.input_ended && c.line_begun) {
    c.line.push_back('\n');
    c.line_open = false;
  }
}

// Everything that may have happened since we last looked.
void gather() {
  handle_signals();
  read_input();
  keep_open_line();
  check_esc_timeout();
  pump_screen();
}

void service() {
  Console &c = state();
  c.last_service_ms = now_ms();
  gather();
  if (c.screen != nullptr && c.frame != nullptr) c.screen->refresh(*c.frame);
}

enum class Wait { code, ended, closed };

// Blocks until a code is queued, or with `for_line` until the open line of a
// pipe has more. Key reads (not the line reader) also stop when the window
// is closed.
Wait wait_for_code(bool stop_on_close, bool for_line = false) {
  Console &c = state();
  auto ready = [&] { return for_line ? c.line_pos < c.line.size() : !c.queue.empty(); };
  if (!ready() && c.screen != nullptr && c.frame != nullptr) c.screen->present(*c.frame);
  for (;;) {
    gather();
    if (stop_on_close && c.close_requested) return Wait::closed;
    if (ready()) return Wait::code;
    if (c.input_ended && c.pending.empty()) return Wait::ended;

    int timeout = c.screen != nullptr ? c.screen->pump_interval_ms() : -1;
    if (!c.pending.empty()) {
      long left = esc_timeout_ms - (now_ms() - c.last_byte_ms);
      int esc_wait = left < 1 ? 1 : static_cast<int>(left);
      if (timeout < 0 || esc_wait < timeout) timeout = esc_wait;
    }
    pollfd p[2];
    nfds_t n = 0;
    if (!c.input_ended) p[n++] = {c.in, POLLIN, 0};
    if (sig::wake_fd() >= 0) p[n++] = {sig::wake_fd(), POLLIN, 0};
    poll(p, n, timeout);
  }
}

// The next code, waiting for it; at the end of the input the program ends.
// Esc for every key read once the window has been closed. `extended` tells
// the two codes of an extended key.
uint8_t next_code(bool stop_on_close = false, bool *extended = nullptr) {
  Console &c = state();
  Wait w = wait_for_code(stop_on_close);
  if (w == Wait::closed) return keys::esc;
  if (w == Wait::ended) std::exit(eof_status);
  uint16_t entry = c.queue.front();
  c.queue.pop_front();
  if (extended != nullptr) *extended = (entry & extended_part) != 0;
  return static_cast<uint8_t>(entry);
}

void ensure_open() {
  if (!state().open) open(STDIN_FILENO, STDOUT_FILENO);
}

// ------------------------------------------------------------ the line reader

bool is_continuation(unsigned char b) {
  return (b & 0xc0) == 0x80;
}

// One line typed at the terminal, edited and echoed, with its line end.
void edit_line(std::string &line) {
  struct Editing {
    explicit Editing(const std::string &l) { state().editing = &l; }
    ~Editing() { state().editing = nullptr; }
  } editing(line);
  for (;;) {
    bool extended = false;
    uint8_t code = next_code(false, &extended);
    if (extended) continue;  // cursor and function keys do not edit
    if (code == 13 || code == 10) {
      write_out("\n", 1);
      line.push_back('\n');
      return;
    }
    if (code == 8) {
      if (line.empty()) continue;
      // A character of several bytes goes at once: it took one cell.
      while (line.size() > 1 && is_continuation(static_cast<unsigned char>(line.back())))
        line.pop_back();
      line.pop_back();
      write_out("\b \b", 3);
      continue;
    }
    if (code == 21) {  // Ctrl-U: the whole line
      for (size_t cells = 0; cells < line.size(); ++cells)
        if (!is_continuation(static_cast<unsigned char>(line[cells]))) write_out("\b \b", 3);
      line.clear();
      continue;
    }
    if (code == 4 && line.empty()) std::exit(eof_status);  // Ctrl-D: no more input
    if (code == 9) code = ' ';  // one cell, so that Backspace stays in step
    if (code < 32 || code == 127) continue;
    char ch = static_cast<char>(code);
    line.push_back(ch);
    write_out(&ch, 1);
  }
}

// Hands the line reader what it needs.
ssize_t hand_out(char *buf, size_t size) {
  Console &c = state();
  size_t n = std::min(size, c.line.size() - c.line_pos);
  c.line.copy(buf, n, c.line_pos);
  c.line_pos += n;
  return static_cast<ssize_t>(n);
}

ssize_t line_read(void *, char *buf, size_t size) {
  ensure_open();
  Console &c = state();
  if (size == 0) return 0;
  if (c.line_pos < c.line.size()) return hand_out(buf, size);
  c.line.clear();
  c.line_pos = 0;
  if (c.in_tty) {
    edit_line(c.line);
    return hand_out(buf, size);
  }
  // From a pipe the line comes as it arrives; what has come of it is handed
  // out at once and the rest follows at the next read, or moves aside for
  // a key read meanwhile.
  if (!c.line_open) {
    c.line_open = true;
    c.line_begun = false;
  }
  // Never end of file to the C library: it would keep it for ever and fail
  // every later read at once. Here the input has ended between two lines.
  if (wait_for_code(false, true) == Wait::ended) std::exit(eof_status);
  return hand_out(buf, size);
}

}  // namespace

// -------------------------------------------------------------- console/core.h

void open(int in_fd, int out_fd) {
  Console &c = state();
  if (c.open) return;
  c.in = in_fd;
  c.out = out_fd;
  c.in_tty = isatty(in_fd) == 1;
  c.out_tty = isatty(out_fd) == 1;
  c.owner = pthread_self();
  c.queue.clear();
  c.pending.clear();
  c.input_ended = false;
  c.line.clear();
  c.line_pos = 0;
  c.line_open = false;
  c.raw = false;
  if (c.in_tty && tcgetattr(in_fd, &c.saved) != 0) c.in_tty = false;
  c.open = true;
  sig::install();
  raw_on();
  static bool registered = false;
  if (!registered) {
    std::atexit(close);
    registered = true;
  }
}

void close() {
  Console &c = state();
  if (!c.open) return;
  raw_off();
  sig::uninstall();
  c.open = false;
  c.screen = nullptr;
  c.frame = nullptr;
}

bool is_open() {
  return state().open;
}

FILE *line_input() {
  Console &c = state();
  if (c.lines == nullptr) {
    cookie_io_functions_t io{};
    io.read = line_read;
    c.lines = fopencookie(nullptr, "r", io);
  }
  return c.lines;
}

void install_stdio() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  cookie_io_functions_t io{};
  io.write = stdout_write;
  if (FILE *out = fopencookie(nullptr, "w", io)) {
    std::fflush(stdout);
    std::setvbuf(out, nullptr, _IONBF, 0);
    stdout = out;
  }
  if (FILE *f = line_input()) stdin = f;
}

void attach(Screen *screen, const Frame *frame) {
  Console &c = state();
  c.screen = screen;
  c.frame = frame;
  c.close_requested = false;
  c.exit_on_close = false;
  c.kbhit_polled = false;
}

void detach() {
  Console &c = state();
  c.screen = nullptr;
  c.frame = nullptr;
  c.close_requested = false;
  c.exit_on_close = false;
}

KeySink &events() {
  return state().sink;
}

void say(std::string_view line) {
  Console &c = state();
  std::fflush(stdout);
  // The terminal shows standard error where standard output left the cursor.
  const bool same_terminal = c.out_tty && isatty(STDERR_FILENO) == 1;
  std::string text;
  if (same_terminal && c.output_mid_line) text += '\n';
  text.append(line);
  text += '\n';
  write_fd(STDERR_FILENO, text.data(), text.size());
  if (same_terminal) c.output_mid_line = false;
}

void blank_text_screen() {
  Console &c = state();
  if (!c.open || !c.out_tty) return;
  write_out("\x1b[H\x1b[2J", 7);  // home, then erase all
  c.output_mid_line = false;
}

void on_fatal_signal(void (*hook)()) {
  state().fatal_hook = hook;
}

void detail::tick_slow() {
  tick_budget = ticks_per_clock;
  Console &c = state();
  if (!c.open || !pthread_equal(c.owner, pthread_self())) return;
  if (now_ms() - c.last_service_ms < service_interval_ms) return;
  service();
}

}  // namespace plat::con

// ------------------------------------------------------------ console.h

using plat::con::state;

void clrscr() {
  plat::con::ensure_open();
  plat::con::blank_text_screen();
}

int getch() {
  plat::con::ensure_open();
  return plat::con::next_code(true);
}

int getche() {
  plat::con::ensure_open();
  bool extended = false;
  uint8_t code = plat::con::next_code(true, &extended);
  auto &c = state();
  if (c.close_requested) return code;
  // From a pipe a byte shows as it is; at a terminal only what prints, not
  // the codes of an extended key nor a control code.
  bool shows = !extended && (!c.in_tty || (code >= 32 && code != 127));
  if (shows) {
    char ch = static_cast<char>(code);
    plat::con::write_out(&ch, 1);
  }
  return code;
}

int kbhit() {
  plat::con::ensure_open();
  auto &c = state();
  c.kbhit_polled = true;
  plat::con::tick();
  return c.close_requested || !c.queue.empty() ? 1 : 0;
}
