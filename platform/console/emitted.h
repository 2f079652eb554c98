// Everything the console writes of its own, in one list: a screen that draws
// the text itself (rather than a terminal) interprets exactly these, besides
// the programs' text.
//
//   ESC [ H    cursor to the top-left corner (clrscr)
//   ESC [ 2 J  erase the whole screen (clrscr)
//   ESC [ c    what are your attributes? (for a screen that asks; the
//              answer, ESC [ ? ... c, is taken out of the keys)
//   BS SP BS   the line editor rubs out the character before the cursor
//   LF         the line editor ends a line
//   the characters typed, as the line editor and getche show them
#pragma once

#include <string_view>

namespace plat::con::emitted {

inline constexpr std::string_view clear_screen = "\x1b[H\x1b[2J";  // home, then erase all
inline constexpr std::string_view ask_attributes = "\x1b[c";
inline constexpr std::string_view rub_out = "\b \b";
inline constexpr std::string_view line_end = "\n";

}  // namespace plat::con::emitted
