// The picture every screen shows: one byte a pixel, 800 x 600, and the
// 256-entry palette those bytes index; beside it, the texts drawn into it,
// for screens too coarse to show an 8 x 8 font legibly. Screens only display it.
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

// A text as outtextxy drew it: the part on the screen, with blanks for the
// codes the font has no glyph for. No padding bytes, so frames compare and
// copy as plain memory.
struct FrameText {
  static constexpr int capacity = screen_width / 8 + 2;  // cells that can show, whole or cut
  int16_t x, y;  // the first shown cell's top-left corner
  uint16_t length;
  char text[capacity];
};
static_assert(sizeof(FrameText) == 6 + FrameText::capacity);

struct Frame {
  // The newest texts since the screen was last cleared, in the order drawn;
  // a text drawn where one starts already takes its place.
  static constexpr int max_texts = 16;

  uint8_t pixels[screen_height][screen_width];  // [row][column]
  Palette palette;
  FrameText texts[max_texts];
  uint16_t text_count;
};
static_assert(sizeof(Frame) == sizeof(Frame::pixels) + sizeof(Palette) +
                                   sizeof(Frame::texts) + sizeof(uint16_t));

}  // namespace plat
