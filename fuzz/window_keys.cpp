// The window's keys: each key reaches the program once, as the code the
// terminal gives for it, and text typed arrives byte for byte.
#include <SDL.h>

#include <string_view>

#include "fuzz/checks.h"
#include "platform/console/keys.h"
#include "platform/screens/window/keys.h"

namespace fuzz {
namespace {

using plat::window_keys::Key;

std::string check_key(int32_t sym, uint16_t mod) {
  const Key k = plat::window_keys::from_keydown(sym, mod);
  const bool ctrl = (mod & KMOD_CTRL) != 0 && (mod & (KMOD_ALT | KMOD_MODE)) == 0;
  switch (k.kind) {
    case Key::Kind::none:
      return "";
    case Key::Kind::print_screen:
      return sym == SDLK_PRINTSCREEN ? "" : "a key other than PrintScreen saves the screen";
    case Key::Kind::interrupt:
      return ctrl && sym == SDLK_c ? "" : "a key other than Ctrl+C interrupts";
    case Key::Kind::extended:
      if (!extended_key_scan(k.value))
        return "scan code " + std::to_string(k.value) + " the terminal never gives";
      // Held with a modifier, a cursor or function key is the plain key.
      if (!(plat::window_keys::from_keydown(sym, mod & KMOD_NUM) == k))
        return "a modifier changed a cursor key";
      return "";
    case Key::Kind::code:
      // 0 would begin an extended key; a printable code would come again as text.
      if (k.value == 0) return "code 0 alone";
      if (k.value >= 0x20 && k.value != 0x7f)
        return "a printable code from a key press, which its text gives too";
      if (sym >= 0x20 && sym < 0x7f && !ctrl) return "a key that types text gives a code as well";
      if (ctrl && sym >= SDLK_a && sym <= SDLK_z && k.value != sym - SDLK_a + 1)
        return "Ctrl+letter is not the letter's control code";
      return "";
  }
  return "an unknown kind of key";
}

std::string check_text(std::string_view text) {
  const std::vector<uint8_t> codes = plat::window_keys::from_text(text);
  size_t next = 0;
  for (char c : text) {
    auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b == 0x7f) continue;  // control characters come as key presses
    if (next == codes.size() || codes[next] != b) return "text lost or changed a byte";
    ++next;
  }
  if (next != codes.size()) return "text gave bytes that were not typed";
  return "";
}

}  // namespace

std::string check_window_keys(Bytes input) {
  auto byte = [&](size_t i) -> uint32_t { return i < input.size() ? input[i] : 0; };
  const auto sym = static_cast<int32_t>(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
  const auto mod = static_cast<uint16_t>(byte(4) | byte(5) << 8);
  if (std::string why = check_key(sym, mod); !why.empty()) return why;
  std::string_view text;
  if (input.size() > 6) text = {reinterpret_cast<const char *>(input.data()) + 6, input.size() - 6};
  return check_text(text);
}

}  // namespace fuzz
