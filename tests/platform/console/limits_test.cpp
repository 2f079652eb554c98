// Harsher surroundings: a terminal that takes nothing while a picture is
// sent, limits on file size, descriptors and stack, a terminal that is not
// the program's controlling terminal, faults in any thread, a paste of
// megabytes. Each run has a hard time limit, and ends with the terminal's
// modes as they were found, the alternate screen left and the cursor shown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace {

using harness::Env;
using harness::PtySession;
using harness::TempDir;

constexpr int limit_ms = 15000;

std::string prog(const std::string &name) {
  return harness::program(name);
}

using harness::read_file;
using harness::shell;

// The process state of `pid` ('Z' a zombie; 0 once it is gone).
char state_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

// Waits, without reading the terminal, until `pid` has ended.
bool ends_unread(pid_t pid, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    char st = state_of(pid);
    if (st == 0 || st == 'Z') return true;
    usleep(20 * 1000);
  }
  return false;
}

// The child of `parent` that runs `path`, once it is there; -1 if none
// comes within the limit.
pid_t child_running(pid_t parent, const std::string &path) {
  for (int i = 0; i < limit_ms / 20; ++i) {
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
      std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmdline = read_file(e.path().string() + "/cmdline");
      if (cmdline.find(path + '\0') == std::string::npos) continue;
      std::string stat = read_file(e.path().string() + "/stat");
      size_t close = stat.rfind(')');
      int ppid = 0;
      if (close != std::string::npos && std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) == 1 &&
          ppid == parent)
        return static_cast<pid_t>(std::stoi(name));
    }
    usleep(20 * 1000);
  }
  return -1;
}

// The threads of `pid` other than its first.
std::vector<pid_t> other_threads(pid_t pid) {
  std::vector<pid_t> threads;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    pid_t tid = static_cast<pid_t>(std::stoi(e.path().filename().string()));
    if (tid != pid) threads.push_back(tid);
  }
  return threads;
}

// After the last time the terminal screen came on, it went again: the
// alternate screen left and the cursor shown.
void expect_screen_left(const std::string &out, const std::string &name) {
  size_t entered = out.rfind("\x1b[?1049h");
  ASSERT_NE(entered, std::string::npos) << name << ": the terminal screen never came";
  std::string after = out.substr(entered);
  EXPECT_NE(after.find("\x1b[?25h"), std::string::npos) << name << ": the cursor stays hidden";
  EXPECT_NE(after.find("\x1b[?1049l"), std::string::npos) << name << ": the alternate screen stays";
}

void expect_died_of(PtySession &s, int sig, const std::string &name) {
  auto st = s.wait_exit(limit_ms);
  EXPECT_FALSE(st.timed_out) << name;
  EXPECT_FALSE(st.exited) << name << ": exit status " << st.code;
  EXPECT_EQ(st.signal, sig) << name << ": " << strsignal(st.signal);
  EXPECT_TRUE(s.modes_as_found()) << name;
}

// A view inside the set (corner -0.5 + 0.25i, size 0.5) at the highest
// precision: long enough to be drawing whenever the test acts.
const char *const long_picture = "311.5\r41-1.75\r10.125\r5127\r6";

// A view whose frames change all the time while it is drawn: the default
// one at the highest precision.
const char *const busy_picture = "5127\r6";

// A fault sent from outside runs the same handler as one the processor
// raises; the sanitizers' own reports are kept out of the way.
Env without_sanitizer_reports(Env env) {
  const char *asan = std::getenv("ASAN_OPTIONS");
  env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                       ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0");
  return env;
}

// ------------------------------------------------------------ a terminal that takes nothing

TEST(StuckTerminal, AnEndingSignalActsWhileAPictureCannotBeSent) {
  // The terminal reads nothing once the menu is there: the picture's frames
  // fill it and the screen's write waits. The signal must end the program
  // there, with nobody reading, and what the terminal then shows ends with
  // the screen given back.
  struct Case {
    const char *name;
    Env env;
    harness::TermSize size;
  };
  const Case forms[] = {
      {"kitty images", {{"SVGA_DISPLAY", "terminal"}, {"TERM", "xterm-kitty"}}, {}},
      {"block characters",
       {{"SVGA_DISPLAY", "terminal"}, {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}},
       {400, 200, 0, 0}},
  };
  for (const auto &form : forms) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
      std::string name = std::string(form.name) + ", " + sigabbrev_np(sig);
      TempDir dir;
      dir.copy_driver();
      Env env = form.env;
      env.emplace_back("FRACTALS_THREADS", "2");
      PtySession s({prog("orbex")}, dir.path(), env, form.size);
      ASSERT_TRUE(s.wait_for("Select a number: ")) << name;
      s.type(busy_picture);
      usleep(1500 * 1000);  // nobody reads meanwhile
      if (sig == SIGINT)
        s.type("\x03");
      else
        s.send_signal(sig);
      EXPECT_TRUE(ends_unread(s.pid(), 5000)) << name << ": not ended while nobody read";
      expect_died_of(s, sig, name);
      expect_screen_left(s.output(), name);
    }
  }
}

