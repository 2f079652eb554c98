// The block characters' library (and GLib with it) is loaded only where the
// terminal screen needs it: its start-up aborts the process when memory is
// short, which must not take programs down that show no blocks.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/harness.h"

#if __has_include(<chafa.h>)
namespace {

using harness::PtySession;
using harness::TempDir;

bool maps_hold(pid_t pid, const std::string &what) {
  return harness::read_file("/proc/" + std::to_string(pid) + "/maps").find(what) !=
         std::string::npos;
}

TEST(BlockLibrary, IsLoadedOnlyWhereTheTerminalScreenNeedsIt) {
  struct Case {
    const char *name;
    harness::Env env;
    const char *shown;  // how the picture starts on the terminal; "" where it is not shown
    bool loaded;
  };
  const Case cases[] = {
      {"in memory", {{"SVGA_DISPLAY", "none"}}, "", false},
      {"kitty images", {{"SVGA_DISPLAY", "terminal"}, {"SVGA_TERMINAL", "kitty"}}, "\x1b_G", false},
      {"sixels", {{"SVGA_DISPLAY", "terminal"}, {"SVGA_TERMINAL", "sixel"}}, "\x1bP", false},
      {"block characters",
       {{"SVGA_DISPLAY", "terminal"}, {"SVGA_TERMINAL", "blocks"}},
       "\x1b[",
       true},
  };
  for (const Case &c : cases) {
    TempDir dir;
    dir.copy_driver();
    PtySession s({harness::program("orbex")}, dir.path(), c.env);
    ASSERT_TRUE(s.wait_for("Select a number: ")) << c.name;
    EXPECT_FALSE(maps_hold(s.pid(), "libglib-2.0")) << c.name << ": GLib loaded at the start";
    s.type("6");
    ASSERT_TRUE(s.wait_for("6")) << c.name;
    if (*c.shown == '\0') {
      s.drain(500);  // nothing shows the picture: it is in memory only
    } else {
      ASSERT_TRUE(s.wait_for(c.shown)) << c.name;
      ASSERT_TRUE(s.wait_for("Press any key")) << c.name;
    }
    EXPECT_EQ(maps_hold(s.pid(), "libchafa"), c.loaded) << c.name;
    EXPECT_EQ(maps_hold(s.pid(), "libglib-2.0"), c.loaded) << c.name;
    s.type("x");
    ASSERT_TRUE(s.wait_for("Select a number: ")) << c.name;
    s.type("7");
    auto st = s.wait_exit(20000);
    EXPECT_TRUE(st.exited && st.code == 0) << c.name;
  }
}

// Under an address-space limit a little above what loading takes, GLib's
// start-up found no memory and aborted the program before main. Limits
// from where the loader gives up to where everything fits: each run either
// cannot start (the loader's own line, status 127) or runs; none ends in
// GLib's abort.
TEST(BlockLibrary, NoAbortOfItsStartUpUnderATightAddressSpace) {
  TempDir dir;
  dir.copy_driver();
  int aborted = 0;
  std::string first;
  for (int kb = 22000; kb <= 30000; kb += 16) {
    auto r = harness::run_piped(
        harness::shell("ulimit -v " + std::to_string(kb) + " && exec P", harness::program("orbex")),
        dir.path(), "7", {{"SVGA_DISPLAY", "none"}}, 10000);
    ASSERT_FALSE(r.status.timed_out) << kb << " KB";
    if (r.err.find("GLib") != std::string::npos) {
      if (aborted++ == 0) first = std::to_string(kb) + " KB: " + r.err;
    }
  }
  EXPECT_EQ(aborted, 0) << first;
}

}  // namespace
#else
TEST(BlockLibrary, NeedsChafa) {
  GTEST_SKIP() << "this build has no libchafa, so no terminal screen";
}
#endif
