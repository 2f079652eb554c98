// The harness itself, checked with ordinary system programs, so that a
// failing program test points at the program and not at the harness.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "tests/harness/harness.h"

namespace {

using harness::PtySession;
using harness::TempDir;

TEST(Harness, PtyTypesAndReadsInTheGivenDirectory) {
  TempDir dir;
  PtySession s({"/bin/sh", "-c", "pwd; echo \"[$SVGA_DISPLAY][$EXTRA]\"; read x; echo got:$x"},
               dir.path(), {{"EXTRA", "yes"}});
  // The terminal turns each newline the shell prints into CR LF, hence the \r\n; typed input ends
  // in \r, which it turns into the newline that read waits for.
  ASSERT_TRUE(s.wait_for(dir.path() + "\r\n"));
  ASSERT_TRUE(s.wait_for("[none][yes]"));
  s.type("abc\r");
  ASSERT_TRUE(s.wait_for("got:abc\r\n"));
  auto st = s.wait_exit();
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  EXPECT_FALSE(st.timed_out);
}

TEST(Harness, PtyIsEightyByTwentyFiveAndControlling) {
  PtySession s({"/bin/sh", "-c", "stty size; test -t 0 && echo tty"}, "");
  EXPECT_TRUE(s.wait_for("25 80"));
  EXPECT_TRUE(s.wait_for("tty"));
  EXPECT_EQ(s.wait_exit().code, 0);
}

TEST(Harness, WaitForFailsOnTextThatNeverComes) {
  PtySession s({"/bin/sh", "-c", "echo one; sleep 5"}, "");
  EXPECT_TRUE(s.wait_for("one"));
  EXPECT_FALSE(s.wait_for("one", 200));  // already consumed by the first match
  EXPECT_FALSE(s.wait_for("two", 200));
}

TEST(Harness, ExitStatusSignalsAndTimeouts) {
  {
    PtySession s({"/bin/sh", "-c", "exit 7"}, "");
    auto st = s.wait_exit();
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.code, 7);
  }
  {
    // exec puts sleep in the shell's place, so the signal ends the very process whose status is
    // reported. The word ready is printed before the exec, hence the short drain ahead of the
    // signal.
    PtySession s({"/bin/sh", "-c", "echo ready; exec sleep 30"}, "");
    ASSERT_TRUE(s.wait_for("ready"));
    s.drain(100);
    s.send_signal(SIGTERM);
    auto st = s.wait_exit();
    EXPECT_FALSE(st.exited);
    EXPECT_EQ(st.signal, SIGTERM);
  }
  {
    PtySession s({"/bin/sleep", "30"}, "");
    auto st = s.wait_exit(200);
    EXPECT_TRUE(st.timed_out);
    EXPECT_EQ(st.signal, SIGKILL);
  }
  {
    // No shell runs here, so 127, a shell's code for a command not found, comes from the harness
    // when the program cannot be started.
    PtySession s({"/nonexistent/program"}, "");
    EXPECT_EQ(s.wait_exit().code, 127);
  }
}

TEST(Harness, CtrlCAndCtrlZReachTheProgramAsAForegroundJob) {
  PtySession s({"/bin/sh", "-c", "echo ready; exec sleep 30"}, "");
  ASSERT_TRUE(s.wait_for("ready"));
  s.drain(100);
  // The terminal itself turns 0x1a into SIGTSTP and 0x03 into SIGINT for its foreground job, so
  // both bytes work only if the program has it as its controlling terminal.
  s.type("\x1a");
  ASSERT_TRUE(s.wait_stopped(5000));
  // A stopped process acts on SIGINT only once it is continued.
  s.send_signal(SIGCONT);
  s.type("\x03");
  auto st = s.wait_exit();
  EXPECT_EQ(st.signal, SIGINT);
}

TEST(Harness, SessionsAtTheSameTimeStayApart) {
  PtySession first({"/bin/sh", "-c", "echo ready; read x; echo after:$?"}, "");
  ASSERT_TRUE(first.wait_for("ready"));
  // Started while the first terminal is open: a descriptor inherited here would live as long as
  // this sleep, far past the 5 s the first session gets.
  PtySession second({"/bin/sh", "-c", "echo ready; exec sleep 30"}, "");
  ASSERT_TRUE(second.wait_for("ready"));
  // The second session must not hold the first one's terminal open.
  first.hang_up();
  auto st = first.wait_exit(5000);
  EXPECT_FALSE(st.timed_out);
}

TEST(Harness, PipedInputOutputAndError) {
  TempDir dir;
  std::string big(1 << 20, 'x');  // larger than any pipe buffer, both ways
  // cat writes while it still reads, so sending all 1048576 bytes before reading any back would
  // leave both sides blocked on full pipes.
  auto r =
      harness::run_piped({"/bin/sh", "-c", "cat; echo err >&2; pwd >&2; exit 3"}, dir.path(), big);
  EXPECT_EQ(r.out, big);
  EXPECT_EQ(r.err, "err\n" + dir.path() + "\n");
  EXPECT_TRUE(r.status.exited);
  EXPECT_EQ(r.status.code, 3);

  auto empty = harness::run_piped({"/bin/sh", "-c", "cat; echo done:$SVGA_DISPLAY"}, "", "");
  EXPECT_EQ(empty.out, "done:none\n");

  auto given =
      harness::run_piped({"/bin/sh", "-c", "echo $SVGA_DISPLAY"}, "", "", {{"SVGA_DISPLAY", "x"}});
  EXPECT_EQ(given.out, "x\n");

  auto slow = harness::run_piped({"/bin/sleep", "30"}, "", "", {}, 200);
  EXPECT_TRUE(slow.status.timed_out);
}

TEST(Harness, PipedProgramThatIgnoresItsInput) {
  std::string big(1 << 20, 'y');
  // The program exits without reading, so the write can meet a closed pipe; that must neither end
  // the test by SIGPIPE nor spoil the status.
  auto r = harness::run_piped({"/bin/true"}, "", big);
  EXPECT_TRUE(r.status.exited);
  EXPECT_EQ(r.status.code, 0);
}

TEST(Harness, TempDirIsRemovedWithItsContents) {
  std::string path;
  {
    TempDir dir;
    // Copied out, since dir is gone by the time the path is checked.
    path = dir.path();
    std::filesystem::create_directory(dir.file("sub"));
    std::ofstream(dir.file("sub/f")) << "x";
    ASSERT_TRUE(std::filesystem::exists(dir.file("sub/f")));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
