// SVGA_SNAPSHOT: the picture as it stood at closegraph, kept as a PNG.
#pragma once

#include <string>
#include <string_view>

#include "platform/frame/frame.h"

namespace plat {

// `pattern` with every "%d" replaced by `number`. Nothing else in it is
// interpreted: it is a file name, not a format.
std::string snapshot_path(std::string_view pattern, int number);

// With SVGA_SNAPSHOT set and not empty, writes `frame` as picture `number`
// of the run. A failure is one line on standard error and changes nothing
// else.
void take_snapshot(const Frame &frame, int number);

}  // namespace plat
