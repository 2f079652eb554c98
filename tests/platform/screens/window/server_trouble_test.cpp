// X servers that misbehave after they have answered: one that resets
// whenever its last client leaves, and one that answers the connection's
// set-up and then says nothing more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/harness/harness.h"

#if __has_include(<SDL.h>)
namespace {

using harness::TempDir;

// Xvfb on a display number nobody else has, killed with the test however it
// ends. `resets`: it resets whenever its last client leaves, as an xinit
// session's server does; otherwise it keeps its state (-noreset).
class XServer {
 public:
  explicit XServer(bool resets) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<const char *> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp"};
    if (!resets) argv.push_back("-noreset");
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execvp("Xvfb", const_cast<char *const *>(argv.data()));
      _exit(127);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number_ += c;
    }
    close(fds[0]);
  }
  ~XServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  XServer(const XServer &) = delete;
  XServer &operator=(const XServer &) = delete;
  // ":N"; empty when Xvfb could not start.
  std::string display() const { return number_.empty() ? "" : ":" + number_; }
  // Where a client connects to it.
  std::string socket_path() const { return "/tmp/.X11-unix/X" + number_; }

 private:
  pid_t pid_ = -1;
  std::string number_;
};

// With orbex the server's only client, closing one picture's window resets
// the server just as the next window opens; every picture of a long run
// still gets its window.
TEST(ResettingServer, EveryPictureOfARunGetsItsWindow) {
  XServer x(true);
  if (x.display().empty()) GTEST_SKIP() << "Xvfb is needed (scripts/setup-debian)";
  TempDir dir;
  dir.copy_driver();
  constexpr int pictures = 60;
  std::string keys;
  // Each picture: drawn whole (the keys wait for its end), then one key.
  for (int i = 0; i < pictures; ++i) keys += "6x";
  keys += "7";
  auto r = harness::run_piped({harness::program("orbex")}, dir.path(), keys,
                              {{"DISPLAY", x.display()},
                               {"SVGA_DISPLAY", "window"},
                               {"SVGA_KEYS", "after"},
                               {"SVGA_SNAPSHOT", dir.file("shot-%d.png")}},
                              180000);
  ASSERT_FALSE(r.status.timed_out);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << "status " << r.status.code;
  // Every start-up that succeeded is a picture and a snapshot.
  int last = 0;
  while (harness::read_png(dir.file("shot-" + std::to_string(last + 1) + ".png")).ok) ++last;
  EXPECT_EQ(last, pictures);
}

}  // namespace
#else
TEST(ResettingServer, NeedsSdl) { GTEST_SKIP() << "this build has no SDL2, so no window"; }
#endif
