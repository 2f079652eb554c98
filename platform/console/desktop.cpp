// The window as the whole display: the text screen kept as cells, drawn
// into a frame of its own and shown whenever no picture is, and the
// backend the shared part calls while it is in use.
#include "platform/console/desktop.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/console/core.h"
#include "platform/console/front.h"
#include "platform/console/signals.h"
#include "platform/console/terminal/terminal.h"
#include "platform/frame/frame.h"
#include "platform/frame/text_screen.h"
#include "platform/screens/screen.h"

namespace plat::con::desktop {
namespace {

struct Desktop {
  std::unique_ptr<Screen> window;
  TextScreen text;
  Frame drawn{};
  bool changed = true;
  bool unread = false;  // text written since a key was last awaited
  bool closed = false;  // the user closed the window: the program ends
};

// Made at open and never destroyed: exit handlers may still write.
Desktop *d = nullptr;

bool picture_up() {
  return shared().screen != nullptr;
}

// Shows the text screen when it has changed since it was last shown (or
// always, with `force`); never while a picture is up.
void show_text(bool force = false) {
  if (!in_use() || picture_up() || (!d->changed && !force)) return;
  d->changed = false;
  d->text.draw(d->drawn);
  d->window->present(d->drawn);
}

// Whatever the user does in the window at the end: it has been seen.
class AnyKey final : public KeySink {
 public:
  bool done = false;
  void key(uint8_t) override { done = true; }
  void extended_key(uint8_t) override { done = true; }
  void close_requested() override { done = true; }
  void message(std::string_view) override {}
  bool wait_writable(int) override { return false; }
};

// The program has ended with text the user has not had a chance to read:
// it stays in sight a moment, or until a key, closing or a signal that ends.
void linger(Screen &window) {
  AnyKey any;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(linger_ms);
  while (!any.done && !window.lost() && !sig::ending_noted() &&
         std::chrono::steady_clock::now() < until) {
    window.pump(any);
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
}

// The terminal backend's signals, clock and writes; this one's input,
// waits and text screen.
class DesktopBackend final : public Backend {
 public:
  long now_ms() override { return term::now_ms(); }
  void handle_events() override { term::handle_signals(); }
  // The window's own keys while no picture's screen is attached (the
  // shared part pumps that one); closing it ends the program here.
  void take_input(KeyQueue &) override {
    if (!picture_up()) d->window->pump(events());
    if (d->closed) std::exit(eof_status);
  }
  void wait(int timeout_ms) override {
    show_text();
    const int pump = d->window->pump_interval_ms();
    if (timeout_ms < 0 || (pump >= 0 && pump < timeout_ms)) timeout_ms = pump;
    pollfd p{sig::wake_fd(), POLLIN, 0};
    poll(&p, p.fd >= 0 ? 1 : 0, timeout_ms);
  }
  bool typed() override { return true; }
  void write(std::string_view text) override { term::write_out(text.data(), text.size()); }
  bool may_service() override { return term::on_owner_thread(); }
  void serviced() override { show_text(); }
  void read_begins() override { d->unread = false; }
  bool display_closed() override {
    d->closed = true;
    return true;
  }
  void screen_waits() override {
    if (shared().open && term::on_owner_thread()) term::handle_signals();
  }
  bool wait_writable(int fd) override { return term::wait_writable(fd); }
};

DesktopBackend &backend() {
  static DesktopBackend *b = new DesktopBackend;
  return *b;
}

}  // namespace

bool open_if_chosen(int in_fd) {
  const TextDisplay chosen = text_display(in_fd);
  if (chosen == TextDisplay::terminal) return false;
  // In use already while the window opens: a display server slow to answer
  // has the console act on signals meanwhile.
  use(backend());
  std::string why;
  std::unique_ptr<Screen> window = open_window_screen(program_invocation_short_name, events(), why);
  if (!window) {
    if (chosen == TextDisplay::desktop)
      say(why.empty() ? "SVGA_DISPLAY=desktop: no display server answers"
                      : "SVGA_DISPLAY=desktop: " + why);
    else
      say(std::string(program_invocation_short_name) +
          ": no terminal to run in (standard input holds no input) and no window either: " +
          (why.empty() ? "no display server answers" : why));
    std::exit(1);
  }
  if (d == nullptr) d = new Desktop;
  d->window = std::move(window);
  d->changed = true;
  d->closed = false;
  lend_desktop(d->window.get());
  return true;
}

void close() {
  if (!in_use()) return;
  lend_desktop(nullptr);
  if (!d->closed && d->unread) {
    show_text(true);
    linger(*d->window);
  }
  d->window.reset();
}

bool in_use() {
  return d != nullptr && d->window;
}

void write(std::string_view bytes) {
  if (d == nullptr || bytes.empty()) return;
  d->text.write(bytes);
  d->changed = true;
  d->unread = true;
}

void clear() {
  if (d == nullptr) return;
  d->text.clear();
  d->changed = true;
  d->unread = false;
}

}  // namespace plat::con::desktop
