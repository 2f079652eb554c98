// What filigran's --help says of it; the program entry answers the flag.
#include "help/help.h"
#include "platform/entry.h"

namespace {

void write_help(std::FILE *out) {
  help::write(out,
              "filigran draws one filled Julia set. It asks for the constant c = m + ni, the\n"
              "number of repeats and whether to skip the outer \"shell\", draws the picture and\n"
              "ends at the next key. It takes its answers from the keyboard (from a pipe or a\n"
              "file, numbers as lines) and no arguments.\n");
}

}  // namespace

const plat::Usage plat::program_usage{"filigran", write_help};
