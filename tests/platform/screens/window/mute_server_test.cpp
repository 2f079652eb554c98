// A display server that takes the connection and never answers: the window
// gives up within its limit with one line, whether it was asked for or
// chosen, and the program goes on as after any window that cannot open;
// ending signals act while it waits, and the terminal comes back as found.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "tests/harness/harness.h"

#if __has_include(<SDL.h>)
#include "platform/screens/window/probe.h"

namespace {

using harness::PtySession;
using harness::TempDir;

// Longer than the window's limit, shorter than a hang.
constexpr int limit_ms = 15000;

enum class Listen { socket_file, abstract_name, tcp, wayland };

// A server that listens and never accepts, never reads, never writes: the
// kernel completes connections into its queue, so clients connect and then
// wait for an answer that never comes.
class MuteServer {
 public:
  explicit MuteServer(Listen how) {
    for (int n = 700 + static_cast<int>(getpid() % 200); n < 1000 && fd_ < 0; ++n) open(how, n);
  }
  ~MuteServer() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  MuteServer(const MuteServer &) = delete;
  MuteServer &operator=(const MuteServer &) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string &display() const { return display_; }
  // The variable that names this server, and what the other one is set to.
  harness::Env environment(bool wayland) const {
    if (wayland) return {{"WAYLAND_DISPLAY", display_}, {"DISPLAY", ""}};
    return {{"DISPLAY", display_}, {"WAYLAND_DISPLAY", ""}};
  }

 private:
  void open(Listen how, int n) {
    if (how == Listen::tcp) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(6000 + n));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return;
      }
      fd_ = fd;
      display_ = "127.0.0.1:" + std::to_string(n);
      return;
    }
    std::string path = how == Listen::wayland ? "/tmp/mute-wayland-" + std::to_string(getpid()) + "-" + std::to_string(n)
                                              : "/tmp/.X11-unix/X" + std::to_string(n);
    if (how == Listen::socket_file || how == Listen::wayland) {
      mkdir("/tmp/.X11-unix", 01777);
      if (access(path.c_str(), F_OK) == 0) return;  // another display's
    }
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    size_t length = path.size();
    if (how == Listen::abstract_name) {
      a.sun_path[0] = '\0';
      std::memcpy(a.sun_path + 1, path.data(), path.size());
      ++length;
    } else {
      std::memcpy(a.sun_path, path.data(), path.size());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), size) != 0 || listen(fd, 16) != 0) {
      close(fd);
      return;
    }
    fd_ = fd;
    if (how != Listen::abstract_name) path_ = path;
    display_ = how == Listen::wayland ? path : ":" + std::to_string(n);
  }
  int fd_ = -1;
  std::string path_, display_;
};

struct Server {
  const char *name;
  Listen how;
};
const Server servers[] = {
    {"socket_file", Listen::socket_file},
    {"abstract_name", Listen::abstract_name},
    {"tcp", Listen::tcp},
    {"wayland", Listen::wayland},
};

const char *const mute_line = "did not answer within 5 seconds";

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

using Case = std::tuple<int, bool>;  // server, window asked for by name

class MuteDisplay : public ::testing::TestWithParam<Case> {};

