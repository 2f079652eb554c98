// X servers that misbehave after they have answered: one that resets
// whenever its last client leaves, and one that answers the connection's
// set-up and then says nothing more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/harness/xserver.h"

#if __has_include(<SDL.h>)
namespace {

using harness::TempDir;

using harness::Xvfb;

// With orbex the server's only client, closing one picture's window resets
// the server just as the next window opens; every picture of a long run
// still gets its window.
TEST(ResettingServer, EveryPictureOfARunGetsItsWindow) {
  Xvfb x("1024x768x24", Xvfb::Reset::at_last_client);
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
                               {"SVGA_SNAPSHOT", dir.file("shot-%d.png")},
                               // What SDL's X and session-bus libraries keep
                               // until the end, which the leak checker cannot
                               // name once SDL has unloaded them.
                               {"LSAN_OPTIONS", "detect_leaks=0"}},
                              180000);
  ASSERT_FALSE(r.status.timed_out);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << "status " << r.status.code;
  // Every start-up that succeeded is a picture and a snapshot.
  int last = 0;
  while (harness::read_png(dir.file("shot-" + std::to_string(last + 1) + ".png")).ok) ++last;
  EXPECT_EQ(last, pictures);
}

// A display of its own in front of a real server, that passes each
// connection's set-up both ways and then goes silent: it reads nothing more
// from either side and sends nothing, but keeps the connections open. Every
// client library gets its answer to the set-up, and then waits for ever.
class StallingRelay {
 public:
  explicit StallingRelay(const std::string &server_socket) : server_(server_socket) {
    mkdir("/tmp/.X11-unix", 01777);
    for (int n = 600 + static_cast<int>(getpid() % 90); n < 700 && listener_ < 0; ++n) {
      std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(path.c_str(), F_OK) == 0) continue;  // another display's
      int fd = unix_socket();
      sockaddr_un a = address(path);
      if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        close(fd);
        continue;
      }
      listener_ = fd;
      path_ = path;
      display_ = ":" + std::to_string(n);
    }
    if (listener_ >= 0 && pipe2(stop_, O_CLOEXEC) == 0) thread_ = std::thread([this] { run(); });
  }
  ~StallingRelay() {
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
    if (!path_.empty()) unlink(path_.c_str());
  }
  StallingRelay(const StallingRelay &) = delete;
  StallingRelay &operator=(const StallingRelay &) = delete;
  const std::string &display() const { return display_; }
  // Connections whose client asked for more after the set-up: those wait.
  int stalled() const { return stalled_.load(); }

 private:
  struct Link {
    int client, server;
    std::string from_server;  // the set-up's answer so far
    bool answered = false;    // passed on whole: silence from now on
    bool counted = false;
    bool gone = false;
  };
  static int unix_socket() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }
  // Never held up by one side: what cannot be read or written now waits.
  static void without_blocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
  static sockaddr_un address(const std::string &path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), path.size());
    return a;
  }
  // The answer's length: 8 bytes, then as many 4-byte units as it says, in
  // the byte order the client chose.
  static size_t answer_length(const std::string &a, char order) {
    if (a.size() < 8) return 0;
    auto b = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(a[i])); };
    size_t units = order == 'B' ? b(6) << 8 | b(7) : b(7) << 8 | b(6);
    return 8 + 4 * units;
  }
  void run() {
    std::vector<Link> links;
    std::vector<char> order;  // each client's byte order, from its first byte
    for (;;) {
      std::vector<pollfd> p = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const Link &l : links) {
        // Once answered, only a client's further requests are looked for,
        // to count it as waiting; nothing is read from the server again.
        p.push_back({l.client, POLLIN, 0});
        p.push_back({l.server, static_cast<short>(l.answered ? 0 : POLLIN), 0});
      }
      if (poll(p.data(), p.size(), 1000) < 0) continue;
      if (p[0].revents != 0) break;
      const size_t polled = links.size();
      if ((p[1].revents & POLLIN) != 0) {
        int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        int s = unix_socket();
        sockaddr_un a = address(server_);
        if (c >= 0 && connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
          without_blocking(c);
          without_blocking(s);
          links.push_back({c, s, {}, false, false});
          order.push_back('l');
        } else {
          if (c >= 0) close(c);
          close(s);
        }
      }
      for (size_t i = 0; i < polled; ++i) {
        Link &l = links[i];
        char buf[4096];
        if ((p[2 + 2 * i].revents & (POLLIN | POLLHUP)) != 0) {
          ssize_t n = read(l.client, buf, sizeof buf);
          if (n == 0) {
            l.gone = true;  // the client ended: nothing more to hold
          } else if (n > 0 && !l.answered) {
            if (order[i] == 'l' && l.from_server.empty()) order[i] = buf[0];
            (void)!send(l.server, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
          } else if (n > 0 && !l.counted) {
            l.counted = true;
            ++stalled_;
          }
        }
        if ((p[3 + 2 * i].revents & POLLIN) != 0 && !l.answered) {
          ssize_t n = read(l.server, buf, sizeof buf);
          if (n <= 0) continue;
          l.from_server.append(buf, static_cast<size_t>(n));
          size_t whole = answer_length(l.from_server, order[i]);
          size_t pass = whole != 0 && l.from_server.size() >= whole ? whole : 0;
          if (pass != 0) {
            (void)!send(l.client, l.from_server.data(), pass, MSG_NOSIGNAL);
            l.answered = true;
          }
        }
      }
      for (size_t i = polled; i-- > 0;) {
        if (!links[i].gone) continue;
        close(links[i].client);
        close(links[i].server);
        links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    for (const Link &l : links) {
      close(l.client);
      close(l.server);
    }
  }
  std::string server_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::string path_, display_;
  std::atomic<int> stalled_{0};
  std::thread thread_;
};

// The program waits inside the client library for a server that will never
// answer; the signals that end it still end it at once, by that signal, with
// the terminal's modes as found. Ctrl-C is typed at the terminal.
TEST(StallingServer, EndingSignalsEndTheProgramAtOnce) {
  Xvfb x("1024x768x24");
  if (x.display().empty()) GTEST_SKIP() << "Xvfb is needed (scripts/setup-debian)";
  StallingRelay relay(x.socket_path());
  ASSERT_FALSE(relay.display().empty()) << "no display number free for the relay";
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    for (bool named : {true, false}) {
      const std::string name = std::string(strsignal(sig)) + (named ? ", named" : ", chosen");
      TempDir dir;
      dir.copy_driver();
      const int before = relay.stalled();
      harness::PtySession s({harness::program("orbex")}, dir.path(),
                            {{"DISPLAY", relay.display()},
                             {"WAYLAND_DISPLAY", ""},
                             {"SVGA_DISPLAY", named ? "window" : ""}});
      ASSERT_TRUE(s.wait_for("Select a number: ")) << name;
      s.type("6");
      // Until the program's own connection waits behind the set-up.
      for (int i = 0; i < 1000 && relay.stalled() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_GT(relay.stalled(), before) << name << ": the program never reached the stall";
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (sig == SIGINT)
        s.type("\x03");
      else
        s.send_signal(sig);
      auto st = s.wait_exit(3000);
      EXPECT_FALSE(st.timed_out) << name << ": deaf to the signal";
      EXPECT_FALSE(st.exited) << name << ": exit status " << st.code;
      EXPECT_EQ(st.signal, sig) << name;
      EXPECT_TRUE(s.modes_as_found()) << name;
    }
  }
}

}  // namespace
#else
TEST(ResettingServer, NeedsSdl) {
  GTEST_SKIP() << "this build has no SDL2, so no window";
}
#endif
