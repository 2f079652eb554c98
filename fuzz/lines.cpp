// The line reader behind scanf and the key reads beside it, through the
// descriptors the console takes from its caller, against a model of what
// the console promises: a read of line input takes the next whole line,
// however long (a last line without a line end as if it had one), and what
// a read leaves of it stays line input; a key read takes the next code after
// the lines taken; kbhit takes nothing; getche shows what it returns (at a
// terminal only what prints).
//
// From a pipe every byte is a code and a line ends at '\n'. At a terminal
// the bytes go through the key decoder and a line is typed: Backspace rubs
// out a character, Ctrl-U the line, Tab is a space, other control codes and
// the cursor and function keys do nothing, Enter or Ctrl-J ends it.
//
// Reads that would find the input ended are not made: the console ends the
// program there, which is its own tests' business.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks.h"
#include "platform/console.h"
#include "platform/console/core.h"
#include "platform/console/keys.h"

namespace fuzz {
namespace {

// How much of a line the C library asks for at a time, for a stream with no
// buffer size of its own.
constexpr size_t stream_buffer = BUFSIZ;
// What is typed at once, below what a terminal holds for its reader.
constexpr size_t typed_max = 4000;
// More than enough for a script; keeps one input quick.
constexpr size_t max_ops = 512;

// A code as a key read gets it; the two codes of an extended key are marked.
constexpr uint16_t extended_part = 0x100;

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}
bool continuation(char c) {
  return (static_cast<uint8_t>(c) & 0xc0) == 0x80;
}

struct Model {
  bool typed = false;           // at a terminal: lines are typed, codes decoded
  std::vector<uint16_t> codes;  // every code the console will have, in order
  size_t pos = 0;               // the next code no reader has taken
  std::string line_rest;        // of the line taken, what the stream has not asked for yet
  std::string buffered;         // what the stream holds and scanf has not used

  bool keys_left() const { return pos < codes.size(); }

  // The next line from a pipe: up to '\n', or to the end of the input.
  bool pipe_line(std::string &line) {
    if (pos == codes.size()) return false;
    while (pos < codes.size()) {
      line.push_back(static_cast<char>(codes[pos++]));
      if (line.back() == '\n') return true;
    }
    line.push_back('\n');  // the input ended inside it: it ends there
    return true;
  }

  // The next line typed, edited; false when the input ends before Enter or
  // with Ctrl-D on an empty line.
  bool typed_line(std::string &line) {
    while (pos < codes.size()) {
      const uint16_t entry = codes[pos++];
      if ((entry & extended_part) != 0) continue;
      const auto code = static_cast<uint8_t>(entry);
      if (code == 13 || code == 10) {
        line.push_back('\n');
        return true;
      }
      if (code == 8) {
        if (line.empty()) continue;
        while (line.size() > 1 && continuation(line.back())) line.pop_back();
        line.pop_back();
      } else if (code == 21) {
        line.clear();
      } else if (code == 4 && line.empty()) {
        return false;
      } else if (code == 9) {
        line.push_back(' ');
      } else if (code >= 32 && code != 127) {
        line.push_back(static_cast<char>(code));
      }
    }
    return false;
  }

  // What the stream gets when it asks for more; false at the end of input.
  bool refill() {
    if (line_rest.empty()) {
      std::string line;
      if (!(typed ? typed_line(line) : pipe_line(line))) return false;
      line_rest = std::move(line);
    }
    buffered = line_rest.substr(0, stream_buffer);
    line_rest.erase(0, buffered.size());
    return true;
  }
  // The next character of line input, if the stream can have one.
  bool peek(char &c) {
    if (buffered.empty() && !refill()) return false;
    c = buffered.front();
    return true;
  }
  void take() { buffered.erase(0, 1); }

  // scanf("%d"): white space (across lines), a sign, digits; the first
  // character that does not fit stays. False when it would reach the end
  // of the input; `converted` tells whether a number was read.
  bool scan_number(bool &converted) {
    char c = 0;
    do {
      if (!peek(c)) return false;
      if (space(c)) take();
    } while (space(c));
    if (c == '+' || c == '-') {
      take();
      if (!peek(c)) return false;
    }
    converted = digit(c);
    while (digit(c)) {
      take();
      if (!peek(c)) return false;
    }
    return true;
  }

  // What getche shows of a code.
  bool shows(uint16_t entry) const {
    if (!typed) return true;
    const auto code = static_cast<uint8_t>(entry);
    return (entry & extended_part) == 0 && code >= 32 && code != 127;
  }
};

// The codes a terminal's bytes give, as the console decodes them.
std::vector<uint16_t> decoded(std::string_view bytes) {
  std::vector<uint16_t> out;
  std::string pending(bytes);
  while (!pending.empty()) {
    plat::keys::Result r = plat::keys::decode(pending);
    if (r.status == plat::keys::Status::need_more) r = plat::keys::take_esc();
    if (r.status == plat::keys::Status::key) {
      if (r.extended) {
        out.push_back(extended_part);
        out.push_back(extended_part | r.scan);
      } else {
        out.push_back(r.code);
      }
    }
    pending.erase(0, r.length);
  }
  return out;
}

class Fds {
 public:
  Fds() = default;
  ~Fds() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  Fds(const Fds &) = delete;
  Fds &operator=(const Fds &) = delete;
  int add(int fd) {
    fds_.push_back(fd);
    return fd;
  }

