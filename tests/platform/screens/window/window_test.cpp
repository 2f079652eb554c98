// The window screen on a real X server (Xvfb, started here on a free
// display): the window opens with the program's name, shows the frame
// through the palette, takes keys, and is gone after closegraph.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#define HAVE_XLIB 1
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/harness/xserver.h"

#if defined(HAVE_XLIB) && __has_include(<SDL.h>)
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using harness::compare_with_snapshot;
using harness::find_tool;
using harness::parse_xwd;
using harness::Shot;
using harness::Xvfb;

// Xlib for the test's own requests, loaded as the programs load it, so that
// the test needs no X library at link time.
struct XClient {
  void *lib = nullptr;
  Display *(*open_display)(const char *) = nullptr;
  int (*close_display)(Display *) = nullptr;
  Atom (*intern)(Display *, const char *, Bool) = nullptr;
  Status (*send)(Display *, Window, Bool, long, XEvent *) = nullptr;
  int (*flush)(Display *) = nullptr;
  int (*sync)(Display *, Bool) = nullptr;
  int (*select_input)(Display *, Window, long) = nullptr;
  Window (*root)(Display *) = nullptr;
  int (*pending)(Display *) = nullptr;
  int (*next_event)(Display *, XEvent *) = nullptr;
  int (*destroy_window)(Display *, Window) = nullptr;
  Display *d = nullptr;

  explicit XClient(const std::string &display) {
    lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    auto get = [&](auto &f, const char *name) { f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(lib, name)); };
    get(open_display, "XOpenDisplay");
    get(close_display, "XCloseDisplay");
    get(intern, "XInternAtom");
    get(send, "XSendEvent");
    get(flush, "XFlush");
    get(sync, "XSync");
    get(select_input, "XSelectInput");
    get(root, "XDefaultRootWindow");
    get(pending, "XPending");
    get(next_event, "XNextEvent");
    get(destroy_window, "XDestroyWindow");
    if (open_display && close_display && intern && send && flush && sync && select_input && root &&
        pending && next_event && destroy_window)
      d = open_display(display.c_str());
  }
  ~XClient() {
    if (d != nullptr) close_display(d);
    if (lib != nullptr) dlclose(lib);
  }
  bool ok() const { return d != nullptr; }
};

// What happens to the desktop's top-level windows while the watcher lives.
class WindowWatcher {
 public:
  explicit WindowWatcher(const std::string &display) : x_(display) {
    if (!x_.ok()) return;
    x_.select_input(x_.d, x_.root(x_.d), SubstructureNotifyMask);
    x_.sync(x_.d, False);
  }
  bool ok() const { return x_.ok(); }
  struct Counts {
    int created = 0, mapped = 0, destroyed = 0;
    int windows_mapped = 0;  // distinct windows
    int destroyed_after_map = 0;
  };
  Counts counts() {
    x_.sync(x_.d, False);
    while (x_.pending(x_.d) > 0) {
      XEvent e;
      x_.next_event(x_.d, &e);
      if (e.type == CreateNotify) ++c_.created;
      if (e.type == MapNotify) {
        ++c_.mapped;
        if (std::find(mapped_.begin(), mapped_.end(), e.xmap.window) == mapped_.end())
          mapped_.push_back(e.xmap.window);
      }
      if (e.type == DestroyNotify) {
        ++c_.destroyed;
        if (std::find(mapped_.begin(), mapped_.end(), e.xdestroywindow.window) != mapped_.end())
          ++c_.destroyed_after_map;
      }
    }
    c_.windows_mapped = static_cast<int>(mapped_.size());
    return c_;
  }

 private:
  XClient x_;
  Counts c_;
  std::vector<Window> mapped_;
};

class WindowScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    xdotool_ = find_tool("xdotool");
    xwd_ = find_tool("xwd");
    if (find_tool("Xvfb").empty() || xdotool_.empty() || xwd_.empty())
      GTEST_SKIP() << "Xvfb, xdotool and xwd are needed for the window tests (scripts/setup-debian)";
    x_ = std::make_unique<Xvfb>(desktop());
    ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
    dir_.copy_driver();
  }

  // The X server's screen: room for the frame once, not twice.
  virtual std::string desktop() const { return "1024x768x24"; }

  harness::Env env(harness::Env more = {}) const {
    more.emplace_back("SVGA_DISPLAY", "window");
    more.emplace_back("DISPLAY", x_->display());
    more.emplace_back("SVGA_SNAPSHOT", dir_.file("snap-%d.png"));
    // The X and session-bus client libraries that SDL loads keep a few
    // allocations until the process ends, and SDL unloads them first, so the
    // leak checker cannot even name them. Everything else stays checked.
    more.emplace_back("LSAN_OPTIONS", "detect_leaks=0");
    return more;
  }

  harness::RunResult tool(const std::vector<std::string> &argv, int timeout_ms = 15000) const {
    return harness::run_piped(argv, dir_.path(), "", {{"DISPLAY", x_->display()}}, timeout_ms);
  }

  std::string wait_window(const std::string &name) const {
    return harness::wait_window(xdotool_, x_->display(), name);
  }

  // The demo's window once it has drawn; empty, with the reason recorded,
  // when it never came.
  std::string demo_window(harness::PtySession &s) const {
    if (!s.wait_for("drawn")) {
      ADD_FAILURE() << "the demo never drew: " << s.output();
      return {};
    }
    std::string id = wait_window("screen_demo");
    if (id.empty()) ADD_FAILURE() << "no window named screen_demo";
    return id;
  }

  // How the window's picture differs from the first snapshot; empty if not.
  std::string differs_from_snapshot(const Shot &seen) const {
    return compare_with_snapshot(seen, harness::read_png(dir_.file("snap-1.png")));
  }

  bool window_exists(const std::string &name) const {
    auto r = tool({xdotool_, "search", "--name", "^" + name + "$"});
    return r.status.exited && r.status.code == 0 && !r.out.empty();
  }

  // Focuses the window and types the keys through the server's test
  // extension, as a person would; the window may well be gone afterwards.
  void keys(const std::string &name, const std::vector<std::string> &names) const {
    auto f = tool({xdotool_, "search", "--sync", "--onlyvisible", "--name", "^" + name + "$",
                   "windowfocus"});
    ASSERT_TRUE(f.status.exited && f.status.code == 0) << "xdotool: " << f.err;
    std::vector<std::string> argv{xdotool_, "key", "--delay", "50"};
    argv.insert(argv.end(), names.begin(), names.end());
    auto k = tool(argv);
    ASSERT_TRUE(k.status.exited && k.status.code == 0) << "xdotool: " << k.err;
  }

  Shot shot(const std::string &id) const {
    return parse_xwd(tool({xwd_, "-silent", "-id", id}).out);
  }

  // The window's picture once it has stopped changing and is not all black.
  Shot settled_shot(const std::string &id) const {
    Shot last;
    for (int i = 0; i < 100; ++i) {
      Shot s = shot(id);
      bool blank = true;
      for (uint32_t p : s.rgb) blank &= (p == 0);
      if (s.ok && !blank && s == last) return s;
      last = s;
      std::this_thread::sleep_for(150ms);
    }
    return {};
  }

  // Asks the window to close as a window manager's close button does.
  void close_window(const std::string &id) const {
    XClient x(x_->display());
    ASSERT_TRUE(x.ok());
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = std::stoul(id);
    ev.xclient.message_type = x.intern(x.d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(x.intern(x.d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    x.send(x.d, ev.xclient.window, False, NoEventMask, &ev);
    x.sync(x.d, False);
  }

  // Destroys the window from another client, as a crashed window manager or
  // a tool that kills windows does.
  void destroy_window(const std::string &id) const {
    XClient x(x_->display());
    ASSERT_TRUE(x.ok());
    x.destroy_window(x.d, std::stoul(id));
    x.sync(x.d, False);
  }

  std::string xdotool_, xwd_;
  std::unique_ptr<Xvfb> x_;
  harness::TempDir dir_;
};

TEST_F(WindowScreen, ShowsThePictureThroughThePaletteAndGoesAtClosegraph) {
  harness::PtySession s({harness::program("screen_demo")}, dir_.path(), env());
  std::string id = demo_window(s);
  ASSERT_FALSE(id.empty());
  Shot seen = settled_shot(id);
  ASSERT_TRUE(seen.ok) << "the window never showed a settled picture";
  EXPECT_EQ(seen.width, 800);
  EXPECT_EQ(seen.height, 600);

  keys("screen_demo", {"Up"});
  ASSERT_TRUE(s.wait_for("key 0 72")) << s.output();
  auto st = s.wait_exit();
  EXPECT_TRUE(st.exited && st.code == 0);
  EXPECT_FALSE(window_exists("screen_demo")) << "the window outlived the program's closegraph";

  auto snap = harness::read_png(dir_.file("snap-1.png"));
  EXPECT_EQ(compare_with_snapshot(seen, snap), "");
}

TEST_F(WindowScreen, KeysFromWindowAndTerminalReachTheProgramButPrintScreenDoesNot) {
  harness::PtySession s({harness::program("screen_demo"), "keys"}, dir_.path(), env());
  ASSERT_TRUE(s.wait_for("drawn")) << s.output();
  ASSERT_FALSE(wait_window("screen_demo").empty());
  keys("screen_demo", {"a", "Return", "BackSpace", "F1", "Home", "Print"});
  s.type("x");
  ASSERT_TRUE(s.wait_for("key 120")) << s.output();
  keys("screen_demo", {"Print", "q"});
  ASSERT_TRUE(s.wait_for("closed")) << s.output();
  EXPECT_EQ(s.wait_exit().code, 0);

  // Every code in order, and nothing from PrintScreen.
  std::string out = s.output();
  std::vector<int> got;
  for (size_t at = out.find("key "); at != std::string::npos; at = out.find("key ", at + 4))
    got.push_back(std::atoi(out.c_str() + at + 4));
  EXPECT_EQ(got, (std::vector<int>{97, 13, 8, 0, 59, 0, 71, 120, 113}));

  // Each PrintScreen a new file, the screen as shown, and a line saying where.
  auto snap = harness::read_png(dir_.file("snap-1.png"));
  for (const char *name : {"screen_demo-0001.png", "screen_demo-0002.png"}) {
    auto saved = harness::read_png(dir_.file(name));
    ASSERT_TRUE(saved.ok) << name;
    EXPECT_EQ(saved.pixels, snap.pixels) << name;
    EXPECT_EQ(saved.palette, snap.palette) << name;
    EXPECT_NE(out.find(dir_.file(name)), std::string::npos) << "no line says where " << name << " went";
  }
  EXPECT_FALSE(fs::exists(dir_.file("screen_demo-0003.png")));
}

TEST_F(WindowScreen, PrintScreenNeverOverwritesAFile) {
  { std::FILE *f = std::fopen(dir_.file("screen_demo-0001.png").c_str(), "w"); std::fputs("mine", f); std::fclose(f); }
  harness::PtySession s({harness::program("screen_demo"), "keys"}, dir_.path(), env());
  ASSERT_TRUE(s.wait_for("drawn")) << s.output();
  keys("screen_demo", {"Print", "q"});
  ASSERT_TRUE(s.wait_for("closed")) << s.output();
  s.wait_exit();
  std::FILE *f = std::fopen(dir_.file("screen_demo-0001.png").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 4u);
  std::fclose(f);
  EXPECT_STREQ(buf, "mine");
  EXPECT_TRUE(harness::read_png(dir_.file("screen_demo-0002.png")).ok);
}

// Closing the window: a program reading keys with kbhit gets Esc; one that
// never asked (it cannot be stopped while it draws) ends at once, status 0.
TEST_F(WindowScreen, ClosingTheWindowAnswersAsEscOrEndsAProgramThatNeverPolled) {
  {
    harness::PtySession s({harness::program("screen_demo"), "keys"}, dir_.path(), env());
    std::string id = demo_window(s);
    ASSERT_FALSE(id.empty());
    close_window(id);
    ASSERT_TRUE(s.wait_for("key 27")) << s.output();
    ASSERT_TRUE(s.wait_for("closed")) << s.output();
    EXPECT_EQ(s.wait_exit().code, 0);
    EXPECT_FALSE(window_exists("screen_demo"));
  }
  {
    harness::PtySession s({harness::program("screen_demo")}, dir_.path(), env());
    std::string id = demo_window(s);
    ASSERT_FALSE(id.empty());
    close_window(id);
    auto st = s.wait_exit();
    EXPECT_TRUE(st.exited) << "signal " << st.signal;
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(s.output().find("key "), std::string::npos) << s.output();
    EXPECT_FALSE(window_exists("screen_demo"));
  }
  {
    // The Julia program mid-picture: a long one, closed while it draws.
    harness::PtySession s({harness::program("filigran")}, dir_.path(), env());
    ASSERT_TRUE(s.wait_for("m= "));
    s.type("-0.8\r0.156\r30000\r0\r");
    std::string id = wait_window("filigran");
    ASSERT_FALSE(id.empty());
    std::this_thread::sleep_for(200ms);
    close_window(id);
    auto st = s.wait_exit(5000);
    EXPECT_FALSE(st.timed_out) << "the picture went on after the window closed";
    EXPECT_TRUE(st.exited && st.code == 0);
    EXPECT_FALSE(window_exists("filigran"));
  }
}

TEST_F(WindowScreen, CtrlCInTheWindowInterruptsAsAtTheTerminal) {
  harness::PtySession s({harness::program("screen_demo"), "keys"}, dir_.path(), env());
  ASSERT_TRUE(s.wait_for("drawn")) << s.output();
  keys("screen_demo", {"ctrl+c"});
  auto st = s.wait_exit();
  EXPECT_EQ(st.signal, SIGINT);
  EXPECT_EQ(s.output().find("key 3"), std::string::npos) << s.output();
  EXPECT_FALSE(window_exists("screen_demo"));
}

TEST_F(WindowScreen, AResizedWindowKeepsTheWholeScaleCentredOnBlack) {
  harness::PtySession s({harness::program("screen_demo"), "keys"}, dir_.path(), env());
  std::string id = demo_window(s);
  ASSERT_FALSE(id.empty());
  // Still inside the 1024 x 768 desktop, so that the dump sees all of it.
  auto r = tool({xdotool_, "windowsize", "--sync", id, "900", "650"});
  ASSERT_EQ(r.status.code, 0) << r.err;
  Shot seen;
  for (int i = 0; i < 50 && !(seen.ok && seen.width == 900 && seen.at(49, 24) == 0 &&
                              seen.at(50, 25) != 0);
       ++i) {
    std::this_thread::sleep_for(100ms);
    seen = shot(id);
  }
  ASSERT_EQ(seen.width, 900);
  ASSERT_EQ(seen.height, 650);
  keys("screen_demo", {"q"});
  ASSERT_TRUE(s.wait_for("closed")) << s.output();
  s.wait_exit();
  EXPECT_EQ(differs_from_snapshot(seen), "");
}

// The X server going away (the session ends, the connection drops) ends the
// program through its error exit, at once and with the terminal restored,
// instead of leaving it spinning on a dead connection.
TEST_F(WindowScreen, LosingTheDisplayServerEndsTheProgramCleanly) {
  harness::PtySession s({harness::program("screen_demo"), "keys"}, dir_.path(), env());
  ASSERT_FALSE(demo_window(s).empty());
  x_.reset();
  auto st = s.wait_exit(5000);
  ASSERT_FALSE(st.timed_out) << "still running after the display server went";
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 1);
  EXPECT_NE(s.output().find("window screen: the display server went away"), std::string::npos)
      << s.output();
}

// One window, mapped once: no window made and taken away again while the
// screen starts, nothing that flashes on the desktop.
TEST_F(WindowScreen, OneWindowMappedOnceAtStartUp) {
  WindowWatcher watch(x_->display());
  ASSERT_TRUE(watch.ok());
  harness::PtySession s({harness::program("screen_demo")}, dir_.path(), env());
  std::string id = demo_window(s);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(settled_shot(id).ok);
  auto c = watch.counts();
  EXPECT_EQ(c.mapped, 1);
  EXPECT_EQ(c.windows_mapped, 1);
  EXPECT_EQ(c.destroyed_after_map, 0);
  keys("screen_demo", {"z"});
  ASSERT_TRUE(s.wait_for("key 122")) << s.output();
  EXPECT_EQ(s.wait_exit().code, 0);
  c = watch.counts();
  EXPECT_EQ(c.mapped, 1);
  EXPECT_EQ(c.destroyed_after_map, 1) << "the window outlived closegraph";
}

// Keys typed into the window while the program does not read them, right
// up to closegraph, are kept in order for the console.
TEST_F(WindowScreen, KeysTypedWhileTheWindowClosesAreKeptInOrder) {
  harness::PtySession s({harness::program("screen_demo"), "after"}, dir_.path(), env());
  ASSERT_FALSE(demo_window(s).empty());
  // b is read at once; 2 and 3 come while the program holds the window
  // half a second before closing it.
  keys("screen_demo", {"b", "2", "3"});
  ASSERT_TRUE(s.wait_for("key 98 then 50 51", 5000)) << s.output();
  EXPECT_EQ(s.wait_exit().code, 0);
}

// closegraph gives the text screen back blank with the cursor top-left with
// the window too, and a message from the window starts on a line of its own.
TEST_F(WindowScreen, TheTextScreenAfterTheWindowAndItsMessages) {
  {
    harness::PtySession s({harness::program("screen_demo")}, dir_.path(), env());
    ASSERT_FALSE(demo_window(s).empty());
    keys("screen_demo", {"z"});
    ASSERT_TRUE(s.wait_for("key 122")) << s.output();
    EXPECT_EQ(s.wait_exit().code, 0);
    EXPECT_NE(s.output().find("\x1b[H\x1b[2Jkey 122"), std::string::npos) << s.output();
  }
  {
    harness::PtySession s({harness::program("orbex")}, dir_.path(), env());
    ASSERT_TRUE(s.wait_for("Select a number: "));
    s.type("6");
    ASSERT_FALSE(wait_window("orbex").empty());
    keys("orbex", {"Print"});
    ASSERT_TRUE(s.wait_for("screenshot saved to ")) << s.output();
    EXPECT_NE(s.output().find("Select a number: 6\r\nscreenshot saved to "), std::string::npos)
        << s.output();
    keys("orbex", {"space"});
    // On a slow machine the picture may still be drawing: then that key only
    // stopped it, and the closing prompt waits for one more.
    if (!s.wait_for("Select a number: ", 3000)) {
      s.type(" ");
      ASSERT_TRUE(s.wait_for("Select a number: ")) << s.output();
    }
    s.type("7");
    EXPECT_EQ(s.wait_exit().code, 0);
  }
}

// A window destroyed by another client is a closed window: no Xlib dump, the
// same ends as for the close button, at a wait and while drawing.
TEST_F(WindowScreen, AWindowDestroyedByAnotherClientIsClosed) {
  {
    harness::PtySession s({harness::program("screen_demo"), "keys"}, dir_.path(), env());
    std::string id = demo_window(s);
    ASSERT_FALSE(id.empty());
    destroy_window(id);
    ASSERT_TRUE(s.wait_for("key 27")) << s.output();
    ASSERT_TRUE(s.wait_for("closed")) << s.output();
    auto st = s.wait_exit();
    EXPECT_TRUE(st.exited && st.code == 0) << "signal " << st.signal << ", status " << st.code;
    EXPECT_EQ(s.output().find("X Error"), std::string::npos) << s.output();
    EXPECT_TRUE(s.modes_as_found()) << "the terminal was left raw";
  }
  {
    harness::PtySession s({harness::program("screen_demo")}, dir_.path(), env());
    std::string id = demo_window(s);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(settled_shot(id).ok);
    destroy_window(id);
    auto st = s.wait_exit(5000);
    EXPECT_TRUE(st.exited && st.code == 0) << "signal " << st.signal << ", status " << st.code;
    EXPECT_EQ(s.output().find("X Error"), std::string::npos) << s.output();
  }
  {
    harness::PtySession s({harness::program("filigran")}, dir_.path(), env());
    ASSERT_TRUE(s.wait_for("m= "));
    s.type("-0.8\r0.156\r30000\r0\r");
    std::string id = wait_window("filigran");
    ASSERT_FALSE(id.empty());
    std::this_thread::sleep_for(200ms);
    destroy_window(id);
    auto st = s.wait_exit(5000);
    EXPECT_FALSE(st.timed_out) << "the picture went on after the window was destroyed";
    EXPECT_TRUE(st.exited && st.code == 0) << "signal " << st.signal << ", status " << st.code;
    EXPECT_EQ(s.output().find("X Error"), std::string::npos) << s.output();
  }
}

// Desktops of other sizes: the largest whole-number scale that fits (and
// scale 1 on a desktop just the frame's size, not shrunk to leave room for a
// title bar), or on one smaller than the frame the largest 4:3 window.
struct DesktopCase {
  const char *desktop;
  int width, height;  // the window's picture
};

class DesktopScale : public WindowScreen, public ::testing::WithParamInterface<DesktopCase> {
  std::string desktop() const override { return GetParam().desktop; }
};
class SmallDesktop : public WindowScreen {
  std::string desktop() const override { return "640x480x24"; }
};

TEST_P(DesktopScale, ThePictureIsScaledByAWholeNumberWithoutBlur) {
  harness::PtySession s({harness::program("screen_demo")}, dir_.path(), env());
  std::string id = demo_window(s);
  ASSERT_FALSE(id.empty());
  Shot seen = settled_shot(id);
  ASSERT_TRUE(seen.ok);
  EXPECT_EQ(seen.width, GetParam().width);
  EXPECT_EQ(seen.height, GetParam().height);
  keys("screen_demo", {"z"});
  ASSERT_TRUE(s.wait_for("key 122")) << s.output();
  s.wait_exit();
  EXPECT_EQ(differs_from_snapshot(seen), "");
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopScale,
                         ::testing::Values(DesktopCase{"800x600x24", 800, 600},
                                           DesktopCase{"1024x768x24", 800, 600},
                                           DesktopCase{"1700x1300x24", 1600, 1200}),
                         [](const auto &p) { return "desktop_" + std::to_string(p.index); });

TEST_F(SmallDesktop, TheWindowIsTheLargestFourByThreeThatFits) {
  harness::PtySession s({harness::program("screen_demo")}, dir_.path(), env());
  std::string id = demo_window(s);
  ASSERT_FALSE(id.empty());
  Shot seen = settled_shot(id);
  ASSERT_TRUE(seen.ok);
  EXPECT_LE(seen.width, 640);
  EXPECT_LE(seen.height, 480);
  EXPECT_EQ(seen.width * 3, seen.height * 4);
  // Nearest sampling: only the palette's own colours, no blends; the white
  // line along the top survives the shrinking.
  EXPECT_EQ(seen.at(seen.width / 2, 0), 0xFFFFFFu);
  keys("screen_demo", {"z"});
  ASSERT_TRUE(s.wait_for("key 122")) << s.output();
  s.wait_exit();
  auto snap = harness::read_png(dir_.file("snap-1.png"));
  ASSERT_TRUE(snap.ok);
  std::vector<uint32_t> palette;
  for (const auto &c : snap.palette) palette.push_back(uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2]);
  for (uint32_t p : seen.rgb)
    ASSERT_NE(std::find(palette.begin(), palette.end(), p), palette.end())
        << std::hex << p << " is a blend of the palette's colours";
}

