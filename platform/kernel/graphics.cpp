// The graphics kernel: the table of registered drivers, start-up from the
// driver file, drawing into the frame, and the way back to text.
//
// Start-up goes in order (choose the driver, find its file, read it, check it,
// find the mode, open the screen) and only after the last step is any state
// changed, so a failure at any step leaves the kernel not initialised and the
// frame showing what it showed. A failure says why in one line on standard
// error, with the file's path: the programs never look at the result, and
// the kernel's own message at their first drawing call cannot tell a
// missing file from a broken one, nor where it was looked for.
#include "platform/graphics.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/core.h"
#include "platform/kernel/current.h"
#include "platform/kernel/driver_file.h"
#include "platform/kernel/errors.h"
#include "platform/frame/font8x8.h"
#include "platform/frame/frame.h"
#include "platform/screens/screen.h"
#include "platform/kernel/snapshot.h"

namespace {

using plat::GraphError;

// The kernel has no hardware of its own to probe, so the table holds only
// what programs register.
constexpr size_t table_size = 10;
// A driver file larger than this is not one.
constexpr off_t driver_size_max = 32767;
// The one screen this kernel drives.
constexpr int mode_width = plat::screen_width;
constexpr int mode_height = plat::screen_height;
constexpr int mode_colours = 256;

struct Registered {
  std::string name;
  int16_t (*detect)() = nullptr;
};

struct Kernel {
  Registered table[table_size];
  size_t registered = 0;
  GraphError status = GraphError::ok;
  uint8_t background = 0;
  int16_t cx = 0, cy = 0;  // current position
  std::unique_ptr<plat::DriverImage> driver;
  std::unique_ptr<plat::Screen> screen;
  int pictures = 0;  // successful start-ups in this run: the snapshot's number
  bool hooks_installed = false;
};

// What every drawing call reads, kept apart from the rest so that putpixel
// touches as little as possible.
bool open_now = false;
uint8_t colour_now = 0;
plat::Frame frame;
Kernel kernel;

[[noreturn]] void not_initialized() {
  std::printf("\nBGI Error: %s\n\n", plat::error_text(GraphError::not_initialized));
  std::exit(255);
}

inline void plot(int x, int y, uint8_t c) {
  if (static_cast<unsigned>(x) < static_cast<unsigned>(mode_width) &&
      static_cast<unsigned>(y) < static_cast<unsigned>(mode_height))
    frame.pixels[y][x] = c;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    // ASCII only: the answer must not depend on the user's locale.
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return true;
}

// The entry of `dir` named `file` in any case of letters: the exact spelling
// when present, else the first in byte order, so the choice never depends on
// the order the directory happens to list them in.
std::optional<std::string> find_in(const std::string &dir, const std::string &file) {
  const std::string exact = dir.back() == '/' ? dir + file : dir + "/" + file;
  // Asked for by name first: a folder that may be entered but not listed
  // (mode 711, as home folders often are) still holds the file.
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return exact;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent *e = readdir(d)) {
    std::string_view n = e->d_name;
    if (!same_name(n, file)) continue;
    if (n == file) {
      best = std::string(n);
      break;
    }
    if (!best || n < *best) best = std::string(n);
  }
  closedir(d);
  if (!best) return std::nullopt;
  return dir.back() == '/' ? dir + *best : dir + "/" + *best;
}

// The copy of `file` that an install of the programs put beside them, in
// full; nothing in a build folder or a web page, where there is none.
std::optional<std::string> installed_copy(const std::string &file) {
#if defined(PLAT_DRIVER_DIR_FROM_BIN)
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return std::nullopt;
  std::string bin(exe, static_cast<size_t>(n));
  bin.erase(bin.rfind('/') + 1);
  char *dir = realpath((bin + PLAT_DRIVER_DIR_FROM_BIN).c_str(), nullptr);
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found = find_in(dir, file);
  std::free(dir);
  struct stat st;
  if (found && (stat(found->c_str(), &st) != 0 || !S_ISREG(st.st_mode))) found.reset();
  return found;
#else
  (void)file;
  return std::nullopt;
#endif
}

// `dir` as the user would look for it: absolute, without "./".
std::string shown_dir(const std::string &dir) {
  if (!dir.empty() && dir.front() == '/') return dir;
  char *cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return dir == "." ? "the current folder" : dir;
  std::string here = cwd;
  std::free(cwd);
  if (dir == "." || dir == "./") return here;
  return (here == "/" ? here : here + "/") + dir;
}

