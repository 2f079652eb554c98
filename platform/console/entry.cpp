// Opens the console on the process's own descriptors before main runs, so
// that the terminal is raw from the first moment (keys typed ahead are not
// echoed by it) and stdin/stdout behave as the programs expect.
#include <unistd.h>

#include "platform/console/core.h"

namespace {

struct Entry {
  Entry() {
    plat::con::open(STDIN_FILENO, STDOUT_FILENO);
    plat::con::install_stdio();
  }
};

const Entry entry;

}  // namespace