 private:
  std::vector<int> fds_;
};

// Writes what fits without waiting; the count written.
size_t write_some(int fd, std::string_view s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::string drain(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string show(int c) {
  return c < 0 ? "end of file" : std::to_string(c);
}

std::string run(Model &m, std::string_view script, int out_read) {
  FILE *lines = plat::con::line_input();
  if (lines == nullptr) return "no line input";
  __fpurge(lines);
  clearerr(lines);
  for (size_t i = 0; i < script.size() && i < max_ops; ++i) {
    const std::string at = "read " + std::to_string(i + 1) + ": ";
    char op = script[i];
    if (op != 'd' && op != 'c' && op != 'k' && op != 'e' && op != 'h')
      op = "dckeh"[static_cast<uint8_t>(op) % 5];
    switch (op) {
      case 'k':
      case 'e': {
        if (!m.keys_left()) break;
        const uint16_t entry = m.codes[m.pos++];
        const int want = static_cast<uint8_t>(entry);
        const int got = op == 'k' ? getch() : getche();
        if (got != want)
          return at + "a key read gave " + show(got) + " where the next code is " + show(want);
        const std::string shown = drain(out_read);
        if (op == 'e' && m.shows(entry) && shown != std::string(1, static_cast<char>(want)))
          return at + "getche did not show the code " + show(want) + " it gave";
        if (op == 'e' && !m.shows(entry) && !shown.empty())
          return at + "getche showed the code " + show(want);
        break;
      }
      case 'c': {
        Model next = m;
        char c = 0;
        if (!next.peek(c)) break;
        next.take();
        const int got = std::getc(lines);
        if (got != static_cast<uint8_t>(c))
          return at + "line input gave " + show(got) + " where the line has " +
                 show(static_cast<uint8_t>(c));
        m = std::move(next);
        break;
      }
      case 'd': {
        Model next = m;
        bool converted = false;
        if (!next.scan_number(converted)) break;
        int value = 0;
        const int got = std::fscanf(lines, "%d", &value);
        if (got != (converted ? 1 : 0))
          return at + "scanf read " + std::to_string(got) + " numbers where the line has " +
                 (converted ? "one" : "none");
        m = std::move(next);
        break;
      }
      case 'h':
        if (kbhit() != 0 && !m.keys_left())
          return at + "kbhit sees a key where only line input is left";
        break;
    }
    drain(out_read);
  }
  return "";
}

// The script (the input's first line) and what comes in (the rest).
void split(Bytes input, std::string_view &script, std::string_view &stream) {
  std::string_view all(reinterpret_cast<const char *>(input.data()), input.size());
  const size_t nl = all.find('\n');
  script = all.substr(0, nl);
  stream = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
}

// Opens the console on `in` with the fuzzer's own signals left to it (its
// timeout alarm, its and the sanitizers' handlers of faults): the console
// leaves alone a signal it finds ignored.
void open_console(int in, int out) {
  static constexpr std::array fuzzer_signals = {SIGALRM, SIGSEGV, SIGBUS,  SIGABRT, SIGILL, SIGFPE,
                                                SIGINT,  SIGTERM, SIGXFSZ, SIGUSR1, SIGUSR2};
  std::array<struct sigaction, fuzzer_signals.size()> saved{};
  for (size_t i = 0; i < fuzzer_signals.size(); ++i) {
    sigaction(fuzzer_signals[i], nullptr, &saved[i]);
    signal(fuzzer_signals[i], SIG_IGN);
  }
  plat::con::close();
  plat::con::open(in, out);
  for (size_t i = 0; i < fuzzer_signals.size(); ++i)
    sigaction(fuzzer_signals[i], &saved[i], nullptr);
}

std::string with_console(int in, Model &m, std::string_view script) {
  Fds fds;
  int out[2];
  if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) return "";
  fds.add(out[0]);
  fds.add(out[1]);
  open_console(in, out[1]);
  std::string why = run(m, script, out[0]);
  plat::con::close();
  return why;
}

}  // namespace

std::string check_lines(Bytes input) {
  std::string_view script, stream;
  split(input, script, stream);
  Fds fds;
  int in[2];
  if (::pipe2(in, O_CLOEXEC | O_NONBLOCK) != 0) return "";  // no descriptors: nothing to learn
  fds.add(in[0]);
  // The input waits in the pipe, and its end with it.
  stream = stream.substr(0, write_some(in[1], stream));
  ::close(in[1]);
  ::fcntl(in[0], F_SETFL, 0);
  Model m;
  m.codes.assign(stream.begin(), stream.end());
  for (uint16_t &c : m.codes) c = static_cast<uint8_t>(c);
  return with_console(in[0], m, script);
}

std::string check_typed_lines(Bytes input) {
  std::string_view script, stream;
  split(input, script, stream);
  // Ctrl-C, Ctrl-Z and Ctrl-\ stay signals at the terminal, and the
  // terminal throws away what waits unread when it sends one.
  std::string typed;
  for (char c : stream)
    if (c != 3 && c != 26 && c != 28) typed.push_back(c);
  Fds fds;
  // Raw from the start: a terminal in its usual mode would edit what is
  // typed before the console takes it over.
  termios raw{};
  cfmakeraw(&raw);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return "";
  fds.add(master);
  fds.add(slave);
  // The terminal stays open: a closed one throws away what it holds.
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  // What the terminal holds for its reader at once (less than its buffer),
  // and all of it there before the console looks: bytes that came late
  // could be taken for the end of a sequence, which is a matter of time.
  typed.resize(write_some(master, typed.substr(0, typed_max)));
  for (int tries = 0; tries < 2000; ++tries) {
    int ready = 0;
    if (::ioctl(slave, FIONREAD, &ready) != 0 || static_cast<size_t>(ready) >= typed.size()) break;
    ::usleep(500);
  }
  Model m;
  m.typed = true;
  m.codes = decoded(typed);
  return with_console(slave, m, script);
}

}  // namespace fuzz
