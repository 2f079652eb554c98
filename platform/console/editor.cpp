#include "platform/console/editor.h"

#include "platform/console/emitted.h"

namespace plat::con::editor {
namespace {

bool is_continuation(unsigned char b) {
  return (b & 0xc0) == 0x80;
}

}  // namespace

Step type(std::string &line, uint8_t code, bool extended, std::string &echo) {
  if (extended) return Step::more;  // cursor and function keys do not edit
  if (code == 13 || code == 10) {
    echo += emitted::line_end;
    line.push_back('\n');
    return Step::line_ended;
  }
  if (code == 8) {
    if (line.empty()) return Step::more;
    // A character of several bytes goes at once: it took one cell.
    while (line.size() > 1 && is_continuation(static_cast<unsigned char>(line.back())))
      line.pop_back();
    line.pop_back();
    echo += emitted::rub_out;
    return Step::more;
  }
  if (code == 21) {  // Ctrl-U: the whole line
    for (size_t cells = 0; cells < line.size(); ++cells)
      if (!is_continuation(static_cast<unsigned char>(line[cells]))) echo += emitted::rub_out;
    line.clear();
    return Step::more;
  }
  if (code == 4 && line.empty()) return Step::input_ends;  // Ctrl-D: no more input
  if (code == 9) code = ' ';  // one cell, so that Backspace stays in step
  if (code < 32 || code == 127) return Step::more;
  line.push_back(static_cast<char>(code));
  echo.push_back(static_cast<char>(code));
  return Step::more;
}

}  // namespace plat::con::editor
