// The console in a web page: keys from the page's terminal emulator, text to
// it, for the WebAssembly build in place of console.cpp and signals.cpp.
//
// The emulator sends the bytes a terminal sends, so they go through the same
// key decoder and give the same codes. The page owns the byte queue (the
// script `web/page.js`, as `Module.page`); the program takes from it when it
// looks. A program that waits for a key hands control back to the page
// (Asyncify: the call unwinds to the browser and resumes when the page wakes
// it), and a program that draws does so every few milliseconds, so the page
// stays responsive and paints the picture as it grows.
//
// The page has no shell and no signals: Ctrl-C ends the program as at a
// terminal, with status 130 (Ctrl-\ with 131), after graphics is closed;
// Ctrl-Z, which would hand the terminal to a shell, does nothing.
//
// Escape sequences written here, as the terminal console writes them:
//   ESC [ H    cursor to the top-left corner (clrscr)
//   ESC [ 2 J  erase the whole screen (clrscr)
// The line editor writes only "\b \b" to rub out a character, and a line end.
#include <emscripten.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "platform/console.h"
#include "platform/console/core.h"
#include "platform/console/keys.h"
#include "platform/screens/screen.h"

// ------------------------------------------------------------ the page's side

#if defined(__EMSCRIPTEN_PTHREADS__)
// The threaded page's: page_threads.cpp.
int page_take_keys(char *buf, int max);
void page_write(const char *data, int n);
void page_pause(int ms);
void page_flush();
#else
// JavaScript inside: not for the C++ formatter.
// clang-format off
// Takes up to `max` typed bytes; the number taken.
EM_JS(int, page_take_keys, (char *buf, int max), {
  return Module.page.takeKeys(HEAPU8, buf, max);
});
// Text for the terminal emulator, as bytes of UTF-8.
EM_JS(void, page_write, (const char *data, int n), {
  Module.page.write(HEAPU8, data, n);
});
// Hands control to the page until a key is typed or `ms` milliseconds have
// passed (-1: until a key; 0: only long enough for the page to catch up).
//
// The first pause also watches for the end of main: main has been unwound
// at it, so its return comes back to the page, which then ends the program
// with that status through exit(), as a return from main does.
EM_ASYNC_JS(void, page_pause, (int ms), {
  if (!Module.endWatched) {
    Module.endWatched = true;
    const done = (e) => { if (!(e instanceof ExitStatus)) throw e; };
    Asyncify.whenDone().then((status) => { try { Module._exit(status); } catch (e) { done(e); } }, done);
  }
  await Module.page.pause(ms);
});
// clang-format on
// Nothing is held back: every write goes to the page at once.
void page_flush() {}
#endif

namespace plat::con {

namespace detail {
int tick_budget = 0;
}

namespace {

// How long a lone Esc waits for the rest of a sequence, as at a terminal.
constexpr double esc_timeout_ms = 50;
// The hot path services no more often than this...
constexpr double service_interval_ms = 2;
// ...looks at the clock once in this many ticks...
constexpr int ticks_per_clock = 32;
// ...and gives the page its turn this often while the program computes:
// often enough for keys and painting, seldom enough to cost little.
constexpr double yield_interval_ms = 12;
constexpr size_t max_queued = 1 << 16;

constexpr uint8_t ctrl_c = 3, ctrl_z = 26, ctrl_backslash = 28;
constexpr int interrupted_status = 130, quit_status = 131;

class Sink final : public KeySink {
 public:
  void key(uint8_t code) override;
  void extended_key(uint8_t scan) override;
  void close_requested() override;
  void message(std::string_view line) override;
  // The page's screens write to no descriptor: nothing here can be full.
  bool wait_writable(int) override { return true; }
};

struct Console {
  bool open = false;
  // Key codes ready to be read; the two codes of an extended key are marked.
  std::deque<uint16_t> queue;
  std::string pending;  // bytes the decoder has not finished
  double last_byte_ms = 0;
  double last_service_ms = 0, last_yield_ms = 0;

  Screen *screen = nullptr;
  const Frame *frame = nullptr;
  Sink sink;
  bool close_requested = false;
  void (*fatal_hook)() = nullptr;