// The window's icon is orbex's default view: 64 x 64 of its points, each
// the one under the icon pixel's centre, in the picture's colours.
TEST_F(WindowScreen, TheIconIsTheDefaultView) {
  const std::string xprop = find_tool("xprop");
  if (xprop.empty()) GTEST_SKIP() << "xprop is needed to read the icon (x11-utils)";
  harness::PtySession s({harness::program("screen_demo")}, dir_.path(), env());
  std::string id = demo_window(s);
  ASSERT_FALSE(id.empty());
  auto r = tool({xprop, "-id", id, "-notype", "-f", "_NET_WM_ICON", "32c", " = $0+\n",
                 "_NET_WM_ICON"});
  keys("screen_demo", {"z"});
  ASSERT_TRUE(s.wait_for("key 122")) << s.output();
  s.wait_exit();
  std::vector<uint32_t> icon;
  for (size_t at = r.out.find(" = "); at != std::string::npos; at = r.out.find(", ", at + 1))
    icon.push_back(static_cast<uint32_t>(std::stoul(r.out.substr(at + 2))));
  ASSERT_EQ(icon.size(), 2u + 64 * 64) << r.out.substr(0, 200);
  EXPECT_EQ(icon[0], 64u);
  EXPECT_EQ(icon[1], 64u);
  auto golden = harness::read_png(std::string(FRACTALS_SOURCE_DIR) + "/tests/orbex/golden/default.png");
  ASSERT_TRUE(golden.ok);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Square point (p, q) stands at screen pixel (p + 1, q + 1).
      const int p = (2 * x + 1) * 600 / 128, q = (2 * y + 1) * 600 / 128;
      const auto &c = golden.palette[golden.at(p + 1, q + 1)];
      const uint32_t want = 0xFF000000u | uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
      ASSERT_EQ(icon[2 + static_cast<size_t>(y) * 64 + x], want) << "icon pixel " << x << ", " << y;
    }
}

