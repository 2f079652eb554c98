// The program entry: opens the console on the process's own descriptors
// before main runs, so that the terminal is raw from the first moment (keys
// typed ahead are not echoed by it) and stdin/stdout behave as the programs
// expect. Before that, a lone --help or --version is answered here, since the
// programs themselves take no arguments; anything else on the command line
// is ignored, as it always was. The texts are the program's own
// (platform/entry.h); only the answering is here.
#include "platform/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console/core.h"

#ifndef PLAT_VERSION
#define PLAT_VERSION "unknown"
#endif

namespace {

// A web page gives the program no arguments.
#if !defined(__EMSCRIPTEN__)
// Runs before the console opens, so that answering leaves the terminal
// alone. glibc hands constructors the program's arguments.
__attribute__((constructor(102))) void answer_flags(int argc, char **argv, char **) {
  const plat::Usage *p = &plat::program_usage;
  if (p == nullptr || argc != 2 || argv == nullptr || argv[1] == nullptr) return;
  const bool help = std::strcmp(argv[1], "--help") == 0;
  const bool version = std::strcmp(argv[1], "--version") == 0;
  if (!help && !version) return;
  if (version)
    std::printf("%s %s\n", p->name, PLAT_VERSION);
  else {
    std::printf("Usage: %s [--help | --version]\n\n", p->name);
    p->write_help(stdout);
  }
  // Output nobody could take is a failure, as for any tool.
  std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
}
#endif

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
