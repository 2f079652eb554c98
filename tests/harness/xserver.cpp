// X servers, window dumps and their comparison with snapshots, for the
// tests of the window.
#include "tests/harness/xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>

#include "platform/frame/font8x8.h"
#include "platform/frame/text_screen.h"

namespace harness {

// Starts a private X server for a test, waits for a window on it, and checks what that window
// shows. The Xvfb object owns the server process from constructor to destructor, and its display
// name is what wait_window needs to search for a window. A window dump then goes through
// parse_xwd, whose Shot feeds either compare_with_snapshot or read_text_screen. Both take the
// largest whole scale that fits, centre the frame, and refuse a Shot whose ok is false. Failures
// come back as empty strings, an unset ok or a problem text, so callers have to look at them.
std::string find_tool(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

Xvfb::Xvfb(const std::string &size, Reset reset) {
  std::string exe = find_tool("Xvfb");
  if (exe.empty()) return;
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the server, which gets its write end as
  // descriptor 3 and reports the display number it picked there.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The server goes with the test, however the test ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // A null here ends the argument list early, so the option is simply left out. With -noreset
    // the server keeps its state when its last client disconnects.
    const char *keep = reset == Reset::never ? "-noreset" : static_cast<char *>(nullptr);
    execl(exe.c_str(), "Xvfb", "-displayfd", "3", "-screen", "0", size.c_str(), "-nolisten",
          "tcp", keep, static_cast<char *>(nullptr));
    _exit(127);
  }
  // The parent must drop its write end, or a server that dies early would never show as end of
  // file and the loop below would sit out its timeout.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The 20 seconds apply to each byte, not to the whole number. A reply of "99" and a newline
  // makes the display ":99"; end of file before any digit leaves display_ unset.
  while (poll(&p, 1, 20000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
  // After a failed fork pid_ is -1, and kill with -1 would signal every process the user may
  // signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string wait_window(const std::string &xdotool, const std::string &display,
                        const std::string &name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    // The name is used as a regular expression, anchored at both ends so that longer titles do not
    // match. The deadline is checked only between runs, so a search begun just before it can
    // stretch the wait to nearly 30 seconds.
    auto r = run_piped({xdotool, "search", "--sync", "--onlyvisible", "--name", "^" + name + "$"}, ".",
                       "", {{"DISPLAY", display}}, 15000);
    std::string id = r.out.substr(0, r.out.find('\n'));
    if (!id.empty() || std::chrono::steady_clock::now() > deadline) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

uint32_t be32(const std::string &s, size_t at) {
  // Going through unsigned char stops a byte such as 0xFF from being sign-extended over the higher
  // bytes. The caller must make sure that four bytes exist at the offset.
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

int shift_of(uint32_t mask) {
  int s = 0;
  // A mask of 0xFF00 gives 8. The zero test is needed because a zero mask would otherwise shift
  // forever.
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

}  // namespace

// A window dump (xwd's format): a big-endian header, the colour map, then
// the pixels in ZPixmap form, which on a 24-bit server are 32 bits each.
Shot parse_xwd(const std::string &data) {
  Shot shot;
  if (data.size() < 100) return shot;
  const uint32_t header_size = be32(data, 0), width = be32(data, 16), height = be32(data, 20),
                 byte_order = be32(data, 28), bits_per_pixel = be32(data, 44),
                 bytes_per_line = be32(data, 48), red = be32(data, 56), green = be32(data, 60),
                 blue = be32(data, 64), ncolors = be32(data, 76);
  if (bits_per_pixel != 32 || width == 0 || height == 0) return shot;
  // The header states its own size, and each colour map entry after it takes 12 bytes. The sums
  // are done in size_t so that large 32-bit fields do not wrap before the length check.
  const size_t start = header_size + size_t{ncolors} * 12;
  if (data.size() < start + size_t{bytes_per_line} * height) return shot;
  shot.width = static_cast<int>(width);
  shot.height = static_cast<int>(height);
  shot.rgb.resize(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      size_t at = start + size_t{y} * bytes_per_line + size_t{x} * 4;
      uint32_t p = be32(data, at);
      // Bytes 33 22 11 00 are read as 0x33221100 and swapped to 0x00112233; a red mask of 0xFF0000
      // then yields 0x11.
      if (byte_order == 0) p = __builtin_bswap32(p);  // least significant byte first
      uint32_t r = (p & red) >> shift_of(red), g = (p & green) >> shift_of(green),
               b = (p & blue) >> shift_of(blue);
      shot.rgb[size_t{y} * width + x] = r << 16 | g << 8 | b;
    }
  shot.ok = true;
  return shot;
}

// Compares a window's picture with a snapshot shown through its palette,
// scaled by the whole number that fits and centred, black around it.
// Returns an empty string when they agree, else where they first differ.
std::string compare_with_snapshot(const Shot &shot, const IndexedImage &snap) {
  if (!shot.ok) return "no screenshot";
  if (!snap.ok || snap.width != 800 || snap.height != 600) return "no snapshot";
  // A 1700 x 1250 window gives k = 2, with borders of 50 pixels left and right and 25 above and
  // below.
  int k = std::min(shot.width / 800, shot.height / 600);
  if (k < 1) return "the window is smaller than the frame";
  int ox = (shot.width - 800 * k) / 2, oy = (shot.height - 600 * k) / 2;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      uint32_t want = 0;
      int fx = (x - ox) / k, fy = (y - oy) / k;
      // The tests on x and y cannot be replaced by fx >= 0 and fy >= 0: division truncates towards
      // zero, so with k = 2 the pixel just left of the frame also gets fx = 0.
      if (x >= ox && y >= oy && fx < 800 && fy < 600) {
        const auto &c = snap.palette[snap.at(fx, fy)];
        want = uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
      }
      if (shot.at(x, y) != want) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "window pixel (%d, %d) is %06x, the snapshot gives %06x", x,
                      y, shot.at(x, y), want);
        return buf;
      }
    }
  return {};
}

ShownText read_text_screen(const Shot &shot) {
  using plat::TextScreen;
  ShownText t;
  if (!shot.ok) {
    t.problem = "no screenshot";
    return t;
  }
  const int k = std::min(shot.width / plat::screen_width, shot.height / plat::screen_height);
  if (k < 1) {
    t.problem = "the window is smaller than the frame";
    return t;
  }
  const int ox = (shot.width - plat::screen_width * k) / 2;
  const int oy = (shot.height - plat::screen_height * k) / 2;
  const plat::Rgb fg = TextScreen::foreground_rgb;
  const uint32_t lit = uint32_t{fg.r} << 16 | uint32_t{fg.g} << 8 | fg.b;
  for (int r = 0; r < TextScreen::rows; ++r) {
    std::string row;
    for (int c = 0; c < TextScreen::columns; ++c) {
      // The cell as 16 rows of 8 bits, one sample a frame pixel.
      uint8_t bits[TextScreen::cell_height] = {};
      for (int y = 0; y < TextScreen::cell_height; ++y)
        for (int x = 0; x < TextScreen::cell_width; ++x) {
          const int fx = TextScreen::left + c * TextScreen::cell_width + x;
          const int fy = TextScreen::top + r * TextScreen::cell_height + y;
          // Only the top left pixel of each k x k block is sampled.
          const uint32_t p = shot.at(ox + fx * k, oy + fy * k);
          if (p != 0 && p != lit) {
            char buf[120];
            std::snprintf(buf, sizeof buf, "cell %d,%d holds %06x, neither text nor background", r,
                          c, p);
            t.problem = buf;
            return t;
          }
          // The leftmost pixel goes into the highest bit, so x = 2 sets 0x20, the same order as
          // the glyph rows it is compared with.
          if (p == lit) bits[y] |= static_cast<uint8_t>(0x80u >> x);
        }
      char found = 0;
      // Tries printable ASCII in code order, each character first plain and then with the cursor;
      // the first match wins.
      for (int code = 32; code < 127 && found == 0; ++code)
        for (bool cursor : {false, true}) {
          const plat::Glyph &g = plat::glyph(static_cast<unsigned char>(code));
          bool same = true;
          for (int y = 0; y < TextScreen::cell_height && same; ++y) {
            // Each of the glyph's 8 rows is shown twice, so y = 6 and y = 7 both use g[3]. The
            // cursor fills the cell's last two rows.
            const uint8_t want = cursor && y >= TextScreen::cell_height - 2 ? 0xFF : g[y / 2];
            same = bits[y] == want;
          }
          if (!same) continue;
          found = static_cast<char>(code);
          // A glyph whose last row is full shows no cursor of its own: only
          // a second match, with the cursor, is one.
          if (cursor && t.cursor_row < 0) {
            t.cursor_row = r;
            t.cursor_column = c;
          }
          break;
        }
      if (found == 0) {
        t.problem = "cell " + std::to_string(r) + "," + std::to_string(c) + " is no character";
        return t;
      }
      row += found;
    }
    // Trailing blanks are dropped. For an all-blank row find_last_not_of returns npos, which wraps
    // to 0 when 1 is added, so the row becomes empty but is still stored and row numbers stay
    // aligned.
    row.erase(row.find_last_not_of(' ') + 1);
    t.rows.push_back(row);
  }
  t.ok = true;
  return t;
}

}  // namespace harness