// SVGA_SCALE=fit on a desktop where the whole-number scale is 1: the window
// opens as large as fits, the picture fills it at a scale that is not whole,
// with nearest sampling, and a resize keeps it as large as fits. Without the
// variable (or with a word it does not know) the scale stays whole.
class WideDesktop : public WindowScreen {
  std::string desktop() const override { return "1920x1080x24"; }
};

// How the window's picture differs from the snapshot shown at `w` x `h`,
// centred on black, nearest-sampled: every pixel must be the colour of a
// frame pixel at most one away from the one under its centre, and never a
// blend. Empty when it agrees.
std::string compare_scaled(const Shot &shot, const harness::IndexedImage &snap, int w, int h) {
  if (!shot.ok) return "no screenshot";
  if (!snap.ok) return "no snapshot";
  const int ox = (shot.width - w) / 2, oy = (shot.height - h) / 2;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const uint32_t got = shot.at(x, y);
      char buf[160];
      if (x < ox || y < oy || x >= ox + w || y >= oy + h) {
        if (got == 0) continue;
        std::snprintf(buf, sizeof buf, "pixel (%d, %d) outside the picture is %06x", x, y, got);
        return buf;
      }
      const int fx = static_cast<int>((2L * (x - ox) + 1) * 800 / (2L * w));
      const int fy = static_cast<int>((2L * (y - oy) + 1) * 600 / (2L * h));
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int sx = std::clamp(fx + dx, 0, 799), sy = std::clamp(fy + dy, 0, 599);
          const auto &c = snap.palette[snap.at(sx, sy)];
          near = got == (uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2]);
        }
      if (!near) {
        std::snprintf(buf, sizeof buf, "pixel (%d, %d) is %06x, no frame pixel near (%d, %d)", x,
                      y, got, fx, fy);
        return buf;
      }
    }
  return {};
}

