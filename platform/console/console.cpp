// The console: keys, lines and text over a terminal or a pipe.
//
// One queue of key codes serves getch, getche, kbhit and the line reader
// behind stdin, so keys typed ahead stay in order whoever reads them. The
// queue is filled from the input descriptor (through the key decoder on a
// terminal, byte for byte from a pipe) and from the attached screen.
//
// SVGA_KEYS=after: while a screen is attached, kbhit does not see the bytes
// of a pipe or a file, so a script's answers typed ahead wait until the
// picture is whole; keys typed at a terminal or into a window still count.
//
// Escape sequences written here:
//   ESC [ H    cursor to the top-left corner (clrscr)
//   ESC [ 2 J  erase the whole screen (clrscr)
//   ESC [ c    what are your attributes? (for a screen that asks; the
//              answer, ESC [ ? ... c, is taken out of the keys)
// The line editor writes only "\b \b" to rub out a character, and a line end.
//
// With the window as the whole display (console/desktop.h) every one of
// these writes goes to the window's text screen instead, the keys come from
// the window alone, and the terminal, if there is one, is not touched.
//
// The layers, top-down: terminal modes; the queue and its sources; service
// and waits; signals; the line reader; the calls the programs make.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/core.h"
#include "platform/console/desktop.h"
#include "platform/console/keys.h"
#include "platform/frame/click.h"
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
// The most of one line from a pipe that is kept unread.
constexpr size_t max_kept_line = size_t{64} << 20;
// Once the program is ending, how long a write waits for a terminal that
// takes nothing before it is given up.
constexpr int ending_write_wait_ms = 200;
// The longest leave sequence a screen may hand over for a fault.
constexpr size_t max_last_words = 256;

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);  // no system call: read from the vDSO
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class Sink final : public KeySink {
 public:
  void key(uint8_t code) override;
  void extended_key(uint8_t scan) override;
  void click(int x, int y, bool zoom_in) override;
  void close_requested() override;
  void message(std::string_view line) override;
  std::optional<std::vector<int>> device_attributes(int timeout_ms) override;
  void waiting() override;
  bool wait_writable(int fd) override;
};

struct Console {
  bool open = false;
  int in = -1, out = -1;
  bool in_tty = false, out_tty = false;
  // The window is the whole display: its text screen takes what the console
  // writes, its keys are the only ones, and closing it ends the program.
  bool desktop = false;
  bool desktop_closed = false;
  pthread_t owner{};  // the thread that opened us: the only one that services

  termios saved{};
  bool raw = false;  // our settings are on the terminal now

  // Key codes ready to be read; the two codes of an extended key are marked,
  // as neither of them is a character to show, and so are the bytes of a
  // pipe or a file, which SVGA_KEYS=after hides from kbhit while drawing.
  std::deque<uint16_t> queue;
  size_t typed_waiting = 0;  // codes in the queue not from a pipe or a file
  bool keys_after = false;   // SVGA_KEYS=after
  std::string pending;       // terminal bytes the decoder has not finished
  // The terminal was asked for its attributes and has not answered yet: its
  // answer, however late, is taken whole and never as keys.
  bool answer_awaited = false;
  std::optional<std::vector<int>> answer;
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
  bool ending = false;  // on the way out by a signal: no write waits long
  int stuck_fd = -1;    // a screen's output waited there when the ending came

  // The screen's leave sequence, copied while it is shown, for a fault:
  // the handler may only write what is ready.
  char last_words[max_last_words] = {};
  std::atomic<size_t> last_words_size{0};
  int last_words_fd = -1;

