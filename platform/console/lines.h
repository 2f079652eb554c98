// The line handed to the C library's line input, and the pipe line reader
// that fills it: keys in, a line out.
//
// Pure: it takes codes from the key queue and is told when the input has
// ended; it never waits.
//
// From a pipe, the bytes of a line the reader has begun are its own: they
// move from the key queue to the line as they come, so that a key read
// meanwhile never takes them. When the input ends inside the line, the line
// ends there, as if its line end had come, so that a last line without one
// is still read whole.
#pragma once

#include <cstddef>
#include <string>

#include "platform/console/queue.h"

namespace plat::con {

class LineReader {
 public:
  // The most of one line from a pipe that is kept unread.
  static constexpr size_t max_kept_line = size_t{64} << 20;

  // Forgets the line and any pipe line begun (a console opened afresh).
  void reset();
  void clear();
  // Part of the line is still to be handed out.
  bool has_more() const { return pos_ < line_.size(); }
  // Hands out up to `size` bytes of the line; how many.
  size_t hand_out(char *buf, size_t size);
  // The line, for a caller who types it (empty after clear()).
  std::string &text() { return line_; }

  // A line from a pipe is wanted: its bytes are kept from now on.
  void open_pipe_line();
  // Moves the open line's bytes from `keys` to the line.
  void keep_open(KeyQueue &keys, bool input_ended);

 private:
  std::string line_;
  size_t pos_ = 0;
  bool open_ = false;   // a pipe line is begun and its end has not come
  bool begun_ = false;  // ...and some of it has come
};

}  // namespace plat::con