TEST_F(WideDesktop, FitTakesTheLargestScaleAndKeepsItWhenResized) {
  harness::PtySession s({harness::program("screen_demo"), "keys"}, dir_.path(),
                        env({{"SVGA_SCALE", "fit"}}));
  std::string id = demo_window(s);
  ASSERT_FALSE(id.empty());
  // 1080 less the room for a title bar, 1032 rows: a scale of 1.72.
  Shot seen = settled_shot(id);
  ASSERT_TRUE(seen.ok);
  EXPECT_EQ(seen.width, 1376);
  EXPECT_EQ(seen.height, 1032);
  // Resized to another shape: as large as fits across the height, centred.
  auto r = tool({xdotool_, "windowsize", "--sync", id, "1200", "800"});
  ASSERT_EQ(r.status.code, 0) << r.err;
  Shot resized;
  for (int i = 0; i < 50 && !(resized.ok && resized.width == 1200 && resized.at(66, 400) == 0 &&
                              resized.at(67, 0) != 0);
       ++i) {
    std::this_thread::sleep_for(100ms);
    resized = shot(id);
  }
  keys("screen_demo", {"q"});
  ASSERT_TRUE(s.wait_for("closed")) << s.output();
  s.wait_exit();
  auto snap = harness::read_png(dir_.file("snap-1.png"));
  EXPECT_EQ(compare_scaled(seen, snap, 1376, 1032), "");
  ASSERT_EQ(resized.width, 1200);
  ASSERT_EQ(resized.height, 800);
  EXPECT_EQ(compare_scaled(resized, snap, 1066, 800), "");
}

