// The window as the whole display: the text screen kept as cells, drawn
// into a frame of its own and shown in the window whenever no picture is.
#include "platform/console/desktop.h"

#include <memory>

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
};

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

void close() {
  if (d == nullptr || !d->window) return;
  lend_desktop(nullptr);
  d->window.reset();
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
}

void clear() {
  if (d == nullptr) return;
  d->text.clear();
  d->changed = true;
}

void show_text(bool picture, bool force) {
  if (!is_open() || picture || (!d->changed && !force)) return;
  d->changed = false;
  d->text.draw(d->drawn);
  d->window->present(d->drawn);
}

}  // namespace plat::con::desktop
