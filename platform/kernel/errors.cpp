// Texts of the kernel's errors.
#include "platform/kernel/errors.h"

namespace plat {

// Maps each named error to a string literal, which the caller must not free. graphmessage casts
// any 16-bit code to GraphError, so a number without a name, such as -7, matches no case and gets
// the text after the switch.
const char *error_text(GraphError e) {
  switch (e) {
    case GraphError::ok: return "No error";
    case GraphError::not_initialized: return "Graphics not initialized (use 'initgraph')";
    case GraphError::not_detected: return "Graphics hardware not detected";
    case GraphError::file_not_found: return "Device driver file not found";
    case GraphError::invalid_driver: return "Invalid device driver file";
    case GraphError::no_memory: return "Not enough memory to load driver";
    case GraphError::invalid_mode: return "Invalid graphics mode for selected driver";
    case GraphError::table_full: return "Graphics error: driver table full or name unusable";
    case GraphError::io_error: return "Graphics I/O error";
  }
  return "Unknown graphics error";
}

}  // namespace plat
