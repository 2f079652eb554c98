// The line editor: one key in, the line and its echo changed.
//
// Pure: the line and the echo belong to the caller, who decides when the
// echo is written and how the next key is waited for.
//
// Backspace rubs out a character (all the bytes of one in UTF-8: it took one
// cell), Ctrl-U the whole line, Tab is a space, Enter or Ctrl-J ends the
// line, Ctrl-D on an empty line ends the input; other control codes and the
// cursor and function keys do nothing. The echo holds only the characters
// typed, the rub-out sequence and a line end (see emitted.h).
#pragma once

#include <cstdint>
#include <string>

namespace plat::con::editor {

enum class Step {
  more,        // the line goes on
  line_ended,  // the line is whole, its line end added
  input_ends,  // Ctrl-D on an empty line: no more input
};

Step type(std::string &line, uint8_t code, bool extended, std::string &echo);

}  // namespace plat::con::editor
