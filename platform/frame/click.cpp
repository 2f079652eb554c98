#include "platform/frame/click.h"

namespace plat {

namespace {

// The picture is 600 points square; the view's window is sz wide.
constexpr int side = 600;

// A corner moved by `pixels` of the current size: menu key, unit 3, the
// number. A shift by nothing is left out; it would change nothing.
void shift(std::string &keys, char command, int pixels) {
  if (pixels == 0) return;
  keys += command;
  keys += '3';
  keys += std::to_string(pixels);
  keys += '\n';
}

}  // namespace

std::string click_keys(int x, int y, ClickZoom zoom, bool graphics_open) {
  if (x < 0 || x > side || y < 0 || y >= side) return {};
  int i = x - 1, j = y - 1;  // the point plotted there
  // The corner stays where zooming leaves it; so the shift puts it half the
  // new window up and left of the point: a quarter of the old window when
  // zooming in, a whole one when zooming out. The vertical shift adds to
  // the corner's imaginary part, which grows upward.
  int half_new = zoom == ClickZoom::in ? side / 4 : side;
  std::string keys;
  if (graphics_open) keys += "  ";
  shift(keys, '3', i - half_new);
  shift(keys, '4', half_new - j);
  keys += zoom == ClickZoom::in ? "22\n" : "12\n";
  keys += '6';
  return keys;
}

}  // namespace plat