  bool output_gone = false;  // the reader of our output went away
  int writing = 0;           // inside write_fd (a signal acted on while blocked there)
  std::string echo;          // the line editor's echo, written once per look outside
  long last_gather_ms = 0;   // when we last looked at the input, signals and screen
  // What was written since the last line end: the prompt a read began on,
  // shown again after a stop, as a shell does.
  std::string shown_line;
  bool shown_line_whole = true;  // false once a line outgrew the limit
  std::string prompt;            // shown_line when the read under way began
  bool reading = false;          // getch, getche or a line waits for typing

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

void handle_signals();
[[noreturn]] void die_of(int signo);

// The longest line kept to be shown again: a prompt, not a page.
constexpr size_t shown_line_max = 1024;

void track_line(const char *data, size_t n) {
  Console &c = state();
  size_t start = 0;
  for (size_t i = n; i > 0; --i)
    if (data[i - 1] == '\n' || data[i - 1] == '\r') {
      c.shown_line.clear();
      c.shown_line_whole = true;
      start = i;
      break;
    }
  if (!c.shown_line_whole) return;
  c.shown_line.append(data + start, n - start);
  if (c.shown_line.size() > shown_line_max) {
    c.shown_line.clear();
    c.shown_line_whole = false;
  }
}

// What we wrote last left the cursor inside a line.
bool output_mid_line() {
  Console &c = state();
  return !c.shown_line.empty() || !c.shown_line_whole;
}

// Something else (a message, a cleared screen) put the cursor at the start
// of a line.
void output_at_line_start() {
  Console &c = state();
  c.shown_line.clear();
  c.shown_line_whole = true;
}

bool on_owner_thread() {
  return pthread_equal(state().owner, pthread_self()) != 0;
}

// The reader of our output went away. Dying of SIGPIPE, as a program that
// had not caught it would, but with the screen closed and the terminal
// given back; where SIGPIPE was ignored at the start, this is the end of
// the output, which ends the program as the end of the input does.
void output_gone() {
  Console &c = state();
  c.output_gone = true;
  if (!on_owner_thread()) return;
  if (sig::ignored_at_start(SIGPIPE)) std::exit(eof_status);
  die_of(SIGPIPE);
}

// Writes all of `data` to `fd`; false when it takes no more (errno says
// why). While it takes nothing (a pipe nobody reads) the wait goes on, but
// signals still act: an interruption or termination ends the program from
// here.
bool write_fd(int fd, const char *data, size_t n) {
  Console &c = state();
  struct Depth {
    Depth() { ++state().writing; }
    ~Depth() { --state().writing; }
  } depth;
  const bool owner = c.open && on_owner_thread();
  while (n > 0) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {sig::wake_fd(), POLLIN, 0}};
    nfds_t count = owner && sig::wake_fd() >= 0 && !c.ending ? 2 : 1;
    int r = poll(p, count, c.ending ? ending_write_wait_ms : -1);
    if (r < 0 && errno != EINTR) return false;
    if (r == 0) {
      errno = EAGAIN;
      return false;  // ending, and the terminal takes nothing: given up
    }
    if (owner && (r < 0 || (count == 2 && p[1].revents != 0))) handle_signals();
    if (r < 0 || p[0].revents == 0) continue;
    // No more than a pipe takes at once when it has room: such a write
    // does not block, so the next signal finds us in poll.
    ssize_t w = write(fd, data, std::min<size_t>(n, PIPE_BUF));
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void put_out(const char *data, size_t n) {
  Console &c = state();
  if (c.desktop) {
    track_line(data, n);
    desktop::write({data, n});
    return;
  }
  if (c.out < 0 || c.output_gone) return;
  track_line(data, n);
  // Output that is otherwise lost leaves the program going on as on a
  // closed screen.
  if (!write_fd(c.out, data, n) && errno == EPIPE) output_gone();
}

// The console's own writes (echo, clrscr) come after what printf wrote.
void write_out(const char *data, size_t n) {
  if (state().writing == 0) std::fflush(stdout);
  put_out(data, n);
}

// The line editor's echo, kept until the console next looks outside or
// waits: a paste of megabytes is echoed in one write per read, not one per
// byte.
void echo_later(const char *data, size_t n) {
  state().echo.append(data, n);
}

void write_echo() {
  Console &c = state();
  if (c.echo.empty()) return;
  std::string out;
  out.swap(c.echo);
  write_out(out.data(), out.size());
}

// Standard output for the programs: printf's text goes through put_out too,
// watched for where it leaves the cursor.
ssize_t stdout_write(void *, const char *buf, size_t size) {
  put_out(buf, size);
  return static_cast<ssize_t>(size);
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
  // At once, not after our output has drained: output that nobody reads
  // must not keep the terminal raw. Keys typed ahead stay for whoever reads
  // the terminal next.
  int r;
  do r = tcsetattr(c.in, TCSANOW, &c.saved);
  while (r != 0 && errno == EINTR);
  c.raw = false;
}

// We may change the modes of the terminal `fd` (or discard its output)
// without being stopped for it: it is not our controlling terminal (a
// program started with setsid at a terminal), or our group is in its
// foreground. From the background the change would stop us (SIGTTOU), and
// the terminal is its foreground job's then, with that job's modes.
// Async-signal-safe.
bool may_change(int fd) {
  int saved = errno;
  pid_t foreground = tcgetpgrp(fd);
  bool ours = foreground < 0 ? errno == ENOTTY : foreground == getpgrp();
  errno = saved;
  return ours;
}

bool may_set_modes() {
  Console &c = state();
  return c.in_tty && may_change(c.in);
}

// Writes what the handler had ready, without waiting: a terminal that takes
// nothing is first emptied of what it has not taken, where we may.
// Async-signal-safe.
void write_without_waiting(int fd, const char *data, size_t n) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t w = write(fd, data, n);
  if (w < 0 && errno == EAGAIN && may_change(fd)) {
    tcflush(fd, TCOFLUSH);
    w = write(fd, data, n);
  }
  fcntl(fd, F_SETFL, flags);
}