TEST_F(WideDesktop, WithoutFitTheScaleStaysWhole) {
  for (const char *value : {"", "whole", "Fit"}) {
    SCOPED_TRACE(std::string("SVGA_SCALE=") + value);
    harness::PtySession s({harness::program("screen_demo")}, dir_.path(),
                          env({{"SVGA_SCALE", value}}));
    std::string id = demo_window(s);
    ASSERT_FALSE(id.empty());
    Shot seen = settled_shot(id);
    ASSERT_TRUE(seen.ok);
    EXPECT_EQ(seen.width, 800);
    EXPECT_EQ(seen.height, 600);
    keys("screen_demo", {"z"});
    ASSERT_TRUE(s.wait_for("key 122")) << s.output();
    s.wait_exit();
    EXPECT_EQ(differs_from_snapshot(seen), "");
    const std::string said = "SVGA_SCALE=Fit: unknown (whole or fit); the window keeps "
                             "whole-number scales";
    EXPECT_EQ(s.output().find(said) != std::string::npos, std::string(value) == "Fit")
        << s.output();
  }
}

// With SVGA_DISPLAY unset (empty counts as unset), a display server that
// answers gets the window, whatever standard output is.
TEST_F(WindowScreen, UnsetChoiceOpensTheWindowWhereADisplayAnswers) {
  harness::Env e = env();
  for (auto &[k, v] : e)
    if (k == "SVGA_DISPLAY") v = "";
  harness::PtySession s({harness::program("screen_demo")}, dir_.path(), e);
  ASSERT_TRUE(s.wait_for("drawn")) << s.output();
  ASSERT_FALSE(wait_window("screen_demo").empty());
  EXPECT_EQ(s.output().find("\x1b[?1049h"), std::string::npos) << "the terminal drew as well";
  keys("screen_demo", {"z"});
  ASSERT_TRUE(s.wait_for("key 122")) << s.output();
  EXPECT_EQ(s.wait_exit().code, 0);
}

