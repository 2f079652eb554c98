// Snapshots at closegraph.
#include "platform/kernel/snapshot.h"

#include <cstdio>
#include <cstdlib>

#include "platform/frame/png_write.h"

namespace plat {

// Scans once from left to right and never rescans the digits it has put in.
std::string snapshot_path(std::string_view pattern, int number) {
  const std::string n = std::to_string(number);
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // The length test comes first, so a "%" that ends the pattern is copied as it stands. With
    // number 12, "%%d" gives "%12": the first "%" has no "d" after it.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
      out += n;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

void take_snapshot(const Frame &frame, int number) {
  const char *pattern = std::getenv("SVGA_SNAPSHOT");
  if (pattern == nullptr || *pattern == '\0') return;
  const std::string path = snapshot_path(pattern, number);
  std::string error;
  if (!write_indexed_png(path, frame, error))
    std::fprintf(stderr, "snapshot %s: %s\n", path.c_str(), error.c_str());
}

}  // namespace plat
