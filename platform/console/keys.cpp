// The key decoder. Terminals send the keys a PC keyboard gives extended
// codes as escape sequences of three families, all handled from the tables
// below:
//   CSI  ESC [ params final    ESC [ A (up), ESC [ 5 ~ (Page Up), ESC [ 1 ; 5 A
//                              (Ctrl+Up: the modifier after ';' is dropped)
//   SS3  ESC O final           ESC O P (F1), ESC O A (up, application mode)
//   the Linux console's        ESC [ [ A to ESC [ [ E (F1 to F5)
// Anything else after ESC is a lone Esc followed by a key of its own, so an
// unexpected byte never disappears inside a sequence.
#include "platform/console/keys.h"

#include <algorithm>
#include <array>

namespace plat::keys {
namespace {

struct ByFinal {
  char final;
  uint8_t scan;
};

// CSI and SS3 sequences named by their final letter.
constexpr std::array<ByFinal, 10> by_letter{{
    {'A', scan::up},
    {'B', scan::down},
    {'C', scan::right},
    {'D', scan::left},
    {'H', scan::home},
    {'F', scan::end},
    {'P', scan::f1},
    {'Q', scan::f2},
    {'R', scan::f3},
    {'S', scan::f4},
}};

struct ByNumber {
  int number;
  uint8_t scan;
};

// CSI sequences ending in '~', named by their first parameter. 1/4 and 7/8
// are Home/End on the VT220 and rxvt families.
constexpr std::array<ByNumber, 20> by_number{{
    {1, scan::home},      {2, scan::insert}, {3, scan::del},  {4, scan::end},  {5, scan::page_up},
    {6, scan::page_down}, {7, scan::home},   {8, scan::end},  {11, scan::f1},  {12, scan::f2},
    {13, scan::f3},       {14, scan::f4},    {15, scan::f5},  {17, scan::f6},  {18, scan::f7},
    {19, scan::f8},       {20, scan::f9},    {21, scan::f10}, {23, scan::f11}, {24, scan::f12},
}};

// The Linux console's function keys: ESC [ [ letter.
constexpr std::array<ByFinal, 5> linux_function{{
    {'A', scan::f1},
    {'B', scan::f2},
    {'C', scan::f3},
    {'D', scan::f4},
    {'E', scan::f5},
}};

// Longer than any key we know: a sequence still open after this many bytes
// is noise (a paste, a confused terminal) and is dropped.
constexpr size_t longest_sequence = 32;

Result key(size_t length, uint8_t code) {
  return {Status::key, length, code, false, 0};
}
Result extended(size_t length, uint8_t s) {
  return {Status::key, length, 0, true, s};
}
Result unknown(size_t length) {
  return {Status::unknown, length, 0, false, 0};
}
Result need_more() {
  return {};
}

template <typename Table>
Result lookup_final(const Table &table, char final, size_t length) {
  for (const auto &e : table)
    if (e.final == final) return extended(length, e.scan);
  return unknown(length);
}

bool is_param(unsigned char c) {
  return c >= 0x30 && c <= 0x3f;
}
bool is_intermediate(unsigned char c) {
  return c >= 0x20 && c <= 0x2f;
}
bool is_final(unsigned char c) {
  return c >= 0x40 && c <= 0x7e;
}

// `b` starts with ESC [ and is not the Linux console's form.
Result decode_csi(std::string_view b) {
  size_t i = 2;
  while (i < b.size() && is_param(static_cast<unsigned char>(b[i]))) ++i;
  while (i < b.size() && is_intermediate(static_cast<unsigned char>(b[i]))) ++i;
  if (i >= longest_sequence) return unknown(longest_sequence);
  if (i == b.size()) return need_more();
  auto final = static_cast<unsigned char>(b[i]);
  size_t length = i + 1;
  // A byte that cannot belong to a sequence ends it before that byte, which
  // is left to be a key of its own.
  if (!is_final(final)) return unknown(i);
  std::string_view params = b.substr(2, i - 2);
  if (final == '~') {
    int number = 0;
    size_t k = 0;
    for (; k < params.size() && params[k] >= '0' && params[k] <= '9' && number < 1000; ++k)
      number = number * 10 + (params[k] - '0');
    if (k == 0 || (k < params.size() && params[k] != ';')) return unknown(length);
    for (const auto &e : by_number)
      if (e.number == number) return extended(length, e.scan);
    return unknown(length);
  }
  // Letters: no parameters, or "1;modifier" as xterm sends modified keys.
  if (!params.empty() && params.substr(0, 2) != "1;") return unknown(length);
  return lookup_final(by_letter, static_cast<char>(final), length);
}

}  // namespace

Result decode(std::string_view b) {
  auto c = static_cast<unsigned char>(b[0]);
  if (c == 127) return key(1, 8);     // most terminals send DEL for Backspace
  if (c == 0) return extended(1, 3);  // Ctrl-@ (Ctrl-Space): 0 then 3 on a PC keyboard
  if (c != esc) return key(1, c);
  if (b.size() == 1) return need_more();
  if (b[1] == '[') {
    if (b.size() == 2) return need_more();
    if (b[2] == '[') {
      if (b.size() == 3) return need_more();
      auto final = static_cast<unsigned char>(b[3]);
      if (!is_final(final)) return unknown(3);
      return lookup_final(linux_function, static_cast<char>(final), 4);
    }
    return decode_csi(b);
  }
  if (b[1] == 'O') {
    if (b.size() == 2) return need_more();
    auto final = static_cast<unsigned char>(b[2]);
    if (!is_final(final)) return take_esc();  // Esc, then 'O' and what follows as typed
    return lookup_final(by_letter, static_cast<char>(final), 3);
  }
  return take_esc();
}

Result take_esc() {
  return key(1, esc);
}

Attributes decode_attributes(std::string_view b) {
  // Longer than the answer of any terminal: the attributes of a VT525 with
  // every option, and room to spare.
  constexpr size_t longest_answer = 256;
  constexpr std::string_view start = "\x1b[?";
  Attributes a;
  if (b.size() < start.size()) {
    if (start.substr(0, b.size()) != b) a.status = Status::unknown;
    return a;
  }
  if (b.substr(0, start.size()) != start) {
    a.status = Status::unknown;
    return a;
  }
  int number = 0;
  for (size_t i = start.size(); i < b.size() && i < longest_answer; ++i) {
    char c = b[i];
    if (c >= '0' && c <= '9') {
      // Held at a bound no attribute reaches, so that no answer overflows.
      number = std::min(number * 10 + (c - '0'), 100000);
    } else if (c == ';' || c == 'c') {
      a.numbers.push_back(number);
      number = 0;
      if (c == 'c') {
        a.status = Status::key;
        a.length = i + 1;
        return a;
      }
    } else {
      a.numbers.clear();
      a.status = Status::unknown;
      return a;
    }
  }
  if (b.size() >= longest_answer) {
    a.numbers.clear();
    a.status = Status::unknown;
    a.too_long = true;
  }
  return a;
}

}  // namespace plat::keys
