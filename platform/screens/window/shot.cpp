// PrintScreen for the window: never overwrites a file, always says where the
// picture went.
#include "platform/screens/window/shot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/frame/png_write.h"

namespace plat {
namespace {

// The title comes from how the program was started; it must not steer the
// file elsewhere or into a name the shell would trip over.
std::string stem_of(const std::string &title) {
  std::string stem;
  for (char c : title) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    stem += plain ? c : '_';
  }
  if (stem.empty() || stem[0] == '.' || stem[0] == '-') stem.insert(0, "screen");
  return stem;
}

}  // namespace

std::string reserve_screenshot_name(const std::string &dir, const std::string &title,
                                    std::string &error) {
  const std::string stem = stem_of(title);
  constexpr int max_number = 99999;
  for (int n = 1; n <= max_number; ++n) {
    char number[16];
    std::snprintf(number, sizeof number, "-%04d.png", n);
    std::string path = dir + "/" + stem + number;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) {
      error = path + ": " + std::strerror(errno);
      return {};
    }
  }
  error = "every name from " + stem + "-0001.png to " + stem + "-" + std::to_string(max_number) +
          ".png is taken in " + dir;
  return {};
}

std::string save_screenshot(const std::string &title, const Frame &frame) {
  std::string error;
  // SVGA_SCREENSHOTS names the folder (a launcher's pictures folder), else
  // the current one; in full, so that the line on standard error says where.
  const char *chosen = std::getenv("SVGA_SCREENSHOTS");
  if (chosen == nullptr || *chosen == '\0') chosen = ".";
  char *full = ::realpath(chosen, nullptr);
  std::string dir = full != nullptr ? full : chosen;
  std::free(full);
  std::string path = reserve_screenshot_name(dir, title, error);
  if (path.empty()) return "screenshot not saved: " + error;
  if (write_indexed_png(path, frame, error)) return "screenshot saved to " + path;
  ::unlink(path.c_str());
  return "screenshot not saved: " + error;
}

}  // namespace plat
