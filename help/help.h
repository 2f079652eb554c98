// The part of --help that both programs share: where the driver file must be,
// and the environment variables they read. The variables are one table,
// which --help is written from and which the README and the manual pages are
// checked against, so that no list of them can leave one out.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace help {

struct Variable {
  std::string name;
  // What it takes: words between "|" ("whole|fit"), or one word in capitals
  // that stands for what to put ("PATH"). Empty where the variable belongs
  // to someone else (a display server's, a terminal's) and is only read.
  std::string values;
  // Its line in --help; empty where --help does not list it.
  std::string effect;
};

// Every variable the programs read, in the order --help, the README and the
// manual pages give them.
const std::vector<Variable> &environment();

// The kernels FRACTALS_KERNEL names, "|" between them, in the engine's
// order: the one list of them that --help and the documents' check take.
std::string kernel_names();

// The program's --help after its usage line: what it does (`what`, ending
// in a newline), then the driver file and the environment.
void write(std::FILE *out, const char *what);

}  // namespace help
