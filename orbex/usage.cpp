// What orbex's --help says of it; the program entry answers the flag.
#include "help/help.h"
#include "platform/entry.h"

namespace {

void write_help(std::FILE *out) {
  help::write(out,
              "orbex explores the Mandelbrot set. A menu in the terminal zooms the view, shifts\n"
              "it, sets the precision and draws it as a 256-colour picture; a key stops the\n"
              "picture. It takes its answers from the keyboard (from a pipe or a file, every\n"
              "byte is a key) and no arguments.\n");
}

}  // namespace

const plat::Usage plat::program_usage{"orbex", write_help, true};
