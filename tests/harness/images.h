// Reading back the pictures a terminal screen sent: kitty images, iTerm2
// inline files and sixels, decoded from the recorded terminal stream the way
// a terminal would decode them.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

struct SentImage {
  std::map<std::string, std::string> keys;  // kitty's control keys, iTerm2's file keys
  size_t bytes = 0;                         // the sequences' length in the stream
  int width = 0, height = 0;
  // Kitty: 0xRRGGBB per pixel. Sixels and iTerm2: palette index per pixel
  // (-1 where a sixel image sets none), with the palette beside it.
  std::vector<int> pixels;
  std::vector<std::array<int, 3>> palette;  // sixels: percent; iTerm2: 0 to 255
  bool ok = false;
  int at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

std::string base64_decode(std::string_view text);

// Every image of each kind in the stream, in order.
std::vector<SentImage> kitty_images(const std::string &stream);
std::vector<SentImage> iterm2_images(const std::string &stream);
std::vector<SentImage> sixel_images(const std::string &stream);

}  // namespace harness
