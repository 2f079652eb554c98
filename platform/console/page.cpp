// The console in a web page: keys from the page's terminal emulator, text to
// it, for the WebAssembly build in place of the terminal backend and
// signals.cpp. The queue, the line editor and the calls the programs make
// are the shared part's (front.h); this is the page's input and output.
//
// The emulator sends the bytes a terminal sends, so they go through the same
// key decoder and give the same codes. The page owns the byte queue (the
// script `web/page.js`, as `Module.page`); the program takes from it when it
// looks. A program that waits for a key hands control back to the page
// (Asyncify: the call unwinds to the browser and resumes when the page wakes
// it), and a program that draws does so every few milliseconds, so the page
// stays responsive and paints the picture as it grows. In the threaded page
// the program has a worker of its own: it waits there, and its way to the
// page is page_threads.cpp's.
//
// The page has no shell and no signals: Ctrl-C ends the program as at a
// terminal, with status 130 (Ctrl-\ with 131), after graphics is closed;
// Ctrl-Z, which would hand the terminal to a shell, does nothing.
//
// What the console writes of its own is listed in emitted.h; the page's
// screens ask nothing of the terminal, so the question is never written.
#include <emscripten.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/console/core.h"
#include "platform/console/emitted.h"
#include "platform/console/front.h"

// ------------------------------------------------------------ the page's side

#if defined(__EMSCRIPTEN_PTHREADS__)
// The threaded page's (page_threads.cpp): the program runs in a worker of its
// own and blocks there on a ring of keys in shared memory.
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

namespace {

// The page gives the browser its turn this often while the program
// computes: often enough for keys and painting, seldom enough to cost
// little.
constexpr long yield_interval_ms = 12;

constexpr uint8_t ctrl_c = 3, ctrl_z = 26, ctrl_backslash = 28;
constexpr int interrupted_status = 130, quit_status = 131;

struct Page {
  long last_yield_ms = 0;
  bool mid_line = false;  // what we wrote last left the cursor inside a line
  FILE *out = nullptr;    // the programs' standard output (below)
};

Page &state() {
  static Page *p = new Page;  // never destroyed: exit handlers reach it
  return *p;
}

long now_ms() {
  return static_cast<long>(emscripten_get_now());
}

void put_out(const char *data, size_t n) {
  if (n == 0) return;
  state().mid_line = data[n - 1] != '\n';
  page_write(data, static_cast<int>(n));
}

ssize_t stdout_write(void *, const char *buf, size_t size) {
  put_out(buf, size);
  return static_cast<ssize_t>(size);
}

// As a terminal's line discipline would, before any decoding: the keys that
// are signals there end the program here.
[[noreturn]] void end_by(int status) {
  if (shared().fatal_hook != nullptr) shared().fatal_hook();
  std::exit(status);
}

void read_input(KeyQueue &keys) {
  if (keys.full()) return;
  char buf[4096];
  int n = page_take_keys(buf, sizeof buf);
  if (n <= 0) return;
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    auto b = static_cast<uint8_t>(buf[i]);
    if (b == ctrl_c) end_by(interrupted_status);
    if (b == ctrl_backslash) end_by(quit_status);
    if (b == ctrl_z) continue;
    bytes.push_back(static_cast<char>(b));
  }
  keys.feed_terminal(bytes, now_ms());
}

void pause(int ms) {
  state().last_yield_ms = now_ms();
  page_pause(ms);
}

class PageBackend final : public Backend {
 public:
  long now_ms() override { return con::now_ms(); }
  void take_input(KeyQueue &keys) override { read_input(keys); }
  // The program waits in the page's hands.
  void wait(int timeout_ms) override { pause(timeout_ms); }
  bool typed() override { return true; }
  void write(std::string_view text) override { put_out(text.data(), text.size()); }
  void serviced() override {
    if (shared().last_service_ms - state().last_yield_ms >= yield_interval_ms) pause(0);
  }
  // The page's screens write to no descriptor: nothing here can be full.
  bool wait_writable(int) override { return true; }
};

const bool in_use = (use(*new PageBackend), true);

}  // namespace

// -------------------------------------------------------------- console/core.h

void open(int, int) {
  if (shared().open) return;
  shared().open = true;
  Page &p = state();
  p.last_yield_ms = now_ms();
  static bool registered = false;
  if (!registered) {
    std::atexit(close);
    registered = true;
  }
}

void close() {
  page_flush();
  shared().open = false;
  shared().screen = nullptr;
  shared().frame = nullptr;
}

// The C library's stdin and stdout cannot be replaced here (they are
// constants), so the calls the programs make on them are ours (below): they
// read and write these.
void install_stdio() {
  Page &p = state();
  if (p.out != nullptr) return;
  cookie_io_functions_t io{};
  io.write = stdout_write;
  p.out = fopencookie(nullptr, "w", io);
  if (p.out != nullptr) std::setvbuf(p.out, nullptr, _IONBF, 0);
  line_input();
}

void say(std::string_view line) {
  std::string text;
  if (state().mid_line) text += '\n';
  text.append(line);
  text += '\n';
  put_out(text.data(), text.size());
}

void blank_text_screen() {
  put_out(emitted::clear_screen.data(), emitted::clear_screen.size());
  state().mid_line = false;
}

namespace {
FILE *page_out() {
  return state().out;
}
}  // namespace

}  // namespace plat::con

namespace {
void ensure_open() {
  if (!plat::con::is_open()) plat::con::open(0, 1);
}
}  // namespace

// ------------------------------------------------------------ standard input and output
//
// The programs' printf and scanf, and what the compiler makes of printf
// (iprintf, puts, putchar), on the page's terminal.

namespace {
FILE *out_file() {
  ensure_open();
  plat::con::install_stdio();
  return plat::con::page_out();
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
