// The terminal's colours from its environment.
#include "platform/screens/terminal/colours.h"

#include <array>

namespace plat {
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool starts_with(std::string_view s, std::string_view head) {
  return s.substr(0, head.size()) == head;
}

// Terminals whose TERM names them and that have always had 24-bit colour.
constexpr std::array<std::string_view, 6> direct_terms{
    "xterm-kitty", "alacritty", "foot", "foot-extra", "wezterm", "contour",
};
constexpr std::array<std::string_view, 2> direct_programs{"iTerm.app", "WezTerm"};

}  // namespace

ColourForm colour_form(const TerminalEnv &env) {
  const bool says_direct = env.colorterm == "truecolor" || env.colorterm == "24bit";
  // Inside screen or tmux whose TERM names no more than their own basic
  // entry, COLORTERM is the outer terminal's: it has more than 16 colours,
  // but the multiplexer passes 24-bit codes on only where it was set up to,
  // which its TERM would say. 256-colour codes it always passes on.
  const bool multiplexer = starts_with(env.term, "screen") || starts_with(env.term, "tmux");
  if (multiplexer && says_direct && env.term.find("256") == std::string_view::npos &&
      !ends_with(env.term, "-direct"))
    return ColourForm::indexed_256;
  if (says_direct) return ColourForm::direct;
  for (auto t : direct_terms)
    if (env.term == t) return ColourForm::direct;
  for (auto p : direct_programs)
    if (env.term_program == p) return ColourForm::direct;
  // The terminfo convention: "-direct" entries use 24-bit codes.
  if (ends_with(env.term, "-direct")) return ColourForm::direct;
  if (env.term.find("256") != std::string_view::npos) return ColourForm::indexed_256;
  return ColourForm::indexed_16;
}

}  // namespace plat
