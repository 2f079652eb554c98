#include "platform/console/queue.h"

#include "platform/console/keys.h"

namespace plat::con {

void KeyQueue::clear() {
  queue_.clear();
  typed_waiting_ = 0;
  pending_.clear();
}

uint16_t KeyQueue::take() {
  uint16_t entry = queue_.front();
  queue_.pop_front();
  if ((entry & from_stream) == 0) --typed_waiting_;
  return entry;
}

void KeyQueue::push_typed(uint8_t code) {
  queue_.push_back(code);
  ++typed_waiting_;
}

void KeyQueue::push_extended(uint8_t scan) {
  queue_.push_back(extended_part | 0);
  queue_.push_back(extended_part | scan);
  typed_waiting_ += 2;
}

void KeyQueue::feed_stream(std::string_view bytes) {
  // Bytes as they are: a signed char would make 0x80 to 0xFF look like the
  // codes of an extended key.
  for (char b : bytes) queue_.push_back(from_stream | static_cast<unsigned char>(b));
}

void KeyQueue::feed_terminal(std::string_view bytes, long now_ms) {
  pending_.append(bytes);
  last_byte_ms_ = now_ms;
  decode(false);
}

void KeyQueue::expire(long now_ms) {
  if (!pending_.empty() && now_ms - last_byte_ms_ >= esc_timeout_ms) decode(true);
}

int KeyQueue::decides_in(long now_ms) const {
  if (pending_.empty()) return -1;
  long left = esc_timeout_ms - (now_ms - last_byte_ms_);
  return left < 1 ? 1 : static_cast<int>(left);
}

void KeyQueue::await_answer() {
  answer_.reset();
  answer_awaited_ = true;
}

std::optional<std::vector<int>> KeyQueue::take_answer() {
  std::optional<std::vector<int>> got = std::move(answer_);
  answer_.reset();
  return got;
}

void KeyQueue::decode(bool timed_out) {
  while (!pending_.empty()) {
    if (answer_awaited_) {
      keys::Attributes a = keys::decode_attributes(pending_);
      if (a.status == keys::Status::need_more && !timed_out) return;
      if (a.status == keys::Status::key) {
        answer_ = std::move(a.numbers);
        answer_awaited_ = false;
        pending_.erase(0, a.length);
        continue;
      }
    }
    keys::Result r = keys::decode(pending_);
    if (r.status == keys::Status::need_more) {
      if (!timed_out) return;
      r = keys::take_esc();
    }
    if (r.status == keys::Status::key) {
      if (r.extended)
        push_extended(r.scan);
      else
        push_typed(r.code);
    }
    pending_.erase(0, r.length);
  }
}

}  // namespace plat::con
