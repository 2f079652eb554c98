// The texts drawn into the frame as one line of real text, for a picture
// too coarse to show the 8 x 8 font. Pure.
#pragma once

#include <string>

#include "platform/frame/frame.h"

namespace plat {

// The frame's texts top to bottom, left to right, each trimmed and joined by
// one space, cut to `width` characters: orbex's closing prompt, drawn in two
// pieces, reads "Press any key to continue...". Empty when there are none.
std::string caption(const Frame &frame, int width);

}  // namespace plat
