// The terminal's input and waits: the input descriptor read without
// blocking, the waits on it and on the signals' self-pipe, and the question
// a screen asks the terminal.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/console/emitted.h"
#include "platform/console/front.h"
#include "platform/console/signals.h"
#include "platform/console/terminal/terminal.h"

namespace plat::con::term {

namespace {

// The terminal is asked only where its answer comes back to us: input and
// output the same terminal, raw (so the answer is not echoed), and ours.
bool terminal_can_be_asked() {
  Terminal &c = state();
  if (!shared().open || !c.in_tty || !c.out_tty || !c.raw || c.input_ended || !on_owner_thread() ||
      !may_set_modes())
    return false;
  struct stat in{}, out{};
  return fstat(c.in, &in) == 0 && fstat(c.out, &out) == 0 && in.st_rdev == out.st_rdev;
}

// Blocks on the input (unless it has ended) and the signals' self-pipe.
void poll_input(int timeout_ms) {
  Terminal &c = state();
  pollfd p[2];
  nfds_t n = 0;
  if (!c.input_ended) p[n++] = {c.in, POLLIN, 0};
  if (sig::wake_fd() >= 0) p[n++] = {sig::wake_fd(), POLLIN, 0};
  poll(p, n, timeout_ms);
}

}  // namespace

// Takes what waits on the input descriptor, without blocking.
void read_input(KeyQueue &keys) {
  Terminal &c = state();
  if (c.input_ended || c.in < 0) return;
  if (keys.full()) return;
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
  const std::string_view bytes(buf, static_cast<size_t>(n));
  if (c.in_tty)
    keys.feed_terminal(bytes, now_ms());
  else
    keys.feed_stream(bytes);
}

void wait_for_input(int timeout_ms) {
  poll_input(timeout_ms);
}

std::optional<std::vector<int>> ask_attributes(int timeout_ms) {
  Terminal &c = state();
  KeyQueue &keys = shared().keys;
  if (!terminal_can_be_asked()) return std::nullopt;
  keys.await_answer(now_ms(), timeout_ms);
  // Not through the tracked output: the question puts nothing on the
  // user's line.
  if (!write_fd(c.out, emitted::ask_attributes.data(), emitted::ask_attributes.size()))
    return std::nullopt;
  const long deadline = now_ms() + timeout_ms;
  for (;;) {
    // Keys that come before or after the answer are queued as ever.
    gather();
    if (std::optional<std::vector<int>> got = keys.take_answer()) return got;
    long left = deadline - now_ms();
    if (left <= 0 || c.input_ended) return std::nullopt;
    if (keys.undecided()) left = std::min(left, KeyQueue::esc_timeout_ms);
    poll_input(static_cast<int>(std::max(left, 1L)));
  }
}

// A screen's output waits: signals that end the program act from here (in
// the console's thread), and once the program is ending the wait is short.
bool wait_writable(int fd) {
  Terminal &c = state();
  const bool owner = shared().open && on_owner_thread();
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

}  // namespace plat::con::term
