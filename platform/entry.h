// What a program gives the program entry, which answers a lone --help or
// --version for it before main runs and before the console takes the
// terminal. A program that defines no usage answers neither: its arguments
// are ignored like any others.
#pragma once

#include <cstdio>

namespace plat {

struct Usage {
  // The program's name, in the usage line and the version.
  const char *name;
  // Writes what follows the usage line.
  void (*write_help)(std::FILE *out);
};

// Weak, so that programs without one (the tests' small programs) link.
extern const Usage program_usage __attribute__((weak));

}  // namespace plat
