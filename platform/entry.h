// What a program gives the program entry and the console. The entry answers
// a lone --help or --version for it before main runs and before the console
// takes the terminal; the console asks it whether a click zooms. A program
// that defines no usage answers neither flag (its arguments are ignored like
// any others), and a click on its picture does nothing.
#pragma once

#include <cstdio>

namespace plat {

struct Usage {
  // The program's name, in the usage line and the version.
  const char *name;
  // Writes what follows the usage line.
  void (*write_help)(std::FILE *out);
  // A click on the picture types the keys that zoom there: only a program
  // whose menu those keys are (the explorer's) takes them; for any other
  // they would be keys with another meaning.
  bool zooms_on_click = false;
};

// Weak, so that programs without one (the tests' small programs) link.
extern const Usage program_usage __attribute__((weak));

}  // namespace plat
