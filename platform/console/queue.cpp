/*
 * Turns raw terminal bytes into key codes and hands them out in order. Bytes gather in pending_,
 * and decode() works through them from the front, run when bytes arrive and again by expire() once
 * time has passed. While an answer from the terminal is awaited, decode() looks for it before it
 * looks for keys. The caller supplies every time, so all of them must come from one clock.
 */
#include "platform/console/queue.h"

#include <algorithm>

#include "platform/console/keys.h"

namespace plat::con {

namespace {

// The bytes no key begins with: the answer has begun.
constexpr std::string_view answer_start = "\x1b[?";

bool is_answer_number(char c) {
  return (c >= '0' && c <= '9') || c == ';';
}

}  // namespace

void KeyQueue::clear() {
  queue_.clear();
  typed_waiting_ = 0;
  pending_.clear();
  answer_began_ms_ = -1;
  dropping_answer_ = false;
  hold_until_ms_ = -1;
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

// Both entries count as typed, because take() removes one entry at a time: scan 0x48 queues 0x100,
// then 0x148, and adds 2.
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
  decode(now_ms, false);
}

void KeyQueue::expire(long now_ms) {
  if (!pending_.empty()) decode(now_ms, now_ms - last_byte_ms_ >= esc_timeout_ms);
}

int KeyQueue::decides_in(long now_ms) const {
  if (pending_.empty()) return -1;
  // A hold replaces the Esc timeout: without one, bytes that came at 1000 and are asked about at
  // 1020 give 30.
  long deadline = hold_until_ms_ >= 0 ? hold_until_ms_ : last_byte_ms_ + esc_timeout_ms;
  long left = deadline - now_ms;
  return left < 1 ? 1 : static_cast<int>(left);
}

void KeyQueue::await_answer(long now_ms, int wait_ms) {
  answer_.reset();
  answer_awaited_ = true;
  answer_wait_end_ms_ = now_ms + wait_ms;
}

std::optional<std::vector<int>> KeyQueue::take_answer() {
  std::optional<std::vector<int>> got = std::move(answer_);
  // A moved-from optional still holds a value, so without this a second call would return an
  // emptied answer.
  answer_.reset();
  return got;
}

void KeyQueue::consume(size_t n) {
  pending_.erase(0, n);
  answer_began_ms_ = -1;
}

bool KeyQueue::drop_rest_of_answer(long now_ms) {
  if (now_ms - answer_began_ms_ >= answer_hold_ms) {
    dropping_answer_ = false;
    answer_began_ms_ = -1;
    return true;
  }
  size_t n = 0;
  while (n < pending_.size() && is_answer_number(pending_[n])) ++n;
  if (n == pending_.size()) {
    // Not consume(): that would forget when the answer began, and the next piece would be measured
    // from -1.
    pending_.clear();
    return false;
  }
  if (pending_[n] == 'c') ++n;  // its end; anything else is not the answer's
  consume(n);
  dropping_answer_ = false;
  return true;
}

void KeyQueue::decode(long now_ms, bool timed_out) {
  hold_until_ms_ = -1;
  while (!pending_.empty()) {
    if (dropping_answer_ && !drop_rest_of_answer(now_ms)) return;
    // The drop may have used up everything, as with "5c".
    if (pending_.empty()) return;
    if (answer_awaited_) {
      if (answer_began_ms_ < 0 && pending_.starts_with(answer_start)) answer_began_ms_ = now_ms;
      keys::Attributes a = keys::decode_attributes(pending_);
      if (a.status == keys::Status::key) {
        answer_ = std::move(a.numbers);
        answer_awaited_ = false;
        consume(a.length);
        continue;
      }
      if (a.status == keys::Status::need_more) {
        long until = answer_wait_end_ms_;
        // With the wait ending at 1500 and an answer begun at 1400, the hold lasts until 3400.
        if (answer_began_ms_ >= 0) until = std::max(until, answer_began_ms_ + answer_hold_ms);
        if (now_ms < until) {
          hold_until_ms_ = until;
          return;
        }
        // Begun and never ended: dropped, as no key begins so.
        if (answer_began_ms_ >= 0) {
          consume(pending_.size());
          continue;
        }
        // A lone Esc (or Esc [) once the wait is over: a key as ever.
      } else if (a.too_long) {
        // consume() resets the start time; putting it back keeps the drop within the same hold.
        const long began = answer_began_ms_;
        consume(answer_start.size());
        answer_began_ms_ = began;
        dropping_answer_ = true;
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
    // A result that is neither a key nor unfinished is removed here with nothing queued.
    consume(r.length);
  }
}

}  // namespace plat::con
