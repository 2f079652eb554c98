// The key decoder, fed as the console feeds it: bytes appended as they come,
// keys taken while the decoder can tell them, a lone Esc once the quiet after
// it has passed (here: at the end of the input).
#include "platform/console/keys.h"

#include <set>
#include <string_view>

#include "fuzz/checks.h"

namespace fuzz {
namespace {

using plat::keys::Result;
using plat::keys::Status;

// No key a terminal sends is this long; a decoder still waiting for more
// after it would hold back keys for as long as bytes keep coming.
constexpr size_t longest_wait = 32;

struct Token {
  Status status;
  std::string bytes;
  bool extended;
  uint8_t code, scan;
  friend bool operator==(const Token &, const Token &) = default;
};

bool param(uint8_t c) {
  return c >= 0x30 && c <= 0x3f;
}
bool intermediate(uint8_t c) {
  return c >= 0x20 && c <= 0x2f;
}
bool final_byte(uint8_t c) {
  return c >= 0x40 && c <= 0x7e;
}

// ESC [ params intermediates [final], ESC [ [ [final], or with `ss3` also
// ESC O final: the shapes of the sequences terminals send.
bool sequence_shape(std::string_view s, bool need_final, bool ss3) {
  auto at = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  if (s.size() < 2 || at(0) != 0x1b) return false;
  if (ss3 && s[1] == 'O') return s.size() == 3 && final_byte(at(2));
  if (s[1] != '[') return false;
  size_t i = 2;
  if (i < s.size() && s[i] == '[') {
    ++i;
  } else {
    while (i < s.size() && param(at(i))) ++i;
    while (i < s.size() && intermediate(at(i))) ++i;
  }
  if (i == s.size()) return !need_final;
  return i + 1 == s.size() && final_byte(at(i));
}

// What is wrong with one step of the decoder on `pending`, or "".
std::string judge(std::string_view pending, const Result &r) {
  const auto first = static_cast<uint8_t>(pending[0]);
  if (r.status == Status::need_more) {
    if (first != 0x1b) return "waits for more after a byte that begins no sequence";
    if (pending.size() >= longest_wait)
      return "still waits after " + std::to_string(pending.size()) + " bytes";
    return "";
  }
  if (r.length == 0 || r.length > pending.size())
    return "took " + std::to_string(r.length) + " of " + std::to_string(pending.size()) + " bytes";
  std::string_view took = pending.substr(0, r.length);
  if (r.status == Status::unknown) {
    if (!sequence_shape(took, false, true)) return "dropped bytes that are no sequence";
    return "";
  }
  if (!r.extended) {
    if (r.length != 1) return "one code from several bytes";
    if (r.code != first && !(first == 127 && r.code == 8)) return "a byte became another code";
    return "";
  }
  if (!extended_key_scan(r.scan) && !(r.scan == 3 && r.length == 1))
    return "an extended key with an unknown scan code " + std::to_string(r.scan);
  if (r.length == 1) return first == 0 && r.scan == 3 ? "" : "an extended key from one byte";
  if (!sequence_shape(took, true, true)) return "an extended key from bytes that are no sequence";
  return "";
}

// Decodes `input` arriving `chunk` bytes at a time, with no pause until the
// end. Fills `why` with the first fault.
std::vector<Token> decode_all(std::string_view input, size_t chunk, std::string &why) {
  std::vector<Token> out;
  std::string pending;
  auto take = [&](bool timed_out) {
    while (!pending.empty() && why.empty()) {
      Result r = plat::keys::decode(pending);
      why = judge(pending, r);
      if (!why.empty()) return;
      if (r.status == Status::need_more) {
        if (!timed_out) return;
        r = plat::keys::take_esc();
        if (r.status != Status::key || r.length != 1 || r.extended || r.code != 27) {
          why = "the timeout gave no lone Esc";
          return;
        }
      }
      out.push_back({r.status, pending.substr(0, r.length), r.extended, r.code, r.scan});
      pending.erase(0, r.length);
    }
  };
  for (size_t at = 0; at < input.size() && why.empty(); at += chunk) {
    pending.append(input.substr(at, chunk));
    take(false);
  }
  take(true);
  return out;
}

}  // namespace

bool extended_key_scan(uint8_t s) {
  namespace scan = plat::keys::scan;
  static const std::set<uint8_t> all = {
      scan::f1,   scan::f2,        scan::f3,      scan::f4,   scan::f5,    scan::f6,
      scan::f7,   scan::f8,        scan::f9,      scan::f10,  scan::f11,   scan::f12,
      scan::home, scan::up,        scan::page_up, scan::left, scan::right, scan::end,
      scan::down, scan::page_down, scan::insert,  scan::del};
  return all.contains(s);
}

std::string check_keys(Bytes input) {
  std::string_view bytes(reinterpret_cast<const char *>(input.data()), input.size());
  std::string why;
  const std::vector<Token> at_once = decode_all(bytes, bytes.size() + 1, why);
  if (!why.empty()) return "at once: " + why;
  const std::vector<Token> one_by_one = decode_all(bytes, 1, why);
  if (!why.empty()) return "one by one: " + why;
  if (at_once != one_by_one) return "other keys when the bytes come one by one";
  return "";
}

}  // namespace fuzz
