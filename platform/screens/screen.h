// Screens: where the kernel's frame is shown and where keys pressed into a
// window come from. The kernel opens one at initgraph and destroys it at
// closegraph; destroying a screen closes its window or gives back the text
// screen. Screens never change the frame.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/frame/frame.h"

namespace plat {

// Where a screen delivers what the user does in it.
class KeySink {
 public:
  // One code as a PC keyboard gives it: characters as typed, Enter 13,
  // Backspace 8, Esc 27, Tab 9, Ctrl+letter 1 to 26.
  virtual void key(uint8_t code) = 0;
  // A key with an extended code: the reader gets 0, then `scan`.
  virtual void extended_key(uint8_t scan) = 0;
  // The user closed the window. The screen has already taken it away.
  virtual void close_requested() = 0;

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
  // Ctrl-Z: the terminal is handed back to the shell until resume().
  virtual void suspend() {}
  virtual void resume(const Frame &frame) { present(frame); }
};

// The screen SVGA_DISPLAY names: "none" (headless), "window", "terminal"; unset
// or empty picks the best available: a window where a display server answers,
// else the terminal where standard output is one, else headless. A named
// screen that cannot start has said why on standard error and gives nullptr.
std::unique_ptr<Screen> open_screen(const char *title);

// Each screen's own start; nullptr, after one line on standard error saying
// why, when it cannot start.
std::unique_ptr<Screen> open_headless_screen();
std::unique_ptr<Screen> open_window_screen(const char *title);
std::unique_ptr<Screen> open_terminal_screen(const char *title);

}  // namespace plat