// ------------------------------------------------------------ resource limits

TEST(Limits, AFileSizeLimitFailsTheSnapshotAndTheProgramGoesOn) {
  // The snapshot's own write raises SIGXFSZ; it is the write's failure,
  // reported, and not an ending from outside.
  struct Case {
    const char *program;
    std::string input;
    int menus;  // the menu drawn that often: again after the picture
  };
  const Case cases[] = {
      {"orbex", "6x7", 2},
      {"filigran", "0\n0\n256\n0\nx", 0},
  };
  for (const auto &c : cases) {
    for (const char *limit : {"0", "1"}) {
      std::string name = std::string(c.program) + ", ulimit -f " + limit;
      TempDir dir;
      dir.copy_driver();
      auto r = harness::run_piped(shell(std::string("ulimit -f ") + limit + "; exec P", prog(c.program)),
                                  dir.path(), c.input, {{"SVGA_SNAPSHOT", dir.file("shot.png")}}, limit_ms);
      EXPECT_TRUE(r.status.exited) << name << ": died of " << strsignal(r.status.signal);
      EXPECT_EQ(r.status.code, 0) << name;
      EXPECT_EQ(r.err, "snapshot " + dir.file("shot.png") + ": File too large\n") << name;
      int menus = 0;
      for (size_t at = 0; (at = r.out.find("Select a number: ", at)) != std::string::npos; ++at) ++menus;
      EXPECT_EQ(menus, c.menus) << name;
      std::vector<std::string> left;
      for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename() != "Svga256.BGI") left.push_back(e.path().filename().string());
      EXPECT_TRUE(left.empty()) << name << ": " << (left.empty() ? "" : left[0]);
    }
  }
}

TEST(Limits, NoDescriptorsForTheSignalsLeavesTheTerminalAsItWas) {
  // Three descriptors are standard; the signals' pipe needs two more. The
  // terminal is not made raw, and the program says why and ends at once.
  for (const char *program : {"orbex", "filigran"}) {
    PtySession s(shell("ulimit -n 4; exec P", prog(program)), "");
    auto st = s.wait_exit(limit_ms);
    EXPECT_FALSE(st.timed_out) << program;
    EXPECT_TRUE(st.exited) << program;
    EXPECT_EQ(st.code, 1) << program;
    EXPECT_NE(s.output().find(std::string(program) + ": no descriptors left to watch the signals with: "
                                                     "Too many open files"),
              std::string::npos)
        << program << ": " << s.output();
    EXPECT_TRUE(s.modes_as_found()) << program;
  }
}

TEST(Limits, AStackOverflowGivesTheTerminalBack) {
  // The fault's handler cannot run on the stack that ran out: it has one of
  // its own. Under small limits and under the usual one.
  for (const char *limit : {"ulimit -s 64; ", "ulimit -s 1024; ", ""}) {
    PtySession s(shell(std::string(limit) + "exec P modes overflow", prog("console_probe")), "",
                 without_sanitizer_reports({}));
    EXPECT_TRUE(s.wait_for("[modes icanon=0 echo=0]")) << limit << ": " << s.output();
    expect_died_of(s, SIGSEGV, limit);
  }
}

// ------------------------------------------------------------ no controlling terminal

