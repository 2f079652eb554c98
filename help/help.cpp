// The part of --help both programs share, and the one table of the
// environment variables the programs read.
#include "help/help.h"

#include "engine/kernels/kernel.h"

namespace help {

std::string kernel_names() { return engine::kernel_names(); }

const std::vector<Variable> &environment() {
  static const std::vector<Variable> table = {
      {"SVGA_DISPLAY", "window|terminal|none|desktop",
       "where the picture is shown (default: the best there is); desktop: one\n"
       "        window for the text and the pictures (the default without a terminal)"},
      {"SVGA_TERMINAL", "kitty|iterm2|sixel|blocks",
       "the picture's form in a terminal (default: what the terminal says)"},
      {"SVGA_SCALE", "whole|fit",
       "a window's picture at whole-number scales (default), or as large as fits"},
      {"SVGA_KEYS", "after", "bytes from a pipe or a file wait until the picture is whole"},
      {"SVGA_SCREENSHOTS", "DIR", "where PrintScreen in the window saves (default: the current folder)"},
      {"SVGA_SNAPSHOT", "PATH",
       "every picture saved as a PNG at its end; %d in PATH is its number"},
      {"FRACTALS_THREADS", "N", "at most N threads compute a picture"},
      {"FRACTALS_KERNEL", kernel_names(),
       "the kernel that computes (default: chosen on each picture's own work)"},
      // Set by their owners; read to find the display server (Wayland's
      // socket lies in XDG_RUNTIME_DIR) and what the terminal can show.
      {"DISPLAY", "", ""},
      {"WAYLAND_DISPLAY", "", ""},
      {"XDG_RUNTIME_DIR", "", ""},
      {"TERM", "", ""},
      {"COLORTERM", "", ""},
      {"TERM_PROGRAM", "", ""},
  };
  return table;
}

void write(std::FILE *out, const char *what) {
  std::fprintf(out,
               "%s\n"
               "The driver file Svga256.BGI must be in the current folder: it is looked for\n"
               "nowhere else. Without it the first picture ends the program with status 255.\n"
               "\n"
               "Environment:\n",
               what);
  for (const Variable &v : environment())
    if (!v.effect.empty())
      std::fprintf(out, "  %s=%s\n        %s\n", v.name.c_str(), v.values.c_str(),
                   v.effect.c_str());
}

}  // namespace help
