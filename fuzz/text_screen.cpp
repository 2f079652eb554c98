// The desktop's text screen: whatever the console writes (the programs'
// text, the echo of keys typed into the window, UTF-8 among them) leaves
// cells that the font can draw and a cursor on the screen; the same bytes
// show the same however they are cut into writes; and the console's clear
// screen always clears, whatever came before it.
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/checks.h"
#include "platform/frame/text_screen.h"

namespace fuzz {
namespace {

using plat::TextScreen;

std::string state_of(const TextScreen &t) {
  std::string s;
  for (int r = 0; r < TextScreen::rows; ++r)
    for (int c = 0; c < TextScreen::columns; ++c) s += t.at(r, c);
  return s + std::to_string(t.cursor_row()) + "," + std::to_string(t.cursor_column());
}

}  // namespace

std::string check_text_screen(Bytes input) {
  const std::string_view bytes(reinterpret_cast<const char *>(input.data()), input.size());
  auto whole = std::make_unique<TextScreen>();
  whole->write(bytes);
  for (int r = 0; r < TextScreen::rows; ++r)
    for (int c = 0; c < TextScreen::columns; ++c) {
      const char ch = whole->at(r, c);
      if (ch < 0x20 || ch > 0x7e) return "a cell the font cannot draw";
    }
  if (whole->cursor_row() < 0 || whole->cursor_row() >= TextScreen::rows ||
      whole->cursor_column() < 0 || whole->cursor_column() >= TextScreen::columns)
    return "the cursor off the screen";

  auto bytewise = std::make_unique<TextScreen>();
  for (char c : bytes) bytewise->write(std::string_view(&c, 1));
  if (state_of(*bytewise) != state_of(*whole)) return "a byte a write shows otherwise";
  // Cut where the first byte says.
  if (!bytes.empty()) {
    const size_t cut = static_cast<unsigned char>(bytes[0]) % bytes.size();
    auto halves = std::make_unique<TextScreen>();
    halves->write(bytes.substr(0, cut));
    halves->write(bytes.substr(cut));
    if (state_of(*halves) != state_of(*whole)) return "two writes show otherwise";
  }

  whole->write("\x1b[H\x1b[2J");
  auto blank = std::make_unique<TextScreen>();
  if (state_of(*whole) != state_of(*blank)) return "clrscr left something";
  return "";
}

}  // namespace fuzz