std::string shown_path(const std::string &found) {
  size_t slash = found.rfind('/');
  if (slash == std::string::npos) return shown_dir(".") + "/" + found;
  std::string dir = shown_dir(found.substr(0, slash));
  return (dir == "/" ? dir : dir + "/") + found.substr(slash + 1);
}

const char *kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

GraphError read_driver_file(const std::string &path, std::vector<uint8_t> &bytes,
                            std::string &why) {
  // Non-blocking: a FIFO under the driver's name must not hang the start-up.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = std::string("cannot be opened: ") + std::strerror(errno);
    return GraphError::file_not_found;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) {
    why = std::string("cannot be read: ") + std::strerror(errno);
    return GraphError::io_error;
  }
  if (!S_ISREG(st.st_mode)) {
    why = std::string("not a regular file (") + kind_of(st.st_mode) + ")";
    return GraphError::io_error;
  }
  if (st.st_size == 0) {
    why = "empty, not a driver file";
    return GraphError::invalid_driver;
  }
  if (st.st_size > driver_size_max) {
    why = std::to_string(st.st_size) + " bytes, larger than a driver file can be (" +
          std::to_string(driver_size_max) + ")";
    return GraphError::invalid_driver;
  }
  try {
    bytes.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc &) {
    why = "not enough memory to load it";
    return GraphError::no_memory;
  }
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // A file that shrinks while it is read was not read.
    if (n <= 0) {
      why = n < 0 ? std::string("cannot be read: ") + std::strerror(errno)
                  : std::string("cannot be read: it grew shorter while it was read");
      return GraphError::io_error;
    }
    got += static_cast<size_t>(n);
  }
  return GraphError::ok;
}

// Ends the session without a snapshot: the screen goes, the kernel is
// closed, and the text screen comes back blank with the cursor top-left.
void end_session() {
  if (!open_now) return;
  open_now = false;
  plat::con::detach();
  kernel.screen.reset();
  kernel.driver.reset();
  plat::con::blank_text_screen();
}

void forget_texts() {
  std::memset(frame.texts, 0, sizeof frame.texts);
  frame.text_count = 0;
}

// Keeps what outtextxy showed for the screens that cannot show the font:
// the cells from `first` to `last` of `text` drawn from column `left`.
void remember_text(int left, int y, const char *text, size_t first, size_t last) {
  plat::FrameText t{};
  t.x = static_cast<int16_t>(left);
  t.y = static_cast<int16_t>(y);
  for (size_t i = first; i < last && t.length < plat::FrameText::capacity; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    t.text[t.length++] = c >= 32 && c <= 126 ? static_cast<char>(c) : ' ';
  }
  if (t.length == 0) return;
  auto &n = frame.text_count;
  size_t at = 0;
  while (at < n && !(frame.texts[at].x == t.x && frame.texts[at].y == t.y)) ++at;
  if (at == n && n == plat::Frame::max_texts) {
    // Full: the oldest text gives way.
    std::memmove(&frame.texts[0], &frame.texts[1], sizeof(plat::FrameText) * (n - 1));
    at = n - 1;
  } else if (at == n) {
    ++n;
  } else {
    // Drawn again: it moves to the end, as the newest.
    std::memmove(&frame.texts[at], &frame.texts[at + 1], sizeof(plat::FrameText) * (n - 1 - at));
    at = n - 1;
  }
  frame.texts[at] = t;
}

void close_at_exit() {
  closegraph();
}

// What is wrong with mode `mode` of a driver, for the user; empty when
// nothing is.
std::string mode_fault(const plat::DriverMode *m, int mode) {
  if (m == nullptr) return "the driver has no mode " + std::to_string(mode);
  if (m->width == mode_width && m->height == mode_height && m->colours == mode_colours) return {};
  auto size = [](int w, int h, int c) {
    return std::to_string(w) + " x " + std::to_string(h) + " with " + std::to_string(c) + " colours";
  };
  return "mode " + std::to_string(mode) + " is " + size(m->width, m->height, m->colours) +
         ", not " + size(mode_width, mode_height, mode_colours);
}

