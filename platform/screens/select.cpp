// Picks the screen graphics is shown on, from SVGA_DISPLAY, and where the
// console's text goes.
#include <sys/stat.h>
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

// Input that holds keys for the program: a pipe or a socket (whatever comes
// of it), a file with bytes left, a device other than /dev/null.
bool input_with_data(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return true;
  if (S_ISREG(st.st_mode)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return st.st_size > (at < 0 ? 0 : at);
  }
  if (S_ISCHR(st.st_mode)) {
    struct stat null {};
    return stat("/dev/null", &null) != 0 || null.st_rdev != st.st_rdev;
  }
  return false;
}

Screen *lent = nullptr;

// The lent window as initgraph's screen: it stays when the picture's screen
// goes at closegraph, and the console shows its text there again.
class Borrowed final : public Screen {
 public:
  explicit Borrowed(Screen &desktop) : desktop_(desktop) {}
  void refresh(const Frame &frame) override { desktop_.refresh(frame); }
  void present(const Frame &frame) override { desktop_.present(frame); }
  void pump(KeySink &keys) override { desktop_.pump(keys); }
  int pump_interval_ms() const override { return desktop_.pump_interval_ms(); }
  bool lost() const override { return desktop_.lost(); }
  void suspend() override { desktop_.suspend(); }
  void resume(const Frame &frame) override { desktop_.resume(frame); }

 private:
  Screen &desktop_;
};

}  // namespace

TextDisplay text_display(int in_fd) {
  const char *want = std::getenv("SVGA_DISPLAY");
  if (want != nullptr && std::strcmp(want, "desktop") == 0) return TextDisplay::desktop;
  if (want != nullptr && *want != '\0') return TextDisplay::terminal;
  if (isatty(in_fd) == 1 || input_with_data(in_fd)) return TextDisplay::terminal;
  return TextDisplay::desktop_automatic;
}

void lend_desktop(Screen *desktop) {
  lent = desktop;
}

std::unique_ptr<Screen> open_screen(const char *title, KeySink &events, std::string &why) {
  why.clear();
  if (lent != nullptr) return std::make_unique<Borrowed>(*lent);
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
  if (std::strcmp(want, "desktop") == 0) {
    why = "SVGA_DISPLAY=desktop: the console has no window for the whole display";
    return nullptr;
  }
  why = std::string("SVGA_DISPLAY=") + want +
        " names no screen (none, window, terminal or desktop)";
  return nullptr;
}

}  // namespace plat
