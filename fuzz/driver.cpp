// The driver file: whatever the decoder accepts must be exactly what the
// encoder writes for what it decoded, and must start the kernel exactly when
// it has the mode the programs ask for, with that mode's palette on screen.
// The fuzzer hands the input in a buffer of its own size, so the sanitizer
// sees any read past the file's end.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/checks.h"
#include "platform/frame/frame.h"
#include "platform/graphics.h"
#include "platform/kernel/current.h"
#include "platform/kernel/driver_file.h"

namespace fuzz {
namespace {

constexpr const char *registered = "Svga256";
constexpr int16_t asked_mode = 3;
constexpr int16_t invalid_driver = -4, invalid_mode = -10;
constexpr size_t largest_file = 32767;

int16_t detect() {
  return asked_mode;
}

std::string same_image(const plat::DriverImage &a, const plat::DriverImage &b) {
  if (a.name != b.name) return "the name changed";
  if (a.modes.size() != b.modes.size()) return "the number of modes changed";
  for (size_t i = 0; i < a.modes.size(); ++i) {
    const plat::DriverMode &x = a.modes[i], &y = b.modes[i];
    if (x.number != y.number || x.width != y.width || x.height != y.height ||
        x.colours != y.colours || x.description != y.description)
      return "mode " + std::to_string(i) + " changed";
    if (x.palette != y.palette) return "the palette of mode " + std::to_string(i) + " changed";
  }
  return "";
}

// The rules of the layout, for what the decoder accepted.
std::string follows_layout(const plat::DriverImage &image) {
  if (!plat::valid_driver_name(image.name)) return "accepted the name '" + image.name + "'";
  if (image.modes.empty() || image.modes.size() > plat::driver_modes_max)
    return "accepted " + std::to_string(image.modes.size()) + " modes";
  for (const plat::DriverMode &m : image.modes) {
    if (m.width < 1 || m.width > 32767 || m.height < 1 || m.height > 32767)
      return "accepted a mode of " + std::to_string(m.width) + " x " + std::to_string(m.height);
    if (m.colours < 2 || m.colours > 256 || m.palette.size() != m.colours)
      return "accepted a palette of " + std::to_string(m.palette.size()) + " for " +
             std::to_string(m.colours) + " colours";
    if (m.description.size() > plat::driver_description_max)
      return "accepted a description of " + std::to_string(m.description.size()) + " characters";
  }
  return "";
}

// A folder of this process's own, holding the file the kernel reads.
// Never destroyed: the exit handler that removes it runs after destructors.
const std::string &folder() {
  static const std::string *dir = [] {
    // In memory where the system has such a folder: rewriting a file on
    // disk for every input would cost milliseconds each.
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    auto *d = new std::string(std::string(base) + "/driver-check-XXXXXX");
    if (mkdtemp(d->data()) == nullptr)
      d->clear();
    else
      std::atexit([] {
        std::remove((folder() + "/" + registered + ".BGI").c_str());
        rmdir(folder().c_str());
      });
    return d;
  }();
  return *dir;
}

// The kernel's start-up on `input` as the driver file, against what the
// decoder made of it (`image`, when `decoded`).
std::string start_kernel(Bytes input, bool decoded, const plat::DriverImage &image) {
  static const bool ready = [] {
    setenv("SVGA_DISPLAY", "none", 1);
    unsetenv("SVGA_SNAPSHOT");
    return installuserdriver(registered, detect) > 0;
  }();
  if (!ready || folder().empty()) return "";
  const std::string path = folder() + "/" + registered + ".BGI";
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return "";
  const bool written = std::fwrite(input.data(), 1, input.size(), f) == input.size();
  if (std::fclose(f) != 0 || !written) return "";

  int16_t want = 1;
  const plat::DriverMode *mode = nullptr;
  if (input.empty() || input.size() > largest_file || !decoded ||
      strcasecmp(image.name.c_str(), registered) != 0) {
    want = invalid_driver;
  } else {
    for (const plat::DriverMode &m : image.modes)
      if (m.number == asked_mode) mode = &m;
    if (mode == nullptr || mode->width != plat::screen_width ||
        mode->height != plat::screen_height || mode->colours != 256)
      want = invalid_mode;
  }

  int16_t driver = 0, mode_number = 0;
  initgraph(&driver, &mode_number, folder().c_str());
  const bool open = plat::graphics_open();
  std::string why;
  if (want > 0 && (!open || driver < 1))
    why = "the kernel refused a driver it should start (" + std::to_string(driver) + ")";
  else if (want < 0 && (open || driver != want))
    why =
        "the kernel gave " + std::to_string(driver) + " where " + std::to_string(want) + " is due";
  else if (open && mode != nullptr) {
    const plat::Frame &frame = plat::current_frame();
    for (size_t i = 0; i < frame.palette.size() && why.empty(); ++i)
      if (!(frame.palette[i] == mode->palette[i]))
        why = "colour " + std::to_string(i) + " is not the driver's";
  }
  closegraph();
  return why;
}

// Every check on one file.
std::string check_file(Bytes input) {
  plat::DriverImage image;
  std::string refused;
  const bool decoded = plat::decode_driver(input, image, refused);
  if (decoded) {
    if (std::string why = follows_layout(image); !why.empty()) return why;
    const std::vector<uint8_t> again = plat::encode_driver(image);
    if (!std::equal(again.begin(), again.end(), input.begin(), input.end()))
      return "encoded again, the file is not the one accepted";
    plat::DriverImage second;
    if (!plat::decode_driver(again, second, refused))
      return "its own encoding is refused: " + refused;
    if (std::string why = same_image(image, second); !why.empty()) return "decoded again, " + why;
  } else if (refused.empty()) {
    return "refused without a reason";
  }
  return start_kernel(input, decoded, image);
}

}  // namespace

std::string check_driver(Bytes input) {
  if (std::string why = check_file(input); !why.empty()) return why;
  // Almost every change to a file breaks its integrity check, which would
  // keep the fuzzer from ever reaching the rest: the same file sealed anew
  // (in a buffer of its own size) is checked too.
  std::vector<uint8_t> sealed(input.begin(), input.end());
  plat::seal_driver(sealed);
  if (std::string why = check_file(sealed); !why.empty()) return "sealed anew: " + why;
  return "";
}

}  // namespace fuzz
