// What a key pressed in the window means to the program: the same codes a
// PC keyboard, and the terminal, would give. Pure, so it can be checked as a
// table without a window.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace plat::window_keys {

struct Key {
  enum class Kind : uint8_t {
    none,          // nothing for the program (a modifier, a key that types text)
    code,          // one code
    extended,      // 0, then `value` as the scan code
    interrupt,     // Ctrl+C: as at the terminal, the program is interrupted
    print_screen,  // saved by the window itself, never seen by the program
  };
  Kind kind = Kind::none;
  uint8_t value = 0;
  friend bool operator==(const Key &, const Key &) = default;
};

// A key press, from its SDL key code and the modifier state. Keys that type
// a character give none here: their text arrives separately (from_text), so
// that the keyboard layout and dead keys are honoured.
Key from_keydown(int32_t sdl_keycode, uint16_t sdl_mod);

// Text typed, as UTF-8: one code per byte, as a UTF-8 terminal delivers it.
// Control characters are left to from_keydown.
std::vector<uint8_t> from_text(std::string_view utf8);

}  // namespace plat::window_keys
