// The key decoder: bytes a terminal sends in, PC keyboard codes out.
//
// Pure: it reads no descriptor and keeps no time. A lone Esc cannot be told
// from the start of a sequence by the bytes alone, so the decoder answers
// "need more" and the reader decides with a timeout (take_esc()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace plat::keys {

// PC scan codes of the keys that deliver 0 first.
namespace scan {
constexpr uint8_t f1 = 59, f2 = 60, f3 = 61, f4 = 62, f5 = 63, f6 = 64, f7 = 65, f8 = 66, f9 = 67,
                  f10 = 68, f11 = 133, f12 = 134;
constexpr uint8_t home = 71, up = 72, page_up = 73, left = 75, right = 77, end = 79, down = 80,
                  page_down = 81, insert = 82, del = 83;
}  // namespace scan

constexpr uint8_t esc = 27;

enum class Status {
  key,        // `length` bytes make one key
  need_more,  // the bytes so far begin a sequence; wait for more (or the timeout)
  unknown,    // `length` bytes make a sequence we do not know: drop them
};

struct Result {
  Status status = Status::need_more;
  size_t length = 0;
  uint8_t code = 0;       // the key's code; 0 for an extended key
  bool extended = false;  // an extended key: the reader gets 0, then `scan`
  uint8_t scan = 0;
};

// Decodes the key at the start of `bytes`, which must not be empty.
Result decode(std::string_view bytes);

// What the pending bytes mean when no more came in time: a lone Esc, one
// byte long; the bytes after it are decoded afresh.
Result take_esc();

// The terminal's answer to the primary device attributes question (ESC [ c):
// ESC [ ? Ps ; Ps ... c. Not a key, so it is looked for only while an answer
// is awaited.
struct Attributes {
  Status status = Status::need_more;  // key: `length` bytes are the answer
  size_t length = 0;
  std::vector<int> numbers;  // the Ps, in order; an empty one counts as 0
  // `unknown` only for being longer than any answer: what follows, up to
  // its final 'c', belongs to it all the same.
  bool too_long = false;
};

// Reads the answer at the start of `bytes`, which must not be empty:
// `unknown` when they do not begin one, as keys then.
Attributes decode_attributes(std::string_view bytes);

}  // namespace plat::keys