// Steps 2 to 6 of the start-up for driver `index` in mode `mode`. A failure
// sets `why` to the line that tells the user, or leaves it empty where the
// line has been said already.
GraphError start(size_t index, int mode, const char *path, std::string &why) {
  const std::string file = kernel.table[index].name + ".BGI";
  std::optional<std::string> found;
  const bool has_path = path != nullptr && *path != '\0';
  if (has_path) found = find_in(path, file);
  if (!found) found = find_in(".", file);
  if (!found) {
    why = file + ": no such file in " +
          (has_path ? shown_dir(path) + " or in " + shown_dir(".")
                    : shown_dir(".") + " (the driver file is looked for in the current folder only)");
    if (std::optional<std::string> copy = installed_copy(file))
      why += "; the installed copy is " + *copy + ": start the program in a folder that holds it";
    return GraphError::file_not_found;
  }
  const std::string where = shown_path(*found);

  std::vector<uint8_t> bytes;
  if (GraphError e = read_driver_file(*found, bytes, why); e != GraphError::ok) {
    why = where + ": " + why;
    return e;
  }

  std::unique_ptr<plat::DriverImage> image;
  try {
    image = std::make_unique<plat::DriverImage>();
  } catch (const std::bad_alloc &) {
    why = where + ": not enough memory to load it";
    return GraphError::no_memory;
  }
  if (!plat::decode_driver(bytes, *image, why)) {
    why = where + ": not a driver file (" + why + ")";
    return GraphError::invalid_driver;
  }
  if (!same_name(image->name, kernel.table[index].name)) {
    why = where + ": the driver in it is named " + image->name + ", not " + kernel.table[index].name;
    return GraphError::invalid_driver;
  }

  const plat::DriverMode *chosen = nullptr;
  for (const plat::DriverMode &m : image->modes)
    if (m.number == mode) chosen = &m;
  if (std::string fault = mode_fault(chosen, mode); !fault.empty()) {
    why = where + ": " + fault;
    return GraphError::invalid_mode;
  }

  // Whatever the program printed belongs to the text screen it is leaving.
  std::fflush(stdout);
  // A screen that cannot start is -2 to the program; the user hears why
  // only of a screen they named, and once: a screen that gave up on a mute
  // display server has said so itself and leaves no refusal.
  std::string refusal;
  std::unique_ptr<plat::Screen> screen =
      plat::open_screen(program_invocation_short_name, plat::con::events(), refusal);
  if (!screen) {
    if (!refusal.empty()) plat::con::say(refusal);
    return GraphError::not_detected;
  }

  std::memset(frame.pixels, 0, sizeof frame.pixels);
  forget_texts();
  for (size_t i = 0; i < frame.palette.size(); ++i) frame.palette[i] = chosen->palette[i];
  kernel.background = 0;
  colour_now = static_cast<uint8_t>(mode_colours - 1);
  kernel.cx = kernel.cy = 0;
  kernel.driver = std::move(image);
  kernel.screen = std::move(screen);
  ++kernel.pictures;
  open_now = true;
  plat::con::attach(kernel.screen.get(), &frame);
  // Shown when the screen sees fit: a terminal holds back a black first
  // frame that the next would follow within its quarter second.
  kernel.screen->refresh(frame);
  if (!kernel.hooks_installed) {
    kernel.hooks_installed = true;
    // The program's end, however it comes, writes the snapshot and closes
    // the window; a fatal signal only takes the screen away.
    std::atexit(close_at_exit);
    plat::con::on_fatal_signal(end_session);
  }
  return GraphError::ok;
}

}  // namespace

namespace plat {

const Frame &current_frame() {
  return frame;
}
bool graphics_open() {
  return open_now;
}

}  // namespace plat

int16_t installuserdriver(const char *name, int16_t (*detect)()) {
  // The name becomes a file name, so only plain names are taken.
  if (name == nullptr ||
      !plat::valid_driver_name({name, strnlen(name, plat::driver_name_max + 1)})) {
    kernel.status = GraphError::table_full;
    return static_cast<int16_t>(kernel.status);
  }
  kernel.status = GraphError::ok;
  for (size_t i = 0; i < kernel.registered; ++i)
    if (same_name(kernel.table[i].name, name)) {
      kernel.table[i].detect = detect;
      return static_cast<int16_t>(i + 1);
    }
  if (kernel.registered == table_size) {
    kernel.status = GraphError::table_full;
    return static_cast<int16_t>(kernel.status);
  }
  kernel.table[kernel.registered] = Registered{name, detect};
  return static_cast<int16_t>(++kernel.registered);
}

