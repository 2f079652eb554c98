// PrintScreen in the window: the screen as shown, saved as a PNG in the
// current folder under a name not yet taken.
#pragma once

#include <string>

#include "platform/frame/frame.h"

namespace plat {

// Creates, empty and exclusively, the first free "<stem>-NNNN.png" in `dir`
// (the stem is the title with anything but letters, digits, '.', '_' and '-'
// replaced), and gives its path; empty with `error` set when none can be made.
std::string reserve_screenshot_name(const std::string &dir, const std::string &title,
                                    std::string &error);

// Saves `frame` under a reserved name in the current folder; gives the line
// that tells the user where it went, or why not.
std::string save_screenshot(const std::string &title, const Frame &frame);

}  // namespace plat
