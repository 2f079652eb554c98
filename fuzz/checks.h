// What must hold for every input to each decoder of outside bytes. Each check
// feeds one input through a decoder's real interface and returns what went
// wrong, or an empty string. The fuzz targets abort on a non-empty answer,
// so the fuzzer keeps the input; the ordinary tests replay the kept inputs
// through the same checks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::span<const uint8_t>;

// The terminal's key decoder. The input is the bytes a terminal sends.
std::string check_keys(Bytes input);

// The line reader behind scanf and the key reads beside it, from a pipe.
// The input's first line is a script of reads ('d' scanf "%d", 'c' a
// character of line input, 'k' getch, 'e' getche, 'h' kbhit; other bytes
// pick one of those by their value); the rest is what comes through the pipe.
std::string check_lines(Bytes input);

// The same at a terminal: the rest of the input is what is typed.
std::string check_typed_lines(Bytes input);

// The driver file's decoder, and the kernel's start-up on what it accepts.
// The input is a driver file.
std::string check_driver(Bytes input);

// The terminal screen's reading of the sizes the terminal reports. The
// input is four 16-bit little-endian numbers: columns, rows, width and
// height in pixels, then a byte for the picture's form.
std::string check_terminal_size(Bytes input);

// The window's key translation. The input is a 32-bit key code, 16 bits of
// modifiers (little-endian), then text typed, as UTF-8.
std::string check_window_keys(Bytes input);

// The desktop's text screen. The input is what the console writes to it.
std::string check_text_screen(Bytes input);

// The scan codes of the cursor and function keys the terminal gives.
bool extended_key_scan(uint8_t scan);

struct Check {
  const char *name;  // also the name of its corpus folders
  std::string (*run)(Bytes);
};

// Every check this build has (the screens' checks need their screens built).
const std::vector<Check> &all_checks();

}  // namespace fuzz