// From a signal handler of a process that is already broken, in whichever
// thread broke: only async-signal-safe calls. The screen's leave sequence
// (the alternate screen left, the cursor shown) and then the modes.
void emergency_restore() {
  Console &c = state();
  if (size_t n = c.last_words_size.exchange(0)) write_without_waiting(c.last_words_fd, c.last_words, n);
  if (!c.raw || !may_set_modes()) return;
  tcsetattr(c.in, TCSANOW, &c.saved);
  c.raw = false;
}

// The attached screen's leave sequence, ready for emergency_restore(); none
// when no screen is shown.
void prepare_last_words() {
  Console &c = state();
  c.last_words_size.store(0);
  if (c.screen == nullptr) return;
  Screen::LastWords words = c.screen->last_words();
  if (words.fd < 0 || words.bytes.empty() || words.bytes.size() > max_last_words) return;
  std::memcpy(c.last_words, words.bytes.data(), words.bytes.size());
  c.last_words_fd = words.fd;
  c.last_words_size.store(words.bytes.size());
}

// ------------------------------------------------------------ the queue

constexpr uint16_t extended_part = 0x100;
constexpr uint16_t from_stream = 0x200;

// A code typed at the terminal or into a window.
void push_typed(uint16_t entry) {
  state().queue.push_back(entry);
  ++state().typed_waiting;
}

uint16_t take_front() {
  Console &c = state();
  uint16_t entry = c.queue.front();
  c.queue.pop_front();
  if ((entry & from_stream) == 0) --c.typed_waiting;
  return entry;
}

void push_extended(uint8_t scan) {
  push_typed(extended_part | 0);
  push_typed(extended_part | scan);
}

void Sink::key(uint8_t code) {
  push_typed(code);
}
void Sink::extended_key(uint8_t scan) {
  push_extended(scan);
}
// A click on the picture: the keys a person would type for the same view,
// in the queue as if typed. At the text screen there is no picture to click.
void Sink::click(int x, int y, bool zoom_in) {
  if (state().screen == nullptr) return;
  for (char k : click_keys(x, y, zoom_in ? ClickZoom::in : ClickZoom::out, true))
    push_typed(static_cast<uint8_t>(k));
}

