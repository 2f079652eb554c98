// The terminal's output: writes that wait while signals still act, and the
// line they leave the cursor on.
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console/core.h"
#include "platform/console/desktop.h"
#include "platform/console/emitted.h"
#include "platform/console/front.h"
#include "platform/console/signals.h"
#include "platform/console/terminal/terminal.h"

namespace plat::con {

namespace term {

namespace {

// The longest line kept to be shown again: a prompt, not a page.
constexpr size_t shown_line_max = 1024;

void track_line(const char *data, size_t n) {
  Terminal &c = state();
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

// The reader of our output went away. Dying of SIGPIPE, as a program that
// had not caught it would, but with the screen closed and the terminal
// given back; where SIGPIPE was ignored at the start, this is the end of
// the output, which ends the program as the end of the input does.
void output_gone() {
  Terminal &c = state();
  c.output_gone = true;
  if (!on_owner_thread()) return;
  if (sig::ignored_at_start(SIGPIPE)) std::exit(eof_status);
  die_of(SIGPIPE);
}

void put_out(const char *data, size_t n) {
  Terminal &c = state();
  if (desktop::in_use()) {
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

}  // namespace

// What we wrote last left the cursor inside a line.
bool output_mid_line() {
  Terminal &c = state();
  return !c.shown_line.empty() || !c.shown_line_whole;
}

// Something else (a message, a cleared screen) put the cursor at the start
// of a line.
void output_at_line_start() {
  Terminal &c = state();
  c.shown_line.clear();
  c.shown_line_whole = true;
}

void forget_shown_line() {
  state().shown_line.clear();
}

// Writes all of `data` to `fd`; false when it takes no more (errno says
// why). While it takes nothing (a pipe nobody reads) the wait goes on, but
// signals still act: an interruption or termination ends the program from
// here.
bool write_fd(int fd, const char *data, size_t n) {
  Terminal &c = state();
  struct Depth {
    Depth() { ++state().writing; }
    ~Depth() { --state().writing; }
  } depth;
  const bool owner = shared().open && on_owner_thread();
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

// The console's own writes (echo, clrscr) come after what printf wrote.
void write_out(const char *data, size_t n) {
  if (state().writing == 0) std::fflush(stdout);
  put_out(data, n);
}

// Standard output for the programs: printf's text goes through put_out too,
// watched for where it leaves the cursor.
ssize_t stdout_write(void *, const char *buf, size_t size) {
  put_out(buf, size);
  return static_cast<ssize_t>(size);
}

}  // namespace term

// -------------------------------------------------------------- console/core.h

void say(std::string_view line) {
  term::Terminal &c = term::state();
  std::fflush(stdout);
  // The terminal shows standard error where standard output left the cursor.
  const bool same_terminal = c.out_tty && isatty(STDERR_FILENO) == 1;
  std::string text;
  if (same_terminal && term::output_mid_line()) text += '\n';
  text.append(line);
  text += '\n';
  term::write_fd(STDERR_FILENO, text.data(), text.size());
  if (same_terminal) term::output_at_line_start();
  // Said in the window as well, where the user looks.
  if (desktop::in_use()) {
    if (term::output_mid_line()) desktop::write("\n");
    desktop::write(line);
    desktop::write("\n");
    term::output_at_line_start();
  }
}

void blank_text_screen() {
  term::Terminal &c = term::state();
  if (shared().open && desktop::in_use()) {
    desktop::clear();
    term::output_at_line_start();
    return;
  }
  if (!shared().open || !c.out_tty) return;
  term::write_out(emitted::clear_screen.data(), emitted::clear_screen.size());
  term::output_at_line_start();
}

void install_stdio() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  cookie_io_functions_t io{};
  io.write = term::stdout_write;
  if (FILE *out = fopencookie(nullptr, "w", io)) {
    std::fflush(stdout);
    std::setvbuf(out, nullptr, _IONBF, 0);
    stdout = out;
  }
  if (FILE *f = line_input()) stdin = f;
}

}  // namespace plat::con
