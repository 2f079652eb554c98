// The calls of console.h and core.h, over the backend in use.
#include "platform/console/front.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/console.h"
#include "platform/console/core.h"
#include "platform/console/editor.h"
#include "platform/console/emitted.h"
#include "platform/console/keys.h"
#include "platform/entry.h"
#include "platform/frame/click.h"
#include "platform/screens/screen.h"

namespace plat::con {

namespace detail {
int tick_budget = 0;
}

namespace {

// The hot path services no more often than this...
constexpr long service_interval_ms = 2;
// ...and looks at the clock once in this many ticks.
constexpr int ticks_per_clock = 32;

Backend *current = nullptr;

Backend &backend() {
  return *current;
}

class Sink final : public KeySink {
 public:
  void key(uint8_t code) override { shared().keys.push_typed(code); }
  void extended_key(uint8_t scan) override { shared().keys.push_extended(scan); }
  // A click on the picture: the keys a person would type for the same view,
  // in the queue as if typed. Without a picture there is nothing to click,
  // and a program whose menu those keys are not ignores the click.
  void click(int x, int y, bool zoom_in) override {
    if (shared().screen == nullptr || &program_usage == nullptr || !program_usage.zooms_on_click)
      return;
    for (char k : click_keys(x, y, zoom_in ? ClickZoom::in : ClickZoom::out, true))
      shared().keys.push_typed(static_cast<uint8_t>(k));
  }
  void close_requested() override {
    Shared &c = shared();
    // The whole display closed: the end, at once.
    if (backend().display_closed()) {
      c.exit_on_close = true;
      return;
    }
    // A screen that goes after detach (keys handed over at the end) closes nothing.
    if (c.screen == nullptr) return;
    c.close_requested = true;
    if (!c.kbhit_polled) c.exit_on_close = true;
  }
  void message(std::string_view line) override { say(line); }
  std::optional<std::vector<int>> device_attributes(int timeout_ms) override {
    return backend().device_attributes(timeout_ms);
  }
  void waiting() override { backend().screen_waits(); }
  bool wait_writable(int fd) override { return backend().wait_writable(fd); }
};

Sink &sink() {
  static Sink *s = new Sink;
  return *s;
}

void pump_screen() {
  Shared &c = shared();
  if (c.screen == nullptr) return;
  c.screen->pump(sink());
  // A window closed while nothing looks for keys: the program could never
  // be stopped, so it ends here, through the ordinary exit.
  if (c.exit_on_close) std::exit(0);
}

void keep_open_line() {
  shared().lines.keep_open(shared().keys, backend().input_ended());
}

void service() {
  Shared &c = shared();
  c.last_service_ms = backend().now_ms();
  gather();
  if (c.screen != nullptr && c.frame != nullptr) c.screen->refresh(*c.frame);
  backend().serviced();
}

enum class Wait { code, ended, closed };

// Blocks until a code is queued, or with `for_line` until the open line of a
// pipe has more. Key reads (not the line reader) also stop when the window
// is closed.
Wait wait_for_code(bool stop_on_close, bool for_line = false) {
  Shared &c = shared();
  Backend &b = backend();
  auto ready = [&] { return for_line ? c.lines.has_more() : !c.keys.empty(); };
  // Codes queued already are handed out without a look outside, for a few
  // milliseconds: a paste is taken at the speed of the queue, not of two
  // system calls a byte. The open line of a pipe takes its bytes first.
  keep_open_line();
  if (ready() && !(stop_on_close && c.close_requested) &&
      b.now_ms() - c.last_gather_ms < service_interval_ms)
    return Wait::code;
  if (!ready() && c.screen != nullptr && c.frame != nullptr) c.screen->present(*c.frame);
  for (;;) {
    gather();
    if (stop_on_close && c.close_requested) return Wait::closed;
    if (ready()) return Wait::code;
    if (b.input_ended() && !c.keys.undecided()) return Wait::ended;

    int timeout = c.screen != nullptr ? c.screen->pump_interval_ms() : -1;
    int decide = c.keys.decides_in(b.now_ms());
    if (decide >= 0 && (timeout < 0 || decide < timeout)) timeout = decide;
    b.wait(timeout);
  }
}

// The next code, waiting for it; at the end of the input the program ends.
// Esc for every key read once the window has been closed. `extended` tells
// the two codes of an extended key.
uint8_t next_code(bool stop_on_close = false, bool *extended = nullptr) {
  Wait w = wait_for_code(stop_on_close);
  if (w == Wait::closed) return keys::esc;
  if (w == Wait::ended) std::exit(eof_status);
  uint16_t entry = shared().keys.take();
  if (extended != nullptr) *extended = (entry & KeyQueue::extended_part) != 0;
  return static_cast<uint8_t>(entry);
}

// Inline, for kbhit's sake: it is called for every point drawn.
void ensure_open() {
  if (!shared().open) open(STDIN_FILENO, STDOUT_FILENO);
}

// A read that waits for typing.
struct Reading {
  Reading() { backend().read_begins(); }
  ~Reading() { backend().read_ends(); }
  Reading(const Reading &) = delete;
  Reading &operator=(const Reading &) = delete;
};

// One line typed, edited and echoed, with its line end.
void edit_line(std::string &line) {
  Reading reading;
  struct Editing {
    explicit Editing(const std::string &l) { shared().editing = &l; }
    ~Editing() { shared().editing = nullptr; }
  } editing(line);
  for (;;) {
    bool extended = false;
    uint8_t code = next_code(false, &extended);
    editor::Step step = editor::type(line, code, extended, shared().echo);
    if (step == editor::Step::more) continue;
    write_echo();
    if (step == editor::Step::input_ends) std::exit(eof_status);
    return;
  }
}

ssize_t line_read(void *, char *buf, size_t size) {
  ensure_open();
  Shared &c = shared();
  if (size == 0) return 0;
  if (c.lines.has_more()) return static_cast<ssize_t>(c.lines.hand_out(buf, size));
  c.lines.clear();
  if (backend().typed()) {
    edit_line(c.lines.text());
    return static_cast<ssize_t>(c.lines.hand_out(buf, size));
  }
  // From a pipe the line comes as it arrives; what has come of it is handed
  // out at once and the rest follows at the next read, or moves aside for
  // a key read meanwhile.
  c.lines.open_pipe_line();
  // Never end of file to the C library: it would keep it for ever and fail
  // every later read at once. Here the input has ended between two lines.
  if (wait_for_code(false, true) == Wait::ended) std::exit(eof_status);
  return static_cast<ssize_t>(c.lines.hand_out(buf, size));
}

}  // namespace

std::optional<std::vector<int>> Backend::device_attributes(int) {
  return std::nullopt;
}

void use(Backend &b) {
  current = &b;
}

void use_first(Backend &b) {
  if (current == nullptr) current = &b;
}

Shared &shared() {
  static Shared *s = new Shared;
  return *s;
}

void forget_input() {
  shared().keys.clear();
  shared().lines.reset();
}

void write_echo() {
  Shared &c = shared();
  if (c.echo.empty()) return;
  std::string out;
  out.swap(c.echo);
  backend().write(out);
}

void gather() {
  Shared &c = shared();
  Backend &b = backend();
  c.last_gather_ms = b.now_ms();
  write_echo();
  b.handle_events();
  b.take_input(c.keys);
  keep_open_line();
  c.keys.expire(b.now_ms());
  pump_screen();
}

// -------------------------------------------------------------- console/core.h

FILE *line_input() {
  Shared &c = shared();
  if (c.line_file == nullptr) {
    cookie_io_functions_t io{};
    io.read = line_read;
    c.line_file = fopencookie(nullptr, "r", io);
  }
  return c.line_file;
}

void attach(Screen *screen, const Frame *frame) {
  Shared &c = shared();
  c.screen = screen;
  c.frame = frame;
  c.close_requested = false;
  c.exit_on_close = false;
  c.kbhit_polled = false;
  backend().attached();
}

void detach() {
  Shared &c = shared();
  backend().detaching();
  c.screen = nullptr;
  c.frame = nullptr;
  c.close_requested = false;
  c.exit_on_close = false;
}

KeySink &events() {
  return sink();
}

void on_fatal_signal(void (*hook)()) {
  shared().fatal_hook = hook;
}

bool is_open() {
  return shared().open;
}

void detail::tick_slow() {
  tick_budget = ticks_per_clock;
  if (!shared().open || !backend().may_service()) return;
  if (backend().now_ms() - shared().last_service_ms < service_interval_ms) return;
  service();
}

}  // namespace plat::con

// ------------------------------------------------------------ console.h

using plat::con::shared;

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
  auto &c = shared();
  if (c.close_requested) return code;
  // From a pipe a byte shows as it is; where keys are typed only what
  // prints, not the codes of an extended key nor a control code.
  bool shows = !extended && (!plat::con::backend().typed() || (code >= 32 && code != 127));
  if (shows) {
    char ch = static_cast<char>(code);
    plat::con::backend().write(std::string_view(&ch, 1));
  }
  return code;
}

void plat::open_console(int in_fd, int out_fd) { plat::con::open(in_fd, out_fd); }

int kbhit() {
  plat::con::ensure_open();
  auto &c = shared();
  c.kbhit_polled = true;
  plat::con::tick();
  const bool waiting =
      c.keys_after && c.screen != nullptr ? c.keys.typed_waiting() > 0 : !c.keys.empty();
  return c.close_requested || waiting ? 1 : 0;
}