TEST(NoControllingTerminal, TheModesAreGivenBackAtEveryEnding) {
  // setsid: the program reads and writes the terminal, but it is another
  // session's. Nothing stops it for setting the modes, and every ending
  // puts back what it changed.
  struct Case {
    int sig;  // 0: the program's own end
    int status;
  };
  const Case cases[] = {{SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP}, {SIGINT, 128 + SIGINT}, {0, 0}};
  for (const char *program : {"orbex", "filigran"}) {
    for (const auto &c : cases) {
      std::string name = std::string(program) + ", " + (c.sig != 0 ? sigabbrev_np(c.sig) : "its end");
      TempDir dir;
      dir.copy_driver();
      PtySession s(shell("setsid P; echo $? > status", prog(program)), dir.path());
      pid_t pid = child_running(s.pid(), prog(program));
      ASSERT_GT(pid, 0) << name;
      ASSERT_TRUE(s.wait_for(std::string(program) == "orbex" ? "Select a number: " : "m= ")) << name;
      if (c.sig != 0)
        kill(pid, c.sig);
      else
        s.type(std::string(program) == "orbex" ? "7" : "\x04");
      auto st = s.wait_exit(limit_ms);
      EXPECT_FALSE(st.timed_out) << name;
      EXPECT_EQ(read_file(dir.file("status")), std::to_string(c.status) + "\n") << name;
      EXPECT_TRUE(s.modes_as_found()) << name;
    }
  }
}

// ------------------------------------------------------------ faults

TEST(Faults, AFaultInAWorkerGivesTheTerminalBack) {
  // Each fault signal is delivered to one of the picture's workers, as the
  // processor delivers a fault to the thread that made it.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    std::string name = std::string("worker, ") + sigabbrev_np(sig);
    TempDir dir;
    dir.copy_driver();
    PtySession s({prog("orbex")}, dir.path(), without_sanitizer_reports({{"FRACTALS_THREADS", "4"}}));
    ASSERT_TRUE(s.wait_for("Select a number: ")) << name;
    s.type(long_picture);
    s.drain(1000);
    std::vector<pid_t> workers = other_threads(s.pid());
    ASSERT_FALSE(workers.empty()) << name << ": no workers";
    syscall(SYS_tgkill, s.pid(), workers.back(), sig);
    expect_died_of(s, sig, name);
  }
}

TEST(Faults, AFaultOnTheTerminalScreenLeavesItAsAnEndingDoes) {
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGTRAP}) {
    std::string name = std::string("terminal screen, ") + sigabbrev_np(sig);
    TempDir dir;
    dir.copy_driver();
    PtySession s({prog("orbex")}, dir.path(),
                 without_sanitizer_reports(
                     {{"SVGA_DISPLAY", "terminal"}, {"TERM", "xterm-kitty"}, {"FRACTALS_THREADS", "2"}}));
    ASSERT_TRUE(s.wait_for("Select a number: ")) << name;
    s.type(long_picture);
    ASSERT_TRUE(s.wait_for("\x1b[?1049h")) << name;
    s.drain(600);
    s.send_signal(sig);
    expect_died_of(s, sig, name);
    expect_screen_left(s.output(), name);
  }
}

// ------------------------------------------------------------ a large paste

// What /proc says of `pid`'s system calls that read and write.
struct Calls {
  long reads = -1, writes = -1;
};
Calls calls_of(pid_t pid) {
  std::istringstream io(read_file("/proc/" + std::to_string(pid) + "/io"));
  Calls c;
  for (std::string key; io >> key;) {
    if (key == "syscr:") io >> c.reads;
    if (key == "syscw:") io >> c.writes;
  }
  return c;
}

TEST(Paste, ALargePasteAtAPromptTakesAFewSystemCallsPerRead) {
  // A byte at a time, the echo and the looks outside cost system calls per
  // byte; a paste of 256 KB is taken in reads of kilobytes and echoed once
  // per read.
  constexpr size_t pasted = 256 * 1024;
  TempDir dir;
  PtySession s({prog("orbex")}, dir.path());
  ASSERT_TRUE(s.wait_for("Select a number: "));
  s.type("1");
  ASSERT_TRUE(s.wait_for("Enter zoom factor: "));
  Calls before = calls_of(s.pid());
  ASSERT_GE(before.reads, 0) << "no system call counts in /proc";
  s.type(std::string(pasted - 2, ' ') + "2\r");
  ASSERT_TRUE(s.wait_for("Size of the window is 8.000000.", limit_ms));
  Calls after = calls_of(s.pid());
  EXPECT_LT(after.reads - before.reads, static_cast<long>(pasted / 64));
  EXPECT_LT(after.writes - before.writes, static_cast<long>(pasted / 64));
  // Every byte was echoed all the same.
  EXPECT_NE(s.output().find(std::string(pasted - 2, ' ') + "2"), std::string::npos);
  s.type("7");
  EXPECT_EQ(s.wait_exit(limit_ms).code, 0);
  EXPECT_TRUE(s.modes_as_found());
}

}  // namespace