void Sink::close_requested() {
  Console &c = state();
  // The whole display closed: as a terminal window closed, the end.
  if (c.desktop) {
    c.desktop_closed = true;
    return;
  }
  // A screen that goes after detach (keys handed over at the end) closes nothing.
  if (c.screen == nullptr) return;
  c.close_requested = true;
  if (!c.kbhit_polled) c.exit_on_close = true;
}
void Sink::message(std::string_view line) {
  say(line);
}
void Sink::waiting() {
  if (state().open && on_owner_thread()) handle_signals();
}

// A screen's output waits: signals that end the program act from here (in
// the console's thread), and once the program is ending the wait is short.
bool Sink::wait_writable(int fd) {
  Console &c = state();
  const bool owner = c.open && on_owner_thread();
  for (;;) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {sig::wake_fd(), POLLIN, 0}};
    nfds_t count = owner && sig::wake_fd() >= 0 && !c.ending ? 2 : 1;
    int r = poll(p, count, c.ending ? ending_write_wait_ms : -1);
    if (r < 0 && errno != EINTR) return false;
    if (r == 0) return false;
    // Only an ending acts here: a stop would take the screen away in the
    // middle of its own write. It stays noted for the next service.
    if (owner && (r < 0 || (count == 2 && p[1].revents != 0)))
      if (int s = sig::take_ending()) {
        c.stuck_fd = fd;
        die_of(s);
      }
    if (r <= 0) continue;
    if ((p[0].revents & POLLOUT) != 0) return true;
    if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  }
}

