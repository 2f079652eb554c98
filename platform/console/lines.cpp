#include "platform/console/lines.h"

#include <algorithm>

namespace plat::con {

void LineReader::reset() {
  clear();
  open_ = false;
}

void LineReader::clear() {
  line_.clear();
  pos_ = 0;
}

size_t LineReader::hand_out(char *buf, size_t size) {
  size_t n = std::min(size, line_.size() - pos_);
  line_.copy(buf, n, pos_);
  pos_ += n;
  return n;
}

void LineReader::open_pipe_line() {
  if (open_) return;
  open_ = true;
  begun_ = false;
}

void LineReader::keep_open(KeyQueue &keys, bool input_ended) {
  if (!open_) return;
  if (pos_ == line_.size()) clear();
  while (!keys.empty()) {
    char ch = static_cast<char>(static_cast<uint8_t>(keys.take()));
    begun_ = true;
    // A line that never ends must not take all memory while a key read
    // looks past it: beyond the bound, the rest of it is dropped.
    if (ch == '\n' || line_.size() - pos_ < max_kept_line) line_.push_back(ch);
    if (ch == '\n') {
      open_ = false;
      return;
    }
  }
  if (input_ended && begun_) {
    line_.push_back('\n');
    open_ = false;
  }
}

}  // namespace plat::con
