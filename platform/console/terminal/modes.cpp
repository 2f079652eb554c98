// The terminal's modes: raw while we hold it, as found on every way out.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console/front.h"
#include "platform/console/terminal/terminal.h"
#include "platform/screens/screen.h"

namespace plat::con::term {

namespace {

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

}  // namespace

void raw_on() {
  Terminal &c = state();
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
  Terminal &c = state();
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
  Terminal &c = state();
  return c.in_tty && may_change(c.in);
}

// From a signal handler of a process that is already broken, in whichever
// thread broke: only async-signal-safe calls. The screen's leave sequence
// (the alternate screen left, the cursor shown) and then the modes.
void emergency_restore() {
  Terminal &c = state();
  if (size_t n = c.last_words_size.exchange(0)) write_without_waiting(c.last_words_fd, c.last_words, n);
  if (!c.raw || !may_set_modes()) return;
  tcsetattr(c.in, TCSANOW, &c.saved);
  c.raw = false;
}

// The attached screen's leave sequence, ready for emergency_restore(); none
// when no screen is shown.
void prepare_last_words() {
  Terminal &c = state();
  c.last_words_size.store(0);
  Screen *screen = shared().screen;
  if (screen == nullptr) return;
  Screen::LastWords words = screen->last_words();
  if (words.fd < 0 || words.bytes.empty() || words.bytes.size() > max_last_words) return;
  std::memcpy(c.last_words, words.bytes.data(), words.bytes.size());
  c.last_words_fd = words.fd;
  c.last_words_size.store(words.bytes.size());
}

}  // namespace plat::con::term
