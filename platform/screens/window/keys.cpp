// Key codes for the window, after the PC keyboard's: plain keys give their
// character, the rest 0 and the key's scan code.
#include "platform/screens/window/keys.h"

#include <SDL.h>

#include <array>
#include <utility>

namespace plat::window_keys {
namespace {

constexpr Key code(uint8_t c) { return {Key::Kind::code, c}; }
constexpr Key ext(uint8_t s) { return {Key::Kind::extended, s}; }

// PC scan codes of the keys that have no character.
constexpr uint8_t scan_home = 0x47, scan_up = 0x48, scan_page_up = 0x49, scan_left = 0x4B,
                  scan_right = 0x4D, scan_end = 0x4F, scan_down = 0x50, scan_page_down = 0x51,
                  scan_insert = 0x52, scan_delete = 0x53, scan_f1 = 0x3B, scan_f11 = 0x85,
                  scan_f12 = 0x86;

constexpr std::array<std::pair<SDL_Keycode, Key>, 26> fixed_keys{{
    {SDLK_RETURN, code(13)},
    {SDLK_RETURN2, code(13)},
    {SDLK_KP_ENTER, code(13)},
    {SDLK_BACKSPACE, code(8)},
    {SDLK_TAB, code(9)},
    {SDLK_ESCAPE, code(27)},
    {SDLK_UP, ext(scan_up)},
    {SDLK_DOWN, ext(scan_down)},
    {SDLK_LEFT, ext(scan_left)},
    {SDLK_RIGHT, ext(scan_right)},
    {SDLK_HOME, ext(scan_home)},
    {SDLK_END, ext(scan_end)},
    {SDLK_PAGEUP, ext(scan_page_up)},
    {SDLK_PAGEDOWN, ext(scan_page_down)},
    {SDLK_INSERT, ext(scan_insert)},
    {SDLK_DELETE, ext(scan_delete)},
    {SDLK_F1, ext(scan_f1)},
    {SDLK_F2, ext(scan_f1 + 1)},
    {SDLK_F3, ext(scan_f1 + 2)},
    {SDLK_F4, ext(scan_f1 + 3)},
    {SDLK_F5, ext(scan_f1 + 4)},
    {SDLK_F6, ext(scan_f1 + 5)},
    {SDLK_F7, ext(scan_f1 + 6)},
    {SDLK_F8, ext(scan_f1 + 7)},
    {SDLK_F9, ext(scan_f1 + 8)},
    {SDLK_F10, ext(scan_f1 + 9)},
}};

// The keypad with Num Lock off is the cursor block, as on the PC; with it on
// the digits arrive as text.
constexpr std::array<std::pair<SDL_Keycode, Key>, 10> keypad_keys{{
    {SDLK_KP_8, ext(scan_up)},
    {SDLK_KP_2, ext(scan_down)},
    {SDLK_KP_4, ext(scan_left)},
    {SDLK_KP_6, ext(scan_right)},
    {SDLK_KP_7, ext(scan_home)},
    {SDLK_KP_1, ext(scan_end)},
    {SDLK_KP_9, ext(scan_page_up)},
    {SDLK_KP_3, ext(scan_page_down)},
    {SDLK_KP_0, ext(scan_insert)},
    {SDLK_KP_PERIOD, ext(scan_delete)},
}};

}  // namespace

Key from_keydown(int32_t sym, uint16_t mod) {
  if (sym == SDLK_PRINTSCREEN) return {Key::Kind::print_screen, 0};
  if (sym == SDLK_F11) return ext(scan_f11);
  if (sym == SDLK_F12) return ext(scan_f12);
  for (const auto &[k, key] : fixed_keys)
    if (k == sym) return key;
  if ((mod & KMOD_NUM) == 0)
    for (const auto &[k, key] : keypad_keys)
      if (k == sym) return key;
  // Ctrl with a letter types no text: it is the letter's control code. Alt
  // and AltGr are left alone, since with them the key may type a character.
  if ((mod & KMOD_CTRL) != 0 && (mod & (KMOD_ALT | KMOD_MODE)) == 0) {
    if (sym == SDLK_c) return {Key::Kind::interrupt, 3};
    if (sym >= SDLK_a && sym <= SDLK_z) return code(static_cast<uint8_t>(sym - SDLK_a + 1));
    if (sym == SDLK_LEFTBRACKET) return code(27);
    if (sym == SDLK_BACKSLASH) return code(28);
    if (sym == SDLK_RIGHTBRACKET) return code(29);
  }
  return {};
}

std::vector<uint8_t> from_text(std::string_view utf8) {
  std::vector<uint8_t> codes;
  for (char c : utf8) {
    auto b = static_cast<uint8_t>(c);
    if (b >= 0x20 && b != 0x7F) codes.push_back(b);
  }
  return codes;
}

}  // namespace plat::window_keys
