// The kernel's state as the fuzz targets and the tests look at it: the frame
// graphics draws into, and whether graphics is open.
#pragma once

#include "platform/frame/frame.h"

namespace plat {

// The kernel's frame: what graphics shows now, or showed last.
const Frame &current_frame();
// True between a successful initgraph and closegraph.
bool graphics_open();

}  // namespace plat