// Named, the start-up fails as any window's that cannot open (-2, and the
// programs' first drawing call ends them with 255); chosen, the picture goes
// to the next screen (here none: the output is a pipe) and is drawn.
TEST_P(MuteDisplay, GivesUpWithOneLineAndFallsBack) {
  auto [si, named] = GetParam();
  MuteServer server(servers[si].how);
  ASSERT_TRUE(server.ok()) << "no display number free for the test's server";
  TempDir dir;
  dir.copy_driver();
  harness::Env env = server.environment(servers[si].how == Listen::wayland);
  env.emplace_back("SVGA_DISPLAY", named ? "window" : "");
  env.emplace_back("SVGA_SNAPSHOT", dir.file("shot.png"));
  auto r = harness::run_piped({harness::program("orbex")}, dir.path(), "6x7", env, limit_ms);
  ASSERT_FALSE(r.status.timed_out) << "start-up hung on the mute server";
  EXPECT_EQ(count(r.err, mute_line), 1u) << r.err;
  EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
  EXPECT_NE(r.err.find("DISPLAY=" + server.display() + ")"), std::string::npos) << r.err;
  if (named) {
    EXPECT_EQ(r.status.code, 255);
    EXPECT_NE(r.out.find("Graphics not initialized"), std::string::npos);
  } else {
    EXPECT_EQ(r.status.code, 0);
    EXPECT_TRUE(harness::read_png(dir.file("shot.png")).ok) << "no picture after the fallback";
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, MuteDisplay,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(servers))),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Case> &p) {
                           return std::string(servers[std::get<0>(p.param)].name) +
                                  (std::get<1>(p.param) ? "_named" : "_chosen");
                         });

// At a terminal, an ending signal sent while the window waits for the server
// ends the program by that signal at once (well before the limit), with the
// terminal's modes as they were found.
TEST(MuteDisplaySignals, EndTheProgramWhileTheWindowWaits) {
  MuteServer server(Listen::socket_file);
  ASSERT_TRUE(server.ok());
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    for (bool named : {true, false}) {
      const std::string name = std::string(strsignal(sig)) + (named ? ", named" : ", chosen");
      TempDir dir;
      dir.copy_driver();
      harness::Env env = server.environment(false);
      env.emplace_back("SVGA_DISPLAY", named ? "window" : "");
      PtySession s({harness::program("orbex")}, dir.path(), env);
      ASSERT_TRUE(s.wait_for("Select a number: ")) << name;
      s.type("6");
      ASSERT_TRUE(s.wait_for("6")) << name;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      s.send_signal(sig);
      // Well inside the window's own limit: the signal acted, not the limit.
      auto st = s.wait_exit(3000);
      EXPECT_FALSE(st.timed_out) << name;
      EXPECT_FALSE(st.exited) << name << ": exit status " << st.code;
      EXPECT_EQ(st.signal, sig) << name;
      EXPECT_TRUE(s.modes_as_found()) << name;
    }
  }
}

// DISPLAY as the X client library reads it.
TEST(DisplayAddress, IsReadAsTheXClientLibraryReadsIt) {
  struct Address {
    const char *display;
    bool valid, local;
    const char *host;
    int number;
  };
  const Address cases[] = {
      {":0", true, true, "", 0},
      {":12.1", true, true, "", 12},
      {"unix:3", true, true, "", 3},
      {"unix/:4", true, true, "", 4},
      {"localhost:10.0", true, false, "localhost", 10},
      {"127.0.0.1:7", true, false, "127.0.0.1", 7},
      {"tcp/example.org:2", true, false, "example.org", 2},
      {"tcp/:5", true, false, "localhost", 5},
      {"[::1]:6", true, false, "::1", 6},
      {"::1:6", true, false, "::1", 6},
      {"host::0", false, false, "", 0},       // DECnet
      {"", false, false, "", 0},
      {"nonsense", false, false, "", 0},
      {":", false, false, "", 0},
      {":x", false, false, "", 0},
      {":999999", false, false, "", 0},
      {"/tmp/launch/org.x:0", false, false, "", 0},  // a socket path: not guessed at
  };
  for (const Address &c : cases) {
    auto x = plat::window::parse_display(c.display);
    EXPECT_EQ(x.valid, c.valid) << c.display;
    if (!c.valid) continue;
    EXPECT_EQ(x.local, c.local) << c.display;
    EXPECT_EQ(x.host, c.host) << c.display;
    EXPECT_EQ(x.display, c.number) << c.display;
  }
}

}  // namespace
#else
TEST(MuteDisplay, NeedsSdl) { GTEST_SKIP() << "this build has no SDL2, so no window"; }
#endif
