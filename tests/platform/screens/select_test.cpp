// Where the console's text goes: the desktop's window by itself only when
// standard input is neither a terminal nor a pipe or file with data, or by
// name; the terminal otherwise, whatever else SVGA_DISPLAY names.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/screens/screen.h"
#include "tests/harness/harness.h"

namespace {

using plat::TextDisplay;

// One kind of standard input. The test loop opens it once, and `with_data` picks which of a
// Setting's two expected displays applies to it.
struct Input {
  const char *what;
  std::function<int(const harness::TempDir &)> open;  // a descriptor, or -1
  bool with_data;
};

// Truncates what an earlier case left under the same name. `read_first` is how many bytes count as
// already read: of "67", 2 leaves nothing and 1 leaves the "7".
int file(const harness::TempDir &dir, const std::string &bytes, size_t read_first) {
  const std::string path = dir.file("input");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return -1;
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
  // The write left the offset at the end, where every file would look used up.
  lseek(fd, static_cast<off_t>(read_first), SEEK_SET);
  return fd;
}

TEST(TextDisplay, TheDesktopByItselfOnlyWithoutATerminalAndWithoutInput) {
  const Input inputs[] = {
      {"/dev/null, as a launcher gives", [](const auto &) { return ::open("/dev/null", O_RDONLY); },
       false},
      {"an empty file", [](const auto &d) { return file(d, "", 0); }, false},
      {"a file read to its end", [](const auto &d) { return file(d, "67", 2); }, false},
      {"a file with keys left", [](const auto &d) { return file(d, "67", 1); }, true},
      {"a folder", [](const auto &d) { return ::open(d.path().c_str(), O_RDONLY); }, false},
      {"another device", [](const auto &) { return ::open("/dev/zero", O_RDONLY); }, true},
      {"a pipe, even one with nothing in it yet",
       [](const auto &) {
         int p[2];
         if (pipe(p) != 0) return -1;
         ::close(p[1]);
         // Only the read end is kept. The pipe holds no bytes, yet its kind alone makes it count
         // as input.
         return p[0];
       },
       true},
      {"a terminal",
       [](const auto &) {
         int master = -1, slave = -1;
         if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
         // Closing the master would hang up the slave before it is examined.
         return slave;  // the master stays open for the test's life
       },
       true},
  };
  // Unset and empty expect the same; "Desktop" shows that case matters.
  struct Setting {
    const char *value;  // nullptr: unset
    TextDisplay without_data, with_data;
  } settings[] = {
      {nullptr, TextDisplay::desktop_automatic, TextDisplay::terminal},
      {"", TextDisplay::desktop_automatic, TextDisplay::terminal},
      {"desktop", TextDisplay::desktop, TextDisplay::desktop},
      {"none", TextDisplay::terminal, TextDisplay::terminal},
      {"window", TextDisplay::terminal, TextDisplay::terminal},
      {"Desktop", TextDisplay::terminal, TextDisplay::terminal},
  };
  harness::TempDir dir;
  for (const Input &in : inputs) {
    const int fd = in.open(dir);
    ASSERT_GE(fd, 0) << in.what;
    for (const Setting &s : settings) {
      SCOPED_TRACE(std::string(in.what) + ", SVGA_DISPLAY=" + (s.value ? s.value : "(unset)"));
      // The variable outlives each round: without the unset, the next input's first setting would
      // still see "Desktop".
      if (s.value)
        setenv("SVGA_DISPLAY", s.value, 1);
      else
        unsetenv("SVGA_DISPLAY");
      // All settings share one descriptor, so the call must not consume input: reading the single
      // key left would turn the later answers to `without_data`.
      EXPECT_EQ(plat::text_display(fd), in.with_data ? s.with_data : s.without_data);
    }
    ::close(fd);
  }
}

}  // namespace
