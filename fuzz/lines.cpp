// The line reader behind scanf and the key reads beside it, through a pipe
// as the console's input, against a model of what the console promises: a
// read of line input takes the next whole line, however long (a last line
// without a line end as if it had one), and what a read leaves of it stays
// line input; a key read takes the next byte after the lines taken, as it
// is; kbhit takes nothing.
//
// Reads that would find the input ended are not made: the console ends the
// program there, which is its own tests' business.
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/checks.h"
#include "platform/console.h"
#include "platform/console/core.h"

namespace fuzz {
namespace {

// How much of a line the C library asks for at a time, for a stream with no
// buffer size of its own.
constexpr size_t stream_buffer = BUFSIZ;
// More than enough for a script; keeps one input quick.
constexpr size_t max_ops = 512;

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}

struct Model {
  std::string_view input;
  size_t pos = 0;         // the next byte no reader has taken
  std::string line_rest;  // of the line taken, what the stream has not asked for yet
  std::string buffered;   // what the stream holds and scanf has not used

  bool keys_left() const { return pos < input.size(); }

  // What the stream gets when it asks for more; false at the end of input.
  bool refill() {
    if (line_rest.empty()) {
      if (pos == input.size()) return false;
      size_t end = input.find('\n', pos);
      end = end == std::string_view::npos ? input.size() : end + 1;
      line_rest = input.substr(pos, end - pos);
      // The input ended inside the line: the line ends there, as if its
      // line end had come.
      if (line_rest.back() != '\n') line_rest.push_back('\n');
      pos = end;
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
};

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fd_, O_CLOEXEC) != 0) fd_[0] = fd_[1] = -1;
  }
  ~Pipe() {
    for (int fd : fd_)
      if (fd >= 0) ::close(fd);
  }
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;
  bool ok() const { return fd_[0] >= 0; }
  int read_end() const { return fd_[0]; }
  int write_end() const { return fd_[1]; }
  void close_write() {
    ::close(fd_[1]);
    fd_[1] = -1;
  }

 private:
  int fd_[2];
};

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string show(int c) {
  return c < 0 ? "end of file" : std::to_string(c);
}

std::string run(std::string_view script, std::string_view stream, int out_read) {
  Model m;
  m.input = stream;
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
        const int want = static_cast<uint8_t>(m.input[m.pos++]);
        const int got = op == 'k' ? getch() : getche();
        if (got != want)
          return at + "a key read gave " + show(got) + " where the next key is " + show(want);
        if (op == 'e') {
          unsigned char shown = 0;
          if (::read(out_read, &shown, 1) != 1 || shown != want)
            return at + "getche did not show the byte " + show(want) + " it gave";
        }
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
  }
  return "";
}

}  // namespace

std::string check_lines(Bytes input) {
  std::string_view all(reinterpret_cast<const char *>(input.data()), input.size());
  const size_t nl = all.find('\n');
  std::string_view script = all.substr(0, nl);
  std::string_view stream = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);

  Pipe in, out;
  if (!in.ok() || !out.ok()) return "";  // no descriptors: nothing to learn
  // The whole input waits in the pipe, and its end with it.
  if (stream.size() > 60000) stream = stream.substr(0, 60000);
  if (!write_all(in.write_end(), stream)) return "";
  in.close_write();
  ::fcntl(out.read_end(), F_SETFL, O_NONBLOCK);

  plat::con::close();
  plat::con::open(in.read_end(), out.write_end());
  std::string why = run(script, stream, out.read_end());
  plat::con::close();
  return why;
}

}  // namespace fuzz
