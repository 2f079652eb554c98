// Picks the screen graphics is shown on, from SVGA_DISPLAY.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/screens/screen.h"

namespace plat {
namespace {

bool set(const char *name) {
  const char *v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

std::unique_ptr<Screen> open_screen(const char *title, KeySink &events, std::string &why) {
  why.clear();
  const char *want = std::getenv("SVGA_DISPLAY");
  if (want == nullptr || *want == '\0') {
    // The best available; a screen that fails here only means the next
    // best, and nobody asked for it, so its reason is not told.
    std::string ignored;
    if (auto s = open_page_screen(ignored)) return s;
    if (set("DISPLAY") || set("WAYLAND_DISPLAY"))
      if (auto s = open_window_screen(title, events, ignored)) return s;
    if (isatty(STDOUT_FILENO))
      if (auto s = open_terminal_screen(title, events, ignored)) return s;
    return open_headless_screen();
  }
  if (std::strcmp(want, "none") == 0) return open_headless_screen();
  if (std::strcmp(want, "window") == 0) return open_window_screen(title, events, why);
  if (std::strcmp(want, "terminal") == 0) return open_terminal_screen(title, events, why);
  if (std::strcmp(want, "page") == 0) return open_page_screen(why);
  why = std::string("SVGA_DISPLAY=") + want + " names no screen (none, window or terminal)";
  return nullptr;
}

}  // namespace plat
