// X servers of the tests' own, window dumps and what they show: for the
// tests that run the programs' window under Xvfb.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace harness {

// The full path of a tool found on PATH; empty when there is none.
std::string find_tool(const std::string &name);

// An X server of our own, on whatever display number is free, killed when
// the object goes (or the test process dies). `size` as Xvfb takes it:
// "1024x768x24". display() is empty when it did not start. `resets`: it
// resets whenever its last client leaves, as an xinit session's server
// does; otherwise it keeps its state (-noreset).
class Xvfb {
 public:
  enum class Reset { never, at_last_client };
  explicit Xvfb(const std::string &size, Reset reset = Reset::never);
  ~Xvfb();
  Xvfb(const Xvfb &) = delete;
  Xvfb &operator=(const Xvfb &) = delete;
  const std::string &display() const { return display_; }
  // Where a client connects to it.
  std::string socket_path() const { return "/tmp/.X11-unix/X" + display_.substr(1); }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The id of the window with exactly this name once it is shown (mapped:
// one found before can neither take the focus nor be captured), asked of
// `xdotool` on `display`; empty when none came within 15 seconds. A search
// can fail at once when some other window goes away while it walks the tree
// (a loaded server, a window of the case before): only the deadline says
// the window never came.
std::string wait_window(const std::string &xdotool, const std::string &display,
                        const std::string &name);

// The picture inside a window as the X server holds it, in RGB.
struct Shot {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, row-major
  bool ok = false;
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
  friend bool operator==(const Shot &a, const Shot &b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
  }
};

// A window dump (xwd's format) as RGB; not ok() when it is none.
Shot parse_xwd(const std::string &data);

// Compares a window's picture with a snapshot shown through its palette,
// scaled by the whole number that fits and centred, black around it.
// Returns an empty string when they agree, else where they first differ.
std::string compare_with_snapshot(const Shot &shot, const IndexedImage &snap);

// The text screen a window shows, read back cell by cell from its dump: the
// window's picture at its whole-number scale, centred, and in it the cells
// of the text screen drawn with the kernel's font, the cursor underlined.
struct ShownText {
  bool ok = false;
  std::string problem;            // why not ok: the first cell that is no character
  std::vector<std::string> rows;  // 25 rows, blanks at their ends cut
  int cursor_row = -1, cursor_column = -1;
};
ShownText read_text_screen(const Shot &shot);

}  // namespace harness