void initgraph(int16_t *driver, int16_t *mode, const char *path) {
  // A second start-up replaces the session that is open; its picture is
  // given up, as a fatal signal would.
  end_session();
  if (driver == nullptr || mode == nullptr) {
    kernel.status = GraphError::not_detected;
    return;
  }
  std::string why;
  auto fail = [&](GraphError e) {
    kernel.status = e;
    *driver = static_cast<int16_t>(e);
    if (!why.empty()) plat::con::say(why);
  };
  size_t index = 0;
  if (*driver == 0) {
    bool detected = false;
    for (size_t i = 0; i < kernel.registered && !detected; ++i) {
      if (kernel.table[i].detect == nullptr) continue;
      int16_t m = kernel.table[i].detect();
      if (m >= 0) {
        detected = true;
        index = i;
        *driver = static_cast<int16_t>(i + 1);
        *mode = m;
      }
    }
    if (!detected) {
      why = "graphics: no registered driver answered its detection";
      return fail(GraphError::not_detected);
    }
  } else if (*driver > 0 && static_cast<size_t>(*driver) <= kernel.registered) {
    index = static_cast<size_t>(*driver) - 1;
  } else {
    why = "graphics: driver " + std::to_string(*driver) + " is not registered";
    return fail(GraphError::not_detected);
  }
  GraphError e = start(index, *mode, path, why);
  if (e != GraphError::ok) return fail(e);
  kernel.status = GraphError::ok;
}

int16_t graphstatus() {
  return static_cast<int16_t>(kernel.status);
}

const char *graphmessage(int16_t code) {
  return plat::error_text(static_cast<GraphError>(code));
}

void cleardevice() {
  if (!open_now) [[unlikely]]
    not_initialized();
  std::memset(frame.pixels, kernel.background, sizeof frame.pixels);
  forget_texts();
  kernel.cx = kernel.cy = 0;
  plat::con::tick();
}

void setcolor(int16_t colour) {
  if (!open_now) [[unlikely]]
    not_initialized();
  colour_now = static_cast<uint8_t>(colour);
}

void putpixel(int16_t x, int16_t y, int16_t colour) {
  if (!open_now) [[unlikely]]
    not_initialized();
  if (static_cast<uint16_t>(x) < mode_width && static_cast<uint16_t>(y) < mode_height)
    frame.pixels[y][x] = static_cast<uint8_t>(colour);
  plat::con::tick();
}

void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  if (!open_now) [[unlikely]]
    not_initialized();
  // The pixels are those of the line drawn from its end with the smaller
  // major coordinate, so a line and its reverse cover the same pixels. Each
  // step's offset on the minor axis is rounded, halves away from that end.
  // Only the part of the major axis on the screen is walked.
  int ax = x1, ay = y1, bx = x2, by = y2;
  const int dx = std::abs(bx - ax), dy = std::abs(by - ay);
  if (dx >= dy) {
    if (ax > bx) std::swap(ax, bx), std::swap(ay, by);
    const int step = by >= ay ? 1 : -1;
    const int from = std::max(ax, 0), to = std::min(bx, mode_width - 1);
    for (int x = from; x <= to; ++x) {
      const long long i = x - ax;
      const int off = dx == 0 ? 0 : static_cast<int>((2 * i * dy + dx) / (2LL * dx));
      plot(x, ay + step * off, colour_now);
    }
  } else {
    if (ay > by) std::swap(ax, bx), std::swap(ay, by);
    const int step = bx >= ax ? 1 : -1;
    const int from = std::max(ay, 0), to = std::min(by, mode_height - 1);
    for (int y = from; y <= to; ++y) {
      const long long i = y - ay;
      const int off = static_cast<int>((2 * i * dx + dy) / (2LL * dy));
      plot(ax + step * off, y, colour_now);
    }
  }
  plat::con::tick();
}

void outtextxy(int16_t x, int16_t y, const char *text) {
  if (!open_now) [[unlikely]]
    not_initialized();
  if (text == nullptr) return;
  // Cells only move right, so the walk ends at the screen's right edge even
  // for a very long text.
  int left = x;
  size_t first = 0, at = 0;
  int first_left = 0;
  bool any = false;
  for (const char *p = text; *p != '\0' && left < mode_width; ++p, ++at, left += 8) {
    if (left + 8 <= 0) continue;
    if (!any) first = at, first_left = left, any = true;
    const plat::Glyph &g = plat::glyph(static_cast<unsigned char>(*p));
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col)
        if (g[row] & (0x80u >> col)) plot(left + col, y + row, colour_now);
  }
  if (any && y > -8 && y < mode_height) remember_text(first_left, y, text, first, at);
  plat::con::tick();
}

void closegraph() {
  if (!open_now) return;
  plat::take_snapshot(frame, kernel.pictures);
  end_session();
}
