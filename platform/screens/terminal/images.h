// The frame as the image sequences terminals take: kitty's graphics
// protocol, iTerm2's inline files and sixels. Pure functions of the frame,
// so that what is sent can be decoded and checked.
#pragma once

#include <string>
#include <string_view>

#include "platform/frame/frame.h"

namespace plat::images {

// The whole frame in kitty's form: 24-bit RGB, zlib-compressed, sent in
// chunks, scaled by the terminal into `cols` x `rows` cells. It asks for no
// reply and leaves the cursor where it was.
std::string kitty(const Frame &frame, int cols, int rows);

// The whole frame as an indexed PNG in an iTerm2 inline file, scaled by the
// terminal into `cols` x `rows` cells.
std::string iterm2(const Frame &frame, int cols, int rows);

// The frame resampled (nearest pixel) to `width` x `height` and sent as
// sixels with the frame's palette as colour registers, only the colours used.
std::string sixel(const Frame &frame, int width, int height);

// Standard base64, with padding.
std::string base64(std::string_view bytes);

}  // namespace plat::images