// orbex as a person at a desktop uses it: a long picture, stopped by a key
// in the window, the closing prompt answered by the next, the window gone.
TEST_F(WindowScreen, OrbexPictureStopsOnAKeyInTheWindow) {
  // A slow view on one thread: far longer than the test waits.
  harness::PtySession s({harness::program("orbex")}, dir_.path(),
                        env({{"FRACTALS_THREADS", "1"}}));
  ASSERT_TRUE(s.wait_for("Select a number: ")) << s.output();
  for (const char *keys : harness::slow_view_keys) {
    s.type(keys);
    s.drain(100);
  }
  ASSERT_TRUE(s.wait_for(harness::slow_view_menu)) << s.output();
  s.type("6");
  std::string id = wait_window("orbex");
  ASSERT_FALSE(id.empty()) << "no window named orbex";
  std::this_thread::sleep_for(300ms);
  keys("orbex", {"space"});
  Shot seen = settled_shot(id);
  ASSERT_TRUE(seen.ok);
  keys("orbex", {"Return"});
  for (int i = 0; i < 100 && window_exists("orbex"); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(window_exists("orbex"));
  s.type("7");
  auto st = s.wait_exit();
  EXPECT_TRUE(st.exited && st.code == 0);

  auto snap = harness::read_png(dir_.file("snap-1.png"));
  ASSERT_TRUE(snap.ok);
  EXPECT_EQ(compare_with_snapshot(seen, snap), "");
  // Stopped early: a finished row leaves the white marker of its last point,
  // which always escapes, in column 601; the last rows have none.
  int rows_done = 0;
  for (int y = 1; y < 600; ++y) rows_done += snap.at(601, y) == 15;
  EXPECT_LT(rows_done, 599) << "the picture was not stopped";
  EXPECT_NE(snap.at(601, 599), 15) << "the picture was not stopped";
}

}  // namespace
#else
TEST(WindowScreen, NeedsSdlAndXlib) {
  GTEST_SKIP() << "this build has no SDL2 or no X11 headers, so no window to test";
}
#endif
