// Screens: where the kernel's frame is shown and where keys pressed into a
// window come from. The kernel opens one at initgraph and destroys it at
// closegraph; destroying a screen closes its window or gives back the text
// screen. Screens never change the frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frame/frame.h"

namespace plat {

// Where a screen delivers what the user does in it, and what it has to say.
// Screens never write to the terminal's text themselves: the console knows
// where its cursor is.
class KeySink {
 public:
  // One code as a PC keyboard gives it: characters as typed, Enter 13,
  // Backspace 8, Esc 27, Tab 9, Ctrl+letter 1 to 26.
  virtual void key(uint8_t code) = 0;
  // A key with an extended code: the reader gets 0, then `scan`.
  virtual void extended_key(uint8_t scan) = 0;
  // A mouse button pressed on frame pixel (x, y): the primary button asks
  // to zoom in there, the secondary to zoom out. Where the program has a
  // picture up, the keys that do it are typed for it.
  virtual void click(int x, int y, bool zoom_in) {
    (void)x;
    (void)y;
    (void)zoom_in;
  }
  // The user closed the window, or it was destroyed. The screen has already
  // taken it away.
  virtual void close_requested() = 0;
  // One line for the user to read (where a screenshot went, the display
  // server gone), without its line end.
  virtual void message(std::string_view line) = 0;
  // Asks the terminal for its primary device attributes (ESC [ c) and gives
  // the numbers of its answer (ESC [ ? 62 ; 4 c gives 62 and 4). Nothing
  // when no answer came within `timeout_ms`, or where the terminal cannot be
  // asked: input or output is not that terminal, or it is not ours now.
  // Keys typed meanwhile stay for the program, in order.
  virtual std::optional<std::vector<int>> device_attributes(int timeout_ms) {
    (void)timeout_ms;
    return std::nullopt;
  }
  // Called every few tens of milliseconds while a screen waits on something
  // of its own (a display server slow to answer): signals noted meanwhile
  // act here, and one that ends the program ends it from here.
  virtual void waiting() {}
  // The screen's output to `fd` is not taken now (a terminal that reads
  // nothing, a slow link): waits until it is, while a signal that ends the
  // program still acts. True when the screen may write again; false when it
  // should give up (the terminal is gone, or the program is ending and the
  // output was not taken within a moment).
  virtual bool wait_writable(int fd) = 0;

 protected:
  ~KeySink() = default;
};

class Screen {
 public:
  virtual ~Screen() = default;

  // Called every few milliseconds while the program draws; the screen decides
  // how often it really shows the frame.
  virtual void refresh(const Frame &frame) = 0;
  // Called before every wait for a key: when it returns, the frame as it is
  // now is what the user sees.
  virtual void present(const Frame &frame) = 0;
  // Hands over the keys pressed in the screen since the last call; never blocks.
  virtual void pump(KeySink &keys) { (void)keys; }
  // How long a wait may block on the console's own descriptors before pump()
  // must run again; -1 when the screen has no keys of its own.
  virtual int pump_interval_ms() const { return -1; }
  // True once the screen can show nothing more: its display server went
  // away, and every call on it returns at once.
  virtual bool lost() const { return false; }
  // Ctrl-Z: the terminal is handed back to the shell until resume().
  virtual void suspend() {}
  virtual void resume(const Frame &frame) { present(frame); }

  // What gives the text screen back when the process dies of a fault and
  // there is no time to close the screen: bytes to be written to `fd` as
  // they are, in one write(2). They stay valid while the screen is shown;
  // empty when nothing is needed (a window, a suspended terminal screen).
  struct LastWords {
    int fd = -1;
    std::string_view bytes;
  };
  virtual LastWords last_words() const { return {}; }
};

// Where the console's text is shown for the whole run: at the terminal (or
// nowhere, for a pipe or a file), or in a window that is the whole display,
// text and pictures. The window when SVGA_DISPLAY=desktop, or when it is
// unset or empty and standard input `in_fd` is neither a terminal nor a pipe
// or file with data (a desktop launcher gives /dev/null): `automatic`.
enum class TextDisplay { terminal, desktop, desktop_automatic };
TextDisplay text_display(int in_fd);

// The window that is the whole display, lent by the console for the run:
// while it is lent, every initgraph shows its picture there, whatever
// SVGA_DISPLAY says. nullptr takes it back.
void lend_desktop(Screen *desktop);

// The screen SVGA_DISPLAY names: "none" (headless), "window", "terminal",
// "page", "desktop" (the lent window); unset or empty picks the best
// available: the page in a web page's
// build, a window where a display server answers, else the terminal where
// standard output is one, else headless. A screen
// keeps `events` for what it has to say and for keys still unread when it
// is destroyed. A named screen that cannot start gives nullptr and sets
// `why` to one line saying so; an automatic choice that falls through to the
// next screen says nothing.
std::unique_ptr<Screen> open_screen(const char *title, KeySink &events, std::string &why);

// Each screen's own start; nullptr, with `why` set, when it cannot start.
std::unique_ptr<Screen> open_headless_screen();
std::unique_ptr<Screen> open_window_screen(const char *title, KeySink &events, std::string &why);
std::unique_ptr<Screen> open_terminal_screen(const char *title, KeySink &events, std::string &why);
std::unique_ptr<Screen> open_page_screen(std::string &why);

}  // namespace plat
