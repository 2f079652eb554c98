// The window as the whole display: the text screen kept as cells, drawn
// into a frame of its own and shown in the window whenever no picture is.
#include "platform/console/desktop.h"

#include <time.h>

#include <chrono>
#include <memory>

#include "platform/console/signals.h"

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
};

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

// Made at open and never destroyed: exit handlers may still write.
Desktop *d = nullptr;

}  // namespace

bool open(const char *title, KeySink &events, std::string &why) {
  if (d != nullptr && d->window) return true;
  std::unique_ptr<Screen> window = open_window_screen(title, events, why);
  if (!window) return false;
  if (d == nullptr) d = new Desktop;
  d->window = std::move(window);
  d->changed = true;
  lend_desktop(d->window.get());
  return true;
}

void close(bool linger_first) {
  if (d == nullptr || !d->window) return;
  lend_desktop(nullptr);
  if (linger_first && d->unread) {
    show_text(false, true);
    linger(*d->window);
  }
  d->window.reset();
}

void awaiting_key() {
  if (d != nullptr) d->unread = false;
}

bool is_open() {
  return d != nullptr && d->window;
}

Screen *screen() {
  return is_open() ? d->window.get() : nullptr;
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

void show_text(bool picture, bool force) {
  if (!is_open() || picture || (!d->changed && !force)) return;
  d->changed = false;
  d->text.draw(d->drawn);
  d->window->present(d->drawn);
}

}  // namespace plat::con::desktop
