// Opens the console on the process's own descriptors before main runs, so
// that the terminal is raw from the first moment (keys typed ahead are not
// echoed by it) and stdin/stdout behave as the programs expect.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console/core.h"

namespace {

// Standard input, output or error closed by whoever started us: each is
// opened on /dev/null before anything of ours takes the number, or the
// console would read its own signal pipe as keys, or its output as input.
// Runs ahead of every ordinary constructor of the program.
__attribute__((constructor(101))) void standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as those below it are open.
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got < 0) {
      // No /dev/null (a bare chroot): an empty pipe serves as well, read
      // as the end of input, written as a reader that went away.
      int p[2];
      if (pipe(p) != 0) continue;
      ::close(fd == 0 ? p[1] : p[0]);
      got = fd == 0 ? p[0] : p[1];
    }
    if (got != fd) {
      dup2(got, fd);
      ::close(got);
    }
  }
}

struct Entry {
  Entry() {
    plat::con::open(STDIN_FILENO, STDOUT_FILENO);
    plat::con::install_stdio();
  }
};

const Entry entry;

}  // namespace
