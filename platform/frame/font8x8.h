// The kernel's text font, one 8 x 8 cell per character code: drawn by
// outtextxy into the frame and by the text screen into the window.
#pragma once

#include <array>
#include <cstdint>

namespace plat {

// Eight rows from the top, one byte each; the high bit is the leftmost
// column. Printable ASCII (32 to 126) has glyphs; every other code is a
// blank cell.
using Glyph = std::array<uint8_t, 8>;

const Glyph &glyph(unsigned char code);

}  // namespace plat
