// The window's keys give the codes a PC keyboard, and the terminal, give.
#include <gtest/gtest.h>

#if __has_include(<SDL.h>)
#include <SDL.h>

#include "platform/screens/window/keys.h"

namespace {

using plat::window_keys::from_keydown;
using plat::window_keys::from_text;
using plat::window_keys::Key;
using Kind = Key::Kind;

// One row of the key table: sym and mod go to from_keydown, and want is the Key it must return.
// The name only labels a failure.
struct KeyCase {
  const char *name;
  SDL_Keycode sym;
  uint16_t mod;
  Key want;
};

// The kind matters as much as the byte: code(72) would be the letter H, while ext(72) is the Up
// arrow.
constexpr Key code(uint8_t c) { return {Kind::code, c}; }
constexpr Key ext(uint8_t s) { return {Kind::extended, s}; }
// A value-initialised Key, expected where the press itself yields nothing: a lone Shift, or a key
// whose character is left to from_text.
constexpr Key none{};

// Ctrl with a letter gives its place in the alphabet, so A is 1 and Z is 26, and [ follows as 27.
// Ctrl+C keeps its 3 but has a kind of its own.
const KeyCase key_cases[] = {
    {"Enter", SDLK_RETURN, KMOD_NONE, code(13)},
    {"keypad Enter", SDLK_KP_ENTER, KMOD_NUM, code(13)},
    {"Backspace", SDLK_BACKSPACE, KMOD_NONE, code(8)},
    {"Escape", SDLK_ESCAPE, KMOD_NONE, code(27)},
    {"Tab", SDLK_TAB, KMOD_NONE, code(9)},
    {"Up", SDLK_UP, KMOD_NONE, ext(72)},
    {"Down", SDLK_DOWN, KMOD_NONE, ext(80)},
    {"Left", SDLK_LEFT, KMOD_NONE, ext(75)},
    {"Right", SDLK_RIGHT, KMOD_NONE, ext(77)},
    {"Home", SDLK_HOME, KMOD_NONE, ext(71)},
    {"End", SDLK_END, KMOD_NONE, ext(79)},
    {"Page Up", SDLK_PAGEUP, KMOD_NONE, ext(73)},
    {"Page Down", SDLK_PAGEDOWN, KMOD_NONE, ext(81)},
    {"Insert", SDLK_INSERT, KMOD_NONE, ext(82)},
    {"Delete", SDLK_DELETE, KMOD_NONE, ext(83)},
    {"F1", SDLK_F1, KMOD_NONE, ext(59)},
    {"F5", SDLK_F5, KMOD_NONE, ext(63)},
    {"F10", SDLK_F10, KMOD_NONE, ext(68)},
    {"F11", SDLK_F11, KMOD_NONE, ext(133)},
    {"F12", SDLK_F12, KMOD_NONE, ext(134)},
    {"Shift+Up keeps the cursor code", SDLK_UP, KMOD_LSHIFT, ext(72)},
    {"keypad 8 without Num Lock is Up", SDLK_KP_8, KMOD_NONE, ext(72)},
    {"keypad . without Num Lock is Delete", SDLK_KP_PERIOD, KMOD_NONE, ext(83)},
    {"keypad 8 with Num Lock types text", SDLK_KP_8, KMOD_NUM, none},
    {"Ctrl+A", SDLK_a, KMOD_LCTRL, code(1)},
    {"Ctrl+Z", SDLK_z, KMOD_RCTRL, code(26)},
    {"Ctrl+[ is Esc", SDLK_LEFTBRACKET, KMOD_LCTRL, code(27)},
    {"Ctrl+C interrupts", SDLK_c, KMOD_LCTRL, {Kind::interrupt, 3}},
    {"AltGr (Ctrl+Alt) with a letter types text", SDLK_q, KMOD_LCTRL | KMOD_RALT, none},
    {"a letter types text", SDLK_a, KMOD_NONE, none},
    {"Shift alone", SDLK_LSHIFT, KMOD_LSHIFT, none},
    {"PrintScreen is the window's own", SDLK_PRINTSCREEN, KMOD_NONE, {Kind::print_screen, 0}},
};

TEST(WindowKeys, KeyPressesGiveTheirPcCodes) {
  for (const auto &c : key_cases) {
    Key got = from_keydown(c.sym, c.mod);
    // Cast to int so that a failure prints the kinds as plain numbers.
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(c.want.kind)) << c.name;
    EXPECT_EQ(got.value, c.want.value) << c.name;
  }
}

TEST(WindowKeys, TextGivesOneCodePerByteAndDropsControlCharacters) {
  struct TextCase {
    const char *text;
    std::vector<uint8_t> want;
  };
  // The literal before "b" is split because a hex escape takes every hex digit after it: \x7fb
  // would be read as one oversized character.
  const TextCase cases[] = {
      {"6", {'6'}},
      {" ", {' '}},
      {"~", {'~'}},
      {"\xc3\xa9", {0xC3, 0xA9}},  // é as a UTF-8 terminal sends it
      {"a\x01\x7f" "b", {'a', 'b'}},
      {"", {}},
  };
  // Comparing whole vectors checks order and length too, so a control byte replaced instead of
  // dropped would fail.
  for (const auto &c : cases) EXPECT_EQ(from_text(c.text), c.want) << c.text;
}

}  // namespace

#else
TEST(WindowKeys, NeedsSdl) { GTEST_SKIP() << "this build has no SDL2, so no window"; }
#endif
