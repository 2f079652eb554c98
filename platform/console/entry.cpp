// The program entry: opens the console on the process's own descriptors
// before main runs, so that the terminal is raw from the first moment (keys
// typed ahead are not echoed by it) and stdin/stdout behave as the programs
// expect. Before that, a lone --help or --version is answered here, since the
// programs themselves take no arguments; anything else on the command line
// is ignored, as it always was.
//
// Compiled into each program with PLAT_PROGRAM, the name of its build target,
// so that the text is the program's own however its file is named.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console/core.h"

#ifndef PLAT_PROGRAM
#define PLAT_PROGRAM ""
#endif
#ifndef PLAT_VERSION
#define PLAT_VERSION "unknown"
#endif

namespace {

// A web page gives the program no arguments.
#if !defined(__EMSCRIPTEN__)
// What the environment changes, the same for both programs.
constexpr char environment_text[] =
    "Environment:\n"
    "  SVGA_DISPLAY=window|terminal|none|desktop\n"
    "        where the picture is shown (default: the best there is); desktop: one\n"
    "        window for the text and the pictures (the default without a terminal)\n"
    "  SVGA_TERMINAL=kitty|iterm2|sixel|blocks\n"
    "        the picture's form in a terminal (default: what the terminal says)\n"
    "  SVGA_SCALE=whole|fit\n"
    "        a window's picture at whole-number scales (default), or as large as fits\n"
    "  SVGA_KEYS=after\n"
    "        bytes from a pipe or a file wait until the picture is whole\n"
    "  SVGA_SCREENSHOTS=DIR\n"
    "        where PrintScreen in the window saves (default: the current folder)\n"
    "  SVGA_SNAPSHOT=PATH\n"
    "        every picture saved as a PNG at its end; %d in PATH is its number\n"
    "  FRACTALS_THREADS=N\n"
    "        at most N threads compute a picture\n"
    "  FRACTALS_KERNEL=avx512|vector|x87|portable|lanes\n"
    "        the kernel that computes (default: chosen on each picture's own work)\n";

constexpr char driver_text[] =
    "The driver file Svga256.BGI must be in the current folder: it is looked for\n"
    "nowhere else. Without it the first picture ends the program with status 255.\n";

struct Program {
  const char *name;
  const char *what;
};

constexpr Program programs[] = {
    {"orbex",
     "orbex explores the Mandelbrot set. A menu in the terminal zooms the view, shifts\n"
     "it, sets the precision and draws it as a 256-colour picture; a key stops the\n"
     "picture. It takes its answers from the keyboard (from a pipe or a file, every\n"
     "byte is a key) and no arguments.\n"},
    {"filigran",
     "filigran draws one filled Julia set. It asks for the constant c = m + ni, the\n"
     "number of repeats and whether to skip the outer \"shell\", draws the picture and\n"
     "ends at the next key. It takes its answers from the keyboard (from a pipe or a\n"
     "file, numbers as lines) and no arguments.\n"},
};

const Program *this_program() {
  for (const Program &p : programs)
    if (std::strcmp(p.name, PLAT_PROGRAM) == 0) return &p;
  return nullptr;
}

// Runs before the console opens, so that answering leaves the terminal
// alone. glibc hands constructors the program's arguments.
__attribute__((constructor(102))) void answer_flags(int argc, char **argv, char **) {
  const Program *p = this_program();
  if (p == nullptr || argc != 2 || argv == nullptr || argv[1] == nullptr) return;
  const bool help = std::strcmp(argv[1], "--help") == 0;
  const bool version = std::strcmp(argv[1], "--version") == 0;
  if (!help && !version) return;
  if (version)
    std::printf("%s %s\n", p->name, PLAT_VERSION);
  else
    std::printf("Usage: %s [--help | --version]\n\n%s\n%s\n%s", p->name, p->what, driver_text,
                environment_text);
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
