// The picture every screen shows: one byte a pixel, 800 x 600, and the
// 256-entry palette those bytes index. Screens only display it.
#pragma once

#include <array>
#include <cstdint>

namespace plat {

constexpr int screen_width = 800;
constexpr int screen_height = 600;

struct Rgb {
  uint8_t r, g, b;
  friend bool operator==(const Rgb &, const Rgb &) = default;
};

using Palette = std::array<Rgb, 256>;

struct Frame {
  uint8_t pixels[screen_height][screen_width];  // [row][column]
  Palette palette;
};

// The kernel's frame: what graphics shows now, or showed last.
const Frame &current_frame();
// True between a successful initgraph and closegraph.
bool graphics_open();

}  // namespace plat
