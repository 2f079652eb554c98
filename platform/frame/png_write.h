// Writing a frame as an 800 x 600 8-bit indexed PNG with its 256-entry
// palette: the snapshot at closegraph and the window's PrintScreen.
#pragma once

#include <cstdio>
#include <string>

#include "platform/frame/frame.h"

namespace plat {

// Writes `frame` to `path`. The picture goes to a temporary file beside it,
// which is renamed over `path` only when complete, so no half-written file
// ever stands under that name. False, with the reason (a system error text or
// the PNG library's message) in `error`, when it could not be written; then
// nothing under `path` has changed.
bool write_indexed_png(const std::string &path, const Frame &frame, std::string &error);

// Writes `frame` to an open stream, which stays open.
bool write_indexed_png(FILE *out, const Frame &frame, std::string &error);

}  // namespace plat
