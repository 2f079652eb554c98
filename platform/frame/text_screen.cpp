// The text screen as data, and drawn with the kernel's font.
#include "platform/frame/text_screen.h"

#include <algorithm>
#include <cstring>

#include "platform/frame/font8x8.h"

namespace plat {
namespace {

constexpr char esc = '\x1b';
// A sequence longer than this is no sequence of ours: it is dropped.
constexpr size_t sequence_max = 32;

// Bytes a UTF-8 character that starts with `lead` takes; 0 for a byte that
// starts none.
size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The numbers of a sequence's parameters ("12;5"); a missing one is 0.
int parameter(std::string_view params, int index) {
  int value = 0;
  for (char c : params) {
    if (c == ';') {
      if (index-- == 0) return value;
      value = 0;
    } else if (c >= '0' && c <= '9') {
      value = std::min(value * 10 + (c - '0'), 9999);
    }
  }
  return index == 0 ? value : 0;
}

}  // namespace

void TextScreen::clear() {
  std::memset(cells_, ' ', sizeof cells_);
  row_ = column_ = 0;
  wrap_pending_ = false;
}

void TextScreen::scroll() {
  std::memmove(cells_[0], cells_[1], sizeof cells_ - sizeof cells_[0]);
  std::memset(cells_[rows - 1], ' ', sizeof cells_[0]);
}

void TextScreen::new_line() {
  column_ = 0;
  wrap_pending_ = false;
  if (row_ == rows - 1)
    scroll();
  else
    ++row_;
}

void TextScreen::put(char c) {
  if (wrap_pending_) new_line();
  cells_[row_][column_] = c;
  if (column_ == columns - 1)
    wrap_pending_ = true;
  else
    ++column_;
}

void TextScreen::control(char c) {
  switch (c) {
    case '\n':
      new_line();
      break;
    case '\r':
      column_ = 0;
      wrap_pending_ = false;
      break;
    case '\b':
      if (wrap_pending_)
        wrap_pending_ = false;
      else if (column_ > 0)
        --column_;
      break;
    case '\t':
      if (wrap_pending_) break;  // a terminal's tab does not wrap either
      column_ = std::min(columns - 1, (column_ / 8 + 1) * 8);
      break;
    default:  // a bell and the rest show nothing
      break;
  }
}

void TextScreen::sequence(std::string_view params, char final) {
  if (final == 'H' || final == 'f') {
    row_ = std::clamp(parameter(params, 0), 1, rows) - 1;
    column_ = std::clamp(parameter(params, 1), 1, columns) - 1;
    wrap_pending_ = false;
    return;
  }
  if (final != 'J') return;
  char *cursor = &cells_[row_][column_];
  char *all = &cells_[0][0];
  switch (parameter(params, 0)) {
    case 0:
      std::fill(cursor, all + rows * columns, ' ');
      break;
    case 1:
      std::fill(all, cursor + 1, ' ');
      break;
    case 2:
      std::fill(all, all + rows * columns, ' ');
      break;
    default:
      break;
  }
}

bool TextScreen::take_pending() {
  const auto lead = static_cast<unsigned char>(pending_[0]);
  if (lead == static_cast<unsigned char>(esc)) {
    if (pending_.size() < 2) return false;
    if (pending_[1] != '[') {
      // ESC, any intermediates (0x20 to 0x2F), a final byte; an ESC before a
      // control code is dropped alone.
      size_t i = 1;
      while (i < pending_.size() && i < sequence_max && pending_[i] >= 0x20 && pending_[i] <= 0x2F) ++i;
      if (i == pending_.size()) return false;
      pending_.erase(0, pending_[i] >= 0x30 && pending_[i] < 0x7F ? i + 1 : i);
      return true;
    }
    for (size_t i = 2; i < pending_.size(); ++i) {
      const auto b = static_cast<unsigned char>(pending_[i]);
      if (b >= 0x40 && b <= 0x7E) {
        sequence(std::string_view(pending_).substr(2, i - 2), static_cast<char>(b));
        pending_.erase(0, i + 1);
        return true;
      }
      if (b < 0x20 || b > 0x3F || i >= sequence_max) {
        // Not a sequence after all: what broke it is taken on its own.
        pending_.erase(0, i);
        return true;
      }
    }
    return false;
  }
  if (lead < 0x80) {
    // What an unfinished sequence left, taken as it would have been alone.
    if (lead >= 0x20 && lead < 0x7F)
      put(pending_[0]);
    else
      control(pending_[0]);
    pending_.erase(0, 1);
    return true;
  }
  const size_t n = utf8_length(lead);
  for (size_t i = 1; i < std::min(n, pending_.size()); ++i)
    if (!continuation(static_cast<unsigned char>(pending_[i]))) {
      // Cut short: what came of it is one unknown cell.
      put(unknown);
      pending_.erase(0, i);
      return true;
    }
  if (pending_.size() < n) return false;
  put(unknown);
  pending_.erase(0, std::max<size_t>(n, 1));
  return true;
}

void TextScreen::write(std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (pending_.empty()) {
      if (b >= 0x20 && b < 0x7F) {
        put(c);
        continue;
      }
      if (b < 0x20 && c != esc) {
        control(c);
        continue;
      }
      if (b == 0x7F) continue;
    }
    pending_.push_back(c);
    while (!pending_.empty() && take_pending()) {
    }
  }
}

std::string TextScreen::row_text(int row) const {
  std::string text(cells_[row], columns);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void TextScreen::draw(Frame &frame) const {
  std::memset(frame.pixels, background, sizeof frame.pixels);
  frame.palette.fill(Rgb{0, 0, 0});
  frame.palette[foreground] = foreground_rgb;
  frame.text_count = 0;
  std::memset(frame.texts, 0, sizeof frame.texts);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const Glyph &g = glyph(static_cast<unsigned char>(cells_[r][c]));
      for (int y = 0; y < cell_height; ++y) {
        uint8_t *px = &frame.pixels[top + r * cell_height + y][left + c * cell_width];
        const uint8_t bits = g[static_cast<size_t>(y / 2)];
        for (int x = 0; x < cell_width; ++x)
          if (bits & (0x80u >> x)) px[x] = foreground;
      }
    }
  for (int y = cell_height - 2; y < cell_height; ++y)
    std::memset(&frame.pixels[top + row_ * cell_height + y][left + column_ * cell_width],
                foreground, cell_width);
}

}  // namespace plat
