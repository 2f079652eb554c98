// The caption under the picture.
#include "platform/screens/terminal/caption.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace plat {

// Sorts pointers to the frame's texts into reading order, then trims, joins and cuts them, leaving
// the frame untouched.
std::string caption(const Frame &frame, int width) {
  std::vector<const FrameText *> texts;
  const int n = std::min<int>(frame.text_count, Frame::max_texts);
  for (int i = 0; i < n; ++i) texts.push_back(&frame.texts[i]);
  // Only an equal y makes a row: y 100, x 300 precedes y 101, x 0.
  std::stable_sort(texts.begin(), texts.end(), [](const FrameText *a, const FrameText *b) {
    return a->y != b->y ? a->y < b->y : a->x < b->x;
  });
  std::string line;
  for (const FrameText *t : texts) {
    std::string_view s(t->text, std::min<size_t>(t->length, FrameText::capacity));
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) continue;
    if (!line.empty()) line += ' ';
    line += s;
  }
  // A negative width cast to size_t would be huge, and the line would go uncut.
  if (width < 0) width = 0;
  if (line.size() > static_cast<size_t>(width)) line.resize(static_cast<size_t>(width));
  return line;
}

}  // namespace plat
