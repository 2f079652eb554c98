// Helpers for the kernel's in-process tests: a working directory of the
// test's own, the built driver as data, and what a call changed in the frame.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/driver_file.h"
#include "platform/frame/frame.h"
#include "platform/kernel/current.h"
#include "tests/harness/harness.h"

namespace kernel_test {

// The kernel opens the headless screen however the tests were started.
inline const bool headless = [] {
  setenv("SVGA_DISPLAY", "none", 1);
  return true;
}();

// Makes a fresh directory the working directory until the object goes.
class InTempDir {
 public:
  InTempDir() {
    char *cwd = getcwd(nullptr, 0);
    old_ = cwd;
    std::free(cwd);
    if (chdir(dir_.path().c_str()) != 0) ADD_FAILURE() << "chdir " << dir_.path();
  }
  ~InTempDir() {
    if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back to " << old_;
  }
  InTempDir(const InTempDir &) = delete;
  InTempDir &operator=(const InTempDir &) = delete;
  const harness::TempDir &dir() const { return dir_; }

 private:
  std::string old_;
  harness::TempDir dir_;
};

inline std::vector<uint8_t> read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The driver the build made, decoded.
inline plat::DriverImage built_driver() {
  plat::DriverImage image;
  std::string why;
  EXPECT_TRUE(plat::decode_driver(read_bytes(harness::program("Svga256.BGI")), image, why)) << why;
  return image;
}

using Pixel = std::pair<int, int>;  // column, row

// Every pixel whose value differs between two frames.
inline std::set<Pixel> changed(const plat::Frame &before, const plat::Frame &after) {
  std::set<Pixel> out;
  for (int y = 0; y < plat::screen_height; ++y)
    for (int x = 0; x < plat::screen_width; ++x)
      if (before.pixels[y][x] != after.pixels[y][x]) out.insert({x, y});
  return out;
}

// Runs `scenario` in a child process and returns the numbers it recorded.
// The kernel's state is the process's: a child starts from the parent's (an
// empty driver table when the parent registered nothing) and changes nothing
// in it.
inline std::vector<int> in_child(const std::function<std::vector<int>()> &scenario) {
  int result[2];
  if (pipe(result) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork";
    return {};
  }
  if (pid == 0) {
    close(result[0]);
    std::vector<int> out = scenario();
    const size_t bytes = out.size() * sizeof(int);
    _exit(write(result[1], out.data(), bytes) == static_cast<ssize_t>(bytes) ? 0 : 2);
  }
  close(result[1]);
  std::vector<int> out;
  int v;
  while (read(result[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v)) out.push_back(v);
  close(result[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return out;
}

}  // namespace kernel_test
