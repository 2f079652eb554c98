// The window's icon: orbex's default view, made at build time (drivers/mkicon)
// so that neither the build nor the program needs anything but the data.
#pragma once

namespace plat::window_icon {

constexpr int size = 64;  // pixels across and down

// The point of the 600 x 600 drawing square that row or column `i` of an
// icon `across` pixels wide shows: the one under the icon pixel's centre.
constexpr int sample(int i, int across = size) {
  return (2 * i + 1) * 600 / (2 * across);
}

// size x size pixels, row by row, 4 bytes each: R, G, B, A.
extern const unsigned char rgba[size * size * 4];

}  // namespace plat::window_icon