  bool mid_line = false;  // what we wrote last left the cursor inside a line
  FILE *lines = nullptr;
  std::string line;  // the line being handed to the C library
  size_t line_pos = 0;
};

Console &state() {
  static Console *c = new Console;  // never destroyed: exit handlers reach it
  return *c;
}

double now_ms() {
  return emscripten_get_now();
}

// ------------------------------------------------------------ output

void put_out(const char *data, size_t n) {
  if (n == 0) return;
  state().mid_line = data[n - 1] != '\n';
  page_write(data, static_cast<int>(n));
}

void write_out(const char *data, size_t n) {
  put_out(data, n);
}

ssize_t stdout_write(void *, const char *buf, size_t size) {
  put_out(buf, size);
  return static_cast<ssize_t>(size);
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
  if (state().screen != nullptr) state().close_requested = true;
}
void Sink::message(std::string_view line) {
  say(line);
}

// As a terminal's line discipline would, before any decoding: the keys that
// are signals there end the program here.
[[noreturn]] void end_by(int status) {
  Console &c = state();
  if (c.fatal_hook != nullptr) c.fatal_hook();
  std::exit(status);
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

void read_input() {
  Console &c = state();
  if (c.queue.size() >= max_queued) return;
  char buf[4096];
  int n = page_take_keys(buf, sizeof buf);
  if (n <= 0) return;
  for (int i = 0; i < n; ++i) {
    auto b = static_cast<uint8_t>(buf[i]);
    if (b == ctrl_c) end_by(interrupted_status);
    if (b == ctrl_backslash) end_by(quit_status);
    if (b == ctrl_z) continue;
    c.pending.push_back(static_cast<char>(b));
  }
  c.last_byte_ms = now_ms();
  decode_pending(false);
}

void gather() {
  Console &c = state();
  read_input();
  if (!c.pending.empty() && now_ms() - c.last_byte_ms >= esc_timeout_ms) decode_pending(true);
  if (c.screen != nullptr) c.screen->pump(c.sink);
}

void give_the_page_its_turn() {
  Console &c = state();
  c.last_yield_ms = now_ms();
  page_pause(0);
}

void service() {
  Console &c = state();
  c.last_service_ms = now_ms();
  gather();
  if (c.screen != nullptr && c.frame != nullptr) c.screen->refresh(*c.frame);
  if (c.last_service_ms - c.last_yield_ms >= yield_interval_ms) give_the_page_its_turn();
}

// The next code, waiting for it in the page's hands. Esc for every key read
// once the screen has asked to close.
uint8_t next_code(bool stop_on_close = false, bool *extended = nullptr) {
  Console &c = state();
  if (c.queue.empty() && c.screen != nullptr && c.frame != nullptr) c.screen->present(*c.frame);
  for (;;) {
    gather();
    if (stop_on_close && c.close_requested) return keys::esc;
    if (!c.queue.empty()) break;
    int wait = -1;
    if (!c.pending.empty())
      wait = std::max(1, static_cast<int>(esc_timeout_ms - (now_ms() - c.last_byte_ms)));
    if (c.screen != nullptr) {
      int pump = c.screen->pump_interval_ms();
      if (pump >= 0 && (wait < 0 || pump < wait)) wait = pump;
    }
    c.last_yield_ms = now_ms();
    page_pause(wait);
  }
  uint16_t entry = c.queue.front();
  c.queue.pop_front();
  if (extended != nullptr) *extended = (entry & extended_part) != 0;
  return static_cast<uint8_t>(entry);
}

bool is_continuation(unsigned char b) {
  return (b & 0xc0) == 0x80;
}

// One line typed into the page's terminal, edited and echoed as at a real
// one, with its line end.
void edit_line(std::string &line) {
  for (;;) {
    bool extended = false;
    uint8_t code = next_code(false, &extended);
    if (extended) continue;  // cursor and function keys do not edit
    if (code == 13 || code == 10) {
      write_out("\n", 1);
      line.push_back('\n');
      return;
    }
    if (code == 8 || code == 127) {
      if (line.empty()) continue;
      while (line.size() > 1 && is_continuation(static_cast<unsigned char>(line.back())))
        line.pop_back();
      line.pop_back();
      write_out("\b \b", 3);
      continue;
    }
    if (code == 21) {  // Ctrl-U: the whole line
      for (unsigned char ch : line)
        if (!is_continuation(ch)) write_out("\b \b", 3);
      line.clear();
      continue;
    }
    if (code == 4 && line.empty()) std::exit(eof_status);  // Ctrl-D: no more input
    if (code == 9) code = ' ';
    if (code < 32) continue;
    char ch = static_cast<char>(code);
    line.push_back(ch);
    write_out(&ch, 1);
  }
}

ssize_t line_read(void *, char *buf, size_t size) {
  Console &c = state();
  if (size == 0) return 0;
  if (c.line_pos == c.line.size()) {
    c.line.clear();
    c.line_pos = 0;
    edit_line(c.line);
  }
  size_t n = std::min(size, c.line.size() - c.line_pos);
  c.line.copy(buf, n, c.line_pos);
  c.line_pos += n;
  return static_cast<ssize_t>(n);
}

}  // namespace

// -------------------------------------------------------------- console/core.h

void open(int, int) {
  Console &c = state();
  if (c.open) return;
  c.open = true;
  c.last_yield_ms = now_ms();
  static bool registered = false;
  if (!registered) {
    std::atexit(close);
    registered = true;
  }
}

void close() {
  Console &c = state();
  page_flush();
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

// The C library's stdin and stdout cannot be replaced here (they are
// constants), so the calls the programs make on them are ours (below): they
// read and write these.
FILE *page_out = nullptr;

void install_stdio() {
  if (page_out != nullptr) return;
  cookie_io_functions_t io{};
  io.write = stdout_write;
  page_out = fopencookie(nullptr, "w", io);
  if (page_out != nullptr) std::setvbuf(page_out, nullptr, _IONBF, 0);
  line_input();
}

void attach(Screen *screen, const Frame *frame) {
  Console &c = state();
  c.screen = screen;
  c.frame = frame;
  c.close_requested = false;
}

void detach() {
  Console &c = state();
  c.screen = nullptr;
  c.frame = nullptr;
  c.close_requested = false;
}

KeySink &events() {
  return state().sink;
}

void say(std::string_view line) {
  std::string text;
  if (state().mid_line) text += '\n';
  text.append(line);
  text += '\n';
  put_out(text.data(), text.size());
}

void blank_text_screen() {
  write_out("\x1b[H\x1b[2J", 7);  // home, then erase all
  state().mid_line = false;
}

void on_fatal_signal(void (*hook)()) {
  state().fatal_hook = hook;
}

void detail::tick_slow() {
  tick_budget = ticks_per_clock;
  Console &c = state();
  if (!c.open) return;
  if (now_ms() - c.last_service_ms < service_interval_ms) return;
  service();
}

}  // namespace plat::con

// ------------------------------------------------------------ console.h

namespace {
void ensure_open() {
  if (!plat::con::is_open()) plat::con::open(0, 1);
}
}  // namespace

void clrscr() {
  ensure_open();
  plat::con::blank_text_screen();
}

int getch() {
  ensure_open();
  return plat::con::next_code(true);
}

int getche() {
  ensure_open();
  bool extended = false;
  uint8_t code = plat::con::next_code(true, &extended);
  if (!extended && code >= 32 && code != 127 && !plat::con::state().close_requested) {
    char ch = static_cast<char>(code);
    plat::con::write_out(&ch, 1);
  }
  return code;
}

int kbhit() {
  ensure_open();
  plat::con::tick();
  return plat::con::state().close_requested || !plat::con::state().queue.empty() ? 1 : 0;
}

// ------------------------------------------------------------ standard input and output
//
// The programs' printf and scanf, and what the compiler makes of printf
// (iprintf, puts, putchar), on the page's terminal.

namespace {
FILE *out_file() {
  ensure_open();
  plat::con::install_stdio();
  return plat::con::page_out;
}
}  // namespace

extern "C" {

int vprintf(const char *format, va_list args) {
  FILE *out = out_file();
  return out != nullptr ? std::vfprintf(out, format, args) : -1;
}

int printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = vprintf(format, args);
  va_end(args);
  return n;
}

// The C library's printf.o also holds the forms the compiler turns printf
// into where no number is formatted as floating point; they are ours too.
int iprintf(const char *format, ...) __attribute__((alias("printf")));
int __small_printf(const char *format, ...) __attribute__((alias("printf")));

int puts(const char *text) {
  FILE *out = out_file();
  return out != nullptr && std::fputs(text, out) >= 0 && std::fputc('\n', out) != EOF ? 0 : EOF;
}

int putchar(int c) {
  FILE *out = out_file();
  return out != nullptr ? std::fputc(c, out) : EOF;
}

int vscanf(const char *format, va_list args) {
  ensure_open();
  return std::vfscanf(plat::con::line_input(), format, args);
}

int scanf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = vscanf(format, args);
  va_end(args);
  return n;
}

}  // extern "C"
