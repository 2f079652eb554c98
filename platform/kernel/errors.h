// The kernel's named errors and the one place that turns them into text.
#pragma once

#include <cstdint>

namespace plat {

// Values are what initgraph writes back into the driver number.
enum class GraphError : int16_t {
  ok = 0,
  not_initialized = -1,  // a drawing call without open graphics
  not_detected = -2,     // no detection routine answered, or the screen could not start
  file_not_found = -3,   // the driver file is missing or cannot be opened
  invalid_driver = -4,   // empty, too large, not ours, another name, failed integrity check
  no_memory = -5,        // no room for the driver or the kernel's work buffer
  invalid_mode = -10,    // the driver has no usable mode of that number
  table_full = -11,      // no room in the driver table, or an unusable name
  io_error = -12,        // the driver file could not be read
};

const char *error_text(GraphError e);

}  // namespace plat