void decode_pending(bool timed_out) {
  Console &c = state();
  while (!c.pending.empty()) {
    if (c.answer_awaited) {
      keys::Attributes a = keys::decode_attributes(c.pending);
      if (a.status == keys::Status::need_more && !timed_out) return;
      if (a.status == keys::Status::key) {
        c.answer = std::move(a.numbers);
        c.answer_awaited = false;
        c.pending.erase(0, a.length);
        continue;
      }
    }
    keys::Result r = keys::decode(c.pending);
    if (r.status == keys::Status::need_more) {
      if (!timed_out) return;
      r = keys::take_esc();
    }
    if (r.status == keys::Status::key) {
      if (r.extended)
        push_extended(r.scan);
      else
        push_typed(r.code);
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
    for (ssize_t i = 0; i < n; ++i)
      c.queue.push_back(from_stream | static_cast<unsigned char>(buf[i]));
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

// The line a read waits on, shown again after the shell has written its own
// lines: the prompt and what was typed so far.
void show_prompt_again() {
  Console &c = state();
  // The desktop's text screen is ours alone: no shell wrote over it.
  if (!c.reading || c.screen != nullptr || !c.out_tty || c.desktop) return;
  std::string again = c.prompt;
  if (c.editing != nullptr) again += *c.editing;
  c.shown_line.clear();
  if (!again.empty()) write_out(again.data(), again.size());
}

// Ctrl-Z: the terminal goes back to the shell and the program stops.
void stop_job() {
  Console &c = state();
  if (c.screen != nullptr) c.screen->suspend();
  prepare_last_words();
  // Started through a wrapper (sh -c, time, timeout), the wrapper has
  // stopped at once, and its shell may have taken the terminal back before
  // we got here. Its modes are then the shell's, and setting them from the
  // background would stop us by SIGTTOU.
  if (may_set_modes()) raw_off();
  // If the shell has meanwhile continued the job, the stop it asked for is
  // over: stopping now would leave us stopped for good in a job the shell
  // believes runs.
  sig::stop_unless_overtaken();
  // Ended while the job was stopped: the terminal is the shell's, and the
  // ending comes next.
  if (sig::ending_noted() && !may_set_modes()) return;
  raw_on();
  if (c.screen != nullptr && c.frame != nullptr) c.screen->resume(*c.frame);
  prepare_last_words();
  show_prompt_again();
}

[[noreturn]] void die_of(int signo) {
  Console &c = state();
  c.ending = true;
  // A picture cut short in a terminal that takes nothing: what it has not
  // taken of it is thrown away, so that the screen's leave sequence gets
  // through.
  if (c.stuck_fd >= 0 && may_change(c.stuck_fd)) tcflush(c.stuck_fd, TCOFLUSH);
  write_echo();
  if (c.fatal_hook != nullptr) c.fatal_hook();
  // From the background, setting the modes would stop us (SIGTTOU) with the
  // ending still to come; the terminal is its owner's then, with its modes.
  if (may_set_modes()) raw_off();
  sig::raise_default(signo);
  _exit(128 + signo);  // not reached: the default action of these ends us
}

void handle_signals() {
  while (int s = sig::take()) {
    switch (s) {
      case SIGTSTP:
        stop_job();
        break;
      case SIGCONT:
        // Continued after a stop we did not see (SIGSTOP from outside):
        // whoever ran meanwhile may have changed the terminal's modes.
        raw_on();
        break;
      default:  // every other signal we note ends the program
        die_of(s);
    }
  }
}

// ------------------------------------------------------------ service and waits

// The screen whose keys are the console's now: the picture's, else the
// window that is the whole display.
Screen *key_screen() {
  Console &c = state();
  return c.screen != nullptr ? c.screen : desktop::screen();
}

void pump_screen() {
  Console &c = state();
  Screen *screen = key_screen();
  if (screen == nullptr) return;
  screen->pump(c.sink);
  if (c.desktop_closed) std::exit(eof_status);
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
    char ch = static_cast<char>(static_cast<uint8_t>(take_front()));
    c.line_begun = true;
    // A line that never ends must not take all memory while a key read
    // looks past it: beyond the bound, the rest of it is dropped.
    if (ch == '\n' || c.line.size() - c.line_pos < max_kept_line) c.line.push_back(ch);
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
  Console &c = state();
  c.last_gather_ms = now_ms();
  write_echo();
  handle_signals();
  read_input();
  keep_open_line();
  check_esc_timeout();
  pump_screen();
  desktop::show_text(c.screen != nullptr);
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
  // Codes queued already are handed out without a look outside, for a few
  // milliseconds: a paste is taken at the speed of the queue, not of two
  // system calls a byte. The open line of a pipe takes its bytes first.
  keep_open_line();
  if (ready() && !(stop_on_close && c.close_requested) &&
      now_ms() - c.last_gather_ms < service_interval_ms)
    return Wait::code;
  if (!ready() && c.screen != nullptr && c.frame != nullptr) c.screen->present(*c.frame);
  if (!ready()) desktop::awaiting_key();
  for (;;) {
    gather();
    if (stop_on_close && c.close_requested) return Wait::closed;
    if (ready()) return Wait::code;
    if (c.input_ended && c.pending.empty()) return Wait::ended;

    int timeout = key_screen() != nullptr ? key_screen()->pump_interval_ms() : -1;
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

// The terminal is asked only where its answer comes back to us: input and
// output the same terminal, raw (so the answer is not echoed), and ours.
bool terminal_can_be_asked() {
  Console &c = state();
  if (!c.open || !c.in_tty || !c.out_tty || !c.raw || c.input_ended || !on_owner_thread() ||
      !may_set_modes())
    return false;
  struct stat in{}, out{};
  return fstat(c.in, &in) == 0 && fstat(c.out, &out) == 0 && in.st_rdev == out.st_rdev;
}

std::optional<std::vector<int>> Sink::device_attributes(int timeout_ms) {
  Console &c = state();
  if (!terminal_can_be_asked()) return std::nullopt;
  c.answer.reset();
  c.answer_awaited = true;
  // Not through put_out: the question puts nothing on the user's line.
  if (!write_fd(c.out, "\x1b[c", 3)) return std::nullopt;
  const long deadline = now_ms() + timeout_ms;
  for (;;) {
    // Keys that come before or after the answer are queued as ever.
    gather();
    if (c.answer) {
      std::optional<std::vector<int>> got = std::move(c.answer);
      c.answer.reset();
      return got;
    }
    long left = deadline - now_ms();
    if (left <= 0 || c.input_ended) return std::nullopt;
    if (!c.pending.empty()) left = std::min(left, esc_timeout_ms);
    pollfd p[2];
    nfds_t n = 0;
    p[n++] = {c.in, POLLIN, 0};
    if (sig::wake_fd() >= 0) p[n++] = {sig::wake_fd(), POLLIN, 0};
    poll(p, n, static_cast<int>(std::max(left, 1L)));
  }
}

// The next code, waiting for it; at the end of the input the program ends.
// Esc for every key read once the window has been closed. `extended` tells
// the two codes of an extended key.
uint8_t next_code(bool stop_on_close = false, bool *extended = nullptr) {
  Wait w = wait_for_code(stop_on_close);
  if (w == Wait::closed) return keys::esc;
  if (w == Wait::ended) std::exit(eof_status);
  uint16_t entry = take_front();
  if (extended != nullptr) *extended = (entry & extended_part) != 0;
  return static_cast<uint8_t>(entry);
}

void ensure_open() {
  if (!state().open) open(STDIN_FILENO, STDOUT_FILENO);
}

// A read that waits for typing: what stands on the line now is its prompt.
struct Reading {
  Reading() {
    Console &c = state();
    c.prompt = c.shown_line_whole ? c.shown_line : std::string();
    c.reading = true;
  }
  ~Reading() { state().reading = false; }
  Reading(const Reading &) = delete;
  Reading &operator=(const Reading &) = delete;
};

// ------------------------------------------------------------ the line reader

bool is_continuation(unsigned char b) {
  return (b & 0xc0) == 0x80;
}

// One line typed at the terminal, edited and echoed, with its line end.
void edit_line(std::string &line) {
  Reading reading;
  struct Editing {
    explicit Editing(const std::string &l) { state().editing = &l; }
    ~Editing() { state().editing = nullptr; }
  } editing(line);
  for (;;) {
    bool extended = false;
    uint8_t code = next_code(false, &extended);
    if (extended) continue;  // cursor and function keys do not edit
    if (code == 13 || code == 10) {
      echo_later("\n", 1);
      write_echo();
      line.push_back('\n');
      return;
    }
    if (code == 8) {
      if (line.empty()) continue;
      // A character of several bytes goes at once: it took one cell.
      while (line.size() > 1 && is_continuation(static_cast<unsigned char>(line.back())))
        line.pop_back();
      line.pop_back();
      echo_later("\b \b", 3);
      continue;
    }
    if (code == 21) {  // Ctrl-U: the whole line
      for (size_t cells = 0; cells < line.size(); ++cells)
        if (!is_continuation(static_cast<unsigned char>(line[cells]))) echo_later("\b \b", 3);
      line.clear();
      continue;
    }
    if (code == 4 && line.empty()) {  // Ctrl-D: no more input
      write_echo();
      std::exit(eof_status);
    }
    if (code == 9) code = ' ';  // one cell, so that Backspace stays in step
    if (code < 32 || code == 127) continue;
    char ch = static_cast<char>(code);
    line.push_back(ch);
    echo_later(&ch, 1);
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
  if (c.in_tty || c.desktop) {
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

// An exception nobody caught: the screen and the terminal go back as for a
// fatal signal, then the usual report and abort.
std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
  Console &c = state();
  c.ending = true;
  if (on_owner_thread() && c.fatal_hook != nullptr) c.fatal_hook();
  if (may_set_modes()) raw_off();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

// The window as the whole display, where it is chosen (screen.h's
// text_display): the terminal is left alone and not read, and where no
// window can open the program cannot be used, so it ends here.
void open_desktop() {
  Console &c = state();
  const TextDisplay chosen = text_display(c.in);
  if (chosen == TextDisplay::terminal) return;
  c.desktop = true;
  c.desktop_closed = false;
  c.in_tty = false;
  c.in = -1;
  std::string why;
  if (desktop::open(program_invocation_short_name, c.sink, why)) return;
  c.desktop = false;
  if (chosen == TextDisplay::desktop) {
    say(why.empty() ? "SVGA_DISPLAY=desktop: no display server answers"
                    : "SVGA_DISPLAY=desktop: " + why);
  } else {
    say(std::string(program_invocation_short_name) +
        ": no terminal to run in (standard input holds no input) and no window either: " +
        (why.empty() ? "no display server answers" : why));
  }
  std::exit(1);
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
  c.typed_waiting = 0;
  c.pending.clear();
  c.input_ended = false;
  c.line.clear();
  c.line_pos = 0;
  c.line_open = false;
  c.raw = false;
  if (c.in_tty && tcgetattr(in_fd, &c.saved) != 0) c.in_tty = false;
  // Without the handlers a signal would leave the terminal raw: it is never
  // made raw unless it can be given back.
  if (!sig::install(emergency_restore)) {
    char line[200];
    int n = std::snprintf(line, sizeof line, "%s: no descriptors left to watch the signals with: %s\n",
                          program_invocation_short_name, std::strerror(errno));
    if (n > 0) (void)!::write(STDERR_FILENO, line, std::min(static_cast<size_t>(n), sizeof line - 1));
    std::exit(1);
  }
  c.open = true;
  c.output_gone = false;
  open_desktop();
  c.keys_after = false;
  if (const char *keys = std::getenv("SVGA_KEYS"); keys != nullptr && *keys != '\0') {
    if (std::string_view(keys) == "after")
      c.keys_after = true;
    else
      say(std::string("SVGA_KEYS=") + keys +
          ": unknown (the one choice is after); keys from a pipe stop a picture as always");
  }
  raw_on();
  static bool registered = false;
  if (!registered) {
    std::atexit(close);
    previous_terminate = std::set_terminate(on_terminate);
    registered = true;
  }
}

void close() {
  Console &c = state();
  if (!c.open) return;
  desktop::close(!c.desktop_closed);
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
  prepare_last_words();
}

void detach() {
  Console &c = state();
  c.last_words_size.store(0);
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
  if (same_terminal && output_mid_line()) text += '\n';
  text.append(line);
  text += '\n';
  write_fd(STDERR_FILENO, text.data(), text.size());
  if (same_terminal) output_at_line_start();
  // Said in the window as well, where the user looks.
  if (c.desktop) {
    if (output_mid_line()) desktop::write("\n");
    desktop::write(line);
    desktop::write("\n");
    output_at_line_start();
  }
}

void blank_text_screen() {
  Console &c = state();
  if (c.open && c.desktop) {
    desktop::clear();
    output_at_line_start();
    return;
  }
  if (!c.open || !c.out_tty) return;
  write_out("\x1b[H\x1b[2J", 7);  // home, then erase all
  output_at_line_start();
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
  plat::con::Reading reading;
  return plat::con::next_code(true);
}

int getche() {
  plat::con::ensure_open();
  plat::con::Reading reading;
  bool extended = false;
  uint8_t code = plat::con::next_code(true, &extended);
  auto &c = state();
  if (c.close_requested) return code;
  // From a pipe a byte shows as it is; at a terminal or in the window only
  // what prints, not the codes of an extended key nor a control code.
  bool shows = !extended && ((!c.in_tty && !c.desktop) || (code >= 32 && code != 127));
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
  const bool waiting = c.keys_after && c.screen != nullptr ? c.typed_waiting > 0 : !c.queue.empty();
  return c.close_requested || waiting ? 1 : 0;
}
