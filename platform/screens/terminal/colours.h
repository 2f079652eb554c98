// Which colour codes a terminal takes, from what its environment says of
// it. Pure, so that each pair of variables can be checked in a table.
#pragma once

#include <string_view>

namespace plat {

enum class ColourForm {
  direct,       // 24-bit colour codes
  indexed_256,  // the 256-colour palette
  indexed_16,   // the 16 basic colours
};

struct TerminalEnv {
  std::string_view term;          // TERM
  std::string_view colorterm;     // COLORTERM
  std::string_view term_program;  // TERM_PROGRAM
};

// True colour only where the terminal says so (COLORTERM=truecolor or
// 24bit) or is known to have it; 256 colours where TERM says 256, or where
// TERM is screen's or tmux's plain entry and COLORTERM says true colour;
// else 16.
ColourForm colour_form(const TerminalEnv &env);

}  // namespace plat
