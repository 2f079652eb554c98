// What the surroundings may do to the programs: input that ends inside a
// line, lines longer than any buffer, closed standard descriptors, signals
// wherever the program is (also blocked writing to a pipe nobody reads, or
// after its reader went away), faults, and Ctrl-Z with `fg` through the
// wrappers scripts use. Every run has a hard time limit: a program that
// spins or hangs fails its case and the suite goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The names in `dir` other than those expected: temporary files left behind.
std::vector<std::string> others_in(const TempDir &dir, const std::vector<std::string> &expected) {
  std::vector<std::string> left;
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    bool known = false;
    for (const auto &x : expected) known |= name == x;
    if (!known) left.push_back(name);
  }
  return left;
}

// ------------------------------------------------------------ end of input

struct Scripted {
  const char *name;
  const char *program;
  std::string input;
  const char *shown;  // must be in the output, once the input has ended
};

TEST(EndOfInput, InputEndingInsideALineIsReadAndThenEndsTheProgram) {
  const std::vector<Scripted> cases = {
      {"a number without line end", "filigran", "0.5", "m= \nn= "},
      {"second answer without line end", "filigran", "-0.8\n0.156", "\nrepeats: "},
      {"second answer and a blank", "filigran", "-0.8\n0.156 ", "\nrepeats: "},
      {"no number, no line end", "filigran", "0\n0\nabc", "repeats: \nrepeats: "},
      {"a letter for the shell", "filigran", "0\n0\n256\nx", "(1=yes,0=no): "},
      {"empty input", "filigran", "", "m= "},
      {"a zoom factor without line end", "orbex", "12", "Enter zoom factor: "},
      {"a menu key and nothing else", "orbex", "5", "Enter precision no.: "},
  };
  TempDir dir;
  dir.copy_driver();
  {
    std::ofstream f(dir.file("in"), std::ios::binary);
    f << "0.25";
  }
  for (const auto &c : cases) {
    auto r = harness::run_piped({prog(c.program)}, dir.path(), c.input, {}, limit_ms);
    EXPECT_FALSE(r.status.timed_out) << c.name;
    EXPECT_TRUE(r.status.exited) << c.name;
    EXPECT_EQ(r.status.code, 0) << c.name;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.name << ": " << r.out.substr(0, 300);
    // Asked again and again for ever is what the fault looked like.
    EXPECT_LT(r.out.size(), 2000u) << c.name;
  }
  // The same from a regular file, which never blocks and always ends.
  auto r = harness::run_piped(shell("exec P < in", prog("filigran")), dir.path(), "", {}, limit_ms);
  EXPECT_EQ(r.status.code, 0);
  EXPECT_LT(r.out.size(), 200u);
}

TEST(EndOfInput, TheLastNumberWithoutLineEndStillCounts) {
  // orbex zooms out by 2 from a last line without line end, then ends.
  TempDir dir;
  auto r = harness::run_piped({prog("orbex")}, dir.path(), "1 2\n12", {}, limit_ms);
  EXPECT_EQ(r.status.code, 0);
  EXPECT_NE(r.out.find("Size of the window is 8.000000."), std::string::npos);
  EXPECT_NE(r.out.find("Size of the window is 16.000000."), std::string::npos) << r.out;
}

TEST(PipedKeys, GetcheShowsEveryByteItReturns) {
  // 0xE9 is no menu key: shown, and the menu drawn again.
  TempDir dir;
  auto r = harness::run_piped({prog("orbex")}, dir.path(), "\xe9\x80" "7", {}, limit_ms);
  EXPECT_EQ(r.status.code, 0);
  EXPECT_NE(r.out.find("Select a number: \xe9"), std::string::npos);
  EXPECT_NE(r.out.find("Select a number: \x80"), std::string::npos);
  EXPECT_NE(r.out.find("Select a number: 7"), std::string::npos);
}

// ------------------------------------------------------------ long lines

TEST(LongLines, ANumberLineIsReadWholeAndItsRestIsNeverKeys) {
  struct Case {
    const char *name;
    std::string input;
    const char *shown;
  };
  const std::string spaces(8200, ' '), many(300000, ' ');
  const std::vector<Case> cases = {
      // The 6 would draw a picture if the line's end were taken as keys.
      {"a factor after the spaces", "2" + spaces + "6\n7", "Size of the window is 0.666667."},
      {"spaces, then the factor", "2\n" + spaces + "8\n7", "Size of the window is 0.500000."},
      {"a longer run", "2\n" + many + "4\n7", "Size of the window is 1.000000."},
      {"the rest answers the next prompt", "2 2" + spaces + "6\n2\n7",
       "Size of the window is 0.333333."},
  };
  for (const auto &c : cases) {
    TempDir dir;
    dir.copy_driver();
    Env env{{"SVGA_SNAPSHOT", dir.file("drawn.png")}};
    auto r = harness::run_piped({prog("orbex")}, dir.path(), c.input, env, limit_ms);
    EXPECT_EQ(r.status.code, 0) << c.name;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.file("drawn.png"))) << c.name << ": a picture drawn";
  }
}

TEST(LongLines, ALongLineTypedAtTheTerminal) {
  TempDir dir;
  PtySession s({prog("orbex")}, dir.path());
  ASSERT_TRUE(s.wait_for("Select a number: "));
  s.type("1");
  ASSERT_TRUE(s.wait_for("zoom factor: "));
  s.type(std::string(9000, ' ') + "2\r");
  EXPECT_TRUE(s.wait_for("Size of the window is 8.000000.", limit_ms));
  s.type("7");
  EXPECT_EQ(s.wait_exit(limit_ms).code, 0);
  EXPECT_TRUE(s.modes_as_found());
}

// ------------------------------------------------------------ closed descriptors

TEST(ClosedDescriptors, AreTheEndOfInputAndNothingOfOurOwn) {
  struct Case {
    const char *command;
    bool output_seen;
  };
  const Case cases[] = {
      {"exec P <&-", true},       {"exec P <&- >&-", false},     {"exec P >&- 2>&-", false},
      {"exec P 2>&-", true},      {"exec P <&- >&- 2>&-", false}, {"exec P 0>&- 1>&2", false},
  };
  for (const char *program : {"orbex", "filigran"}) {
    for (const auto &c : cases) {
      TempDir dir;
      // Standard input still given in the cases that keep it: a key waits.
      auto r = harness::run_piped(shell(c.command, prog(program)), dir.path(), "7", {}, limit_ms);
      std::string name = std::string(program) + ": " + c.command;
      EXPECT_FALSE(r.status.timed_out) << name;
      EXPECT_TRUE(r.status.exited) << name;
      EXPECT_EQ(r.status.code, 0) << name;
      EXPECT_EQ(!r.out.empty(), c.output_seen) << name << ": " << r.out.substr(0, 200);
    }
  }
}

TEST(ClosedDescriptors, AtATerminalWithoutInput) {
  for (const char *program : {"orbex", "filigran"}) {
    TempDir dir;
    PtySession s(shell("exec P <&-", prog(program)), dir.path());
    auto st = s.wait_exit(limit_ms);
    EXPECT_FALSE(st.timed_out) << program;
    EXPECT_EQ(st.code, 0) << program;
    EXPECT_TRUE(s.modes_as_found()) << program;
  }
}

// ------------------------------------------------------------ signals

void expect_died_of(PtySession &s, int sig, const std::string &name) {
  auto st = s.wait_exit(limit_ms);
  EXPECT_FALSE(st.timed_out) << name;
  EXPECT_FALSE(st.exited) << name << ": exit status " << st.code;
  EXPECT_EQ(st.signal, sig) << name << ": " << strsignal(st.signal);
  EXPECT_TRUE(s.modes_as_found()) << name;
}

// The programs, at each place a signal may find them.
struct Place {
  const char *name;
  const char *program;
  const char *input;  // typed after the first prompt
  const char *ready;  // shown when the program is there
};

// The harness's slow view (the cusp of the main cardioid at the highest
// precision), typed at once: long enough to be drawing whenever the test acts.
const char *const long_picture = "2200000\r312.24999\r41-2\r5127\r6";

const Place places[] = {
    {"orbex at the menu", "orbex", "", ""},
    {"orbex at a number", "orbex", "2", "Enter zoom factor: "},
    {"orbex drawing", "orbex", long_picture, ""},
    {"filigran at its first question", "filigran", "", ""},
    {"filigran drawing", "filigran", "0\r0\r32767\r0\r", ""},
};

TEST(Signals, EndingSignalsActWhereverTheProgramIs) {
  for (const auto &p : places) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      std::string name = std::string(p.name) + ", " + sigabbrev_np(sig);
      TempDir dir;
      dir.copy_driver();
      PtySession s({prog(p.program)}, dir.path(), {{"FRACTALS_THREADS", "1"}});
      ASSERT_TRUE(s.wait_for(std::string(p.program) == "orbex" ? "Select a number: " : "m= "));
      s.type(p.input);
      if (*p.ready != '\0') {
        ASSERT_TRUE(s.wait_for(p.ready)) << name;
      }
      s.drain(300);
      s.send_signal(sig);
      expect_died_of(s, sig, name);
      EXPECT_TRUE(others_in(dir, {"Svga256.BGI"}).empty()) << name;
    }
  }
}

TEST(Signals, ActWhileBlockedWritingToAPipeNobodyReads) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // Held open, never read: the pipe fills and the program's write waits.
    int reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    PtySession s(shell("exec P fill:100000 > fifo", prog("console_probe")), dir.path());
    s.drain(500);
    if (sig == SIGINT)
      s.type("\x03");
    else
      s.send_signal(sig);
    expect_died_of(s, sig, sigabbrev_np(sig));
    close(reader);
  }
  // A terminal whose other side reads nothing (a frozen terminal window).
  {
    PtySession s({prog("console_probe"), "modes", "fill:100000"}, "");
    usleep(500 * 1000);  // not reading meanwhile
    s.send_signal(SIGTERM);
    expect_died_of(s, SIGTERM, "a terminal nobody reads");
  }
  // orbex, its menu drawn again for every key until the pipe is full.
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  int reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  PtySession s(shell("exec P > fifo", prog("orbex")), dir.path());
  s.type(std::string(1000, 'x'));
  s.drain(500);
  s.type("\x03");
  expect_died_of(s, SIGINT, "orbex > fifo");
  close(reader);
}

TEST(Signals, AReaderThatWentAwayEndsTheProgramBySigpipe) {
  struct Case {
    const char *before;   // in the shell, before the pipeline
    const char *program;  // with its steps
    int status;           // as the shell sees it
  };
  const Case cases[] = {
      {"", "orbex", 128 + SIGPIPE},
      {"", "console_probe fill:100000", 128 + SIGPIPE},
      // Ignored when the program started: the end of the output.
      {"trap '' PIPE; ", "console_probe fill:100000", 0},
  };
  for (const auto &c : cases) {
    TempDir dir;
    // The status of the program, not of the pipeline, is kept in a file.
    std::string cmd = std::string(c.before) + "(" + prog(c.program) +
                      "; echo $? > status) | head -c 1 >/dev/null";
    PtySession s({"/bin/sh", "-c", cmd}, dir.path());
    // orbex writes only when it draws its menu: a key makes it write.
    for (int i = 0; i < 50 && !std::filesystem::exists(dir.file("status")); ++i) {
      s.type("x");
      s.drain(100);
    }
    auto st = s.wait_exit(limit_ms);
    std::string name = std::string(c.before) + c.program;
    EXPECT_FALSE(st.timed_out) << name;
    EXPECT_EQ(read_file(dir.file("status")), std::to_string(c.status) + "\n") << name;
    EXPECT_TRUE(s.modes_as_found()) << name;
  }
}

TEST(Signals, EveryFatalWayOutGivesTheTerminalBack) {
  struct Case {
    const char *step;
    int sig;
  };
  const Case cases[] = {
      {"raise:SEGV", SIGSEGV}, {"raise:BUS", SIGBUS},   {"raise:FPE", SIGFPE},
      {"raise:ILL", SIGILL},   {"raise:ABRT", SIGABRT}, {"raise:ALRM", SIGALRM},
      {"raise:USR1", SIGUSR1}, {"raise:USR2", SIGUSR2}, {"raise:XCPU", SIGXCPU},
      {"raise:PROF", SIGPROF}, {"fault", SIGSEGV},      {"throw", SIGABRT},
      // Neither comes again on return from the handler: the breakpoint is
      // passed, the refused call has failed.
      {"trap", SIGTRAP},       {"refused", SIGSYS},
  };
  // A sanitizer's own report would end the run by exit instead.
  auto options = [](const char *name) {
    const char *given = std::getenv(name);
    return std::string(given != nullptr ? given : "") + ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
  };
  for (const auto &c : cases) {
    PtySession s({prog("console_probe"), "modes", c.step, "getch"}, "",
                 {{"ASAN_OPTIONS", options("ASAN_OPTIONS")}, {"TSAN_OPTIONS", options("TSAN_OPTIONS")}});
    ASSERT_TRUE(s.wait_for("[modes icanon=0 echo=0]")) << c.step;
    expect_died_of(s, c.sig, c.step);
  }
}

// ------------------------------------------------------------ Ctrl-Z and fg

// How the program is started.
struct Wrapper {
  const char *name;
  const char *command;  // P is the program and its steps
};
const Wrapper wrappers[] = {
    {"directly", "exec P"},
    {"sh -c", "P; true"},
    {"time", "exec /usr/bin/time -o /dev/null P"},
    {"timeout --foreground", "exec timeout --foreground 120 P"},
};

// Where Ctrl-Z finds the program, and how soon `fg` follows it.
struct Phase {
  const char *name;
  const char *steps;  // after "say:ready"
  const char *typed;  // before Ctrl-Z
  int fg_after_ms;    // after the job is seen stopped
  const char *after;  // typed after fg
  const char *shown;  // then shown
};
const Phase phases[] = {
    {"waiting for a key", "getch", "", 0, "k", "[getch 107][end]"},
    {"typing a line", "d", "12", 0, "3\r", "[d 123][end]"},
    {"drawing", "ticks:1500 getch", "", 0, "k", "[getch 107][end]"},
    // Busy where signals wait to be seen: the wrapper stops at once, and
    // `fg` comes before, or after, the program turns to the stop.
    {"busy, fg at once", "spin:700 getch", "", 0, "k", "[getch 107][end]"},
    {"busy, fg later", "spin:300 getch", "", 800, "k", "[getch 107][end]"},
};

std::string case_name(const char *wrapper, const char *phase) {
  std::string n = std::string(wrapper) + "_" + phase;
  for (char &ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

struct Suspend : testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Suspend, CtrlZAndFgWorkHoweverTheProgramWasStarted) {
  const Wrapper &w = wrappers[std::get<0>(GetParam())];
  const Phase &ph = phases[std::get<1>(GetParam())];
  if (std::string(w.name) == "time" && access("/usr/bin/time", X_OK) != 0)
    GTEST_SKIP() << "no /usr/bin/time";
  std::string program = prog("console_probe") + " say:ready " + ph.steps;
  PtySession s(shell(w.command, program), "");
  ASSERT_TRUE(s.wait_for("ready"));
  s.type(ph.typed);
  s.drain(100);
  s.type("\x1a");
  ASSERT_TRUE(s.wait_stopped(limit_ms));
  s.drain(ph.fg_after_ms);
  s.resume();
  s.drain(100);
  s.type(ph.after);
  EXPECT_TRUE(s.wait_for(ph.shown, limit_ms)) << "no answer after fg: " << s.rest();
  auto st = s.wait_exit(limit_ms);
  EXPECT_FALSE(st.timed_out);
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(s.modes_as_found());
}

INSTANTIATE_TEST_SUITE_P(
    WrappersAndPhases, Suspend,
    testing::Combine(testing::Range(0, static_cast<int>(std::size(wrappers))),
                     testing::Range(0, static_cast<int>(std::size(phases)))),
    [](const testing::TestParamInfo<Suspend::ParamType> &p) {
      return case_name(wrappers[std::get<0>(p.param)].name, phases[std::get<1>(p.param)].name);
    });

// The state of the process of the group `pgrp` whose command is `path`
// ('Z' for a zombie; 0 once it is gone).
char state_in_group(pid_t pgrp, const std::string &path) {
  for (const auto &e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(e.path().string() + "/cmdline");
    // Under an emulator the program's path is one of its words.
    if (cmdline.find(path + '\0') == std::string::npos) continue;
    std::string stat = read_file(e.path().string() + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, group = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &group) != 3) continue;
    if (group == pgrp) return state;
  }
  return 0;
}

TEST(StoppedJob, ATerminationActsWhileTheWrapperIsStopped) {
  // `kill %1` of a job stopped through a wrapper: the program, which only
  // waits for the job to be continued, ends at once; the wrapper ends once
  // continued, with the program's status. The program reads a FIFO that
  // never ends, so that the terminal's modes are not its own to give back:
  // giving them back from the background at the moment the shell takes the
  // terminal would stop it (SIGTTOU) as any program is stopped.
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("keys").c_str(), 0600), 0);
  PtySession s(shell("trap : TERM; P 0<>keys; echo $? > status",
                     prog("console_probe") + " say:ready getch"),
               dir.path());
  ASSERT_TRUE(s.wait_for("ready"));
  s.type("\x1a");
  ASSERT_TRUE(s.wait_stopped(limit_ms));
  s.drain(200);
  char state = state_in_group(s.pid(), prog("console_probe"));
  ASSERT_NE(state, 0) << "the program is not in the job";
  kill(-s.pid(), SIGTERM);
  for (int i = 0; i < limit_ms / 20 && state != 'Z' && state != 0; ++i) {
    s.drain(20);
    state = state_in_group(s.pid(), prog("console_probe"));
  }
  EXPECT_TRUE(state == 'Z' || state == 0)
      << "the program did not end while the job was stopped: state " << state;
  s.resume();
  auto st = s.wait_exit(limit_ms);
  EXPECT_FALSE(st.timed_out);
  EXPECT_EQ(read_file(dir.file("status")), "143\n");
}

// The programs themselves, at every phase a user may press Ctrl-Z in.
struct ProgramSuspend : testing::TestWithParam<std::tuple<int, int>> {};

struct ProgramPhase {
  const char *name;
  const char *program;
  const char *typed;  // before Ctrl-Z
  int ctrl_z_after_ms;
  const char *after;  // typed after fg
};
const ProgramPhase program_phases[] = {
    {"orbex at the menu", "orbex", "", 100, "7"},
    // Drawing still, or at the prompt already: x stops it or answers, x
    // answers or is a wrong menu key, 7 quits.
    {"orbex at the closing prompt", "orbex", "6", 400, "xx7"},
    {"orbex drawing", "orbex", long_picture, 400, "xx7"},
    {"filigran drawing", "filigran", "0\r0\r4096\r0\r", 50, "x"},
    {"filigran at its key wait", "filigran", "0\r0\r256\r0\r", 400, "x"},
};

TEST_P(ProgramSuspend, CtrlZAndFgAtEveryPhase) {
  const Wrapper &w = wrappers[std::get<0>(GetParam())];
  const ProgramPhase &ph = program_phases[std::get<1>(GetParam())];
  if (std::string(w.name) == "time" && access("/usr/bin/time", X_OK) != 0)
    GTEST_SKIP() << "no /usr/bin/time";
  TempDir dir;
  dir.copy_driver();
  PtySession s(shell(w.command, prog(ph.program)), dir.path(),
               {{"FRACTALS_THREADS", "2"}, {"SVGA_SNAPSHOT", dir.file("shot.png")}});
  ASSERT_TRUE(s.wait_for(std::string(ph.program) == "orbex" ? "Select a number: " : "m= "));
  s.type(ph.typed);
  s.drain(ph.ctrl_z_after_ms);
  s.type("\x1a");
  ASSERT_TRUE(s.wait_stopped(limit_ms));
  s.drain(100);
  s.resume();
  s.drain(200);
  s.type(ph.after);
  auto st = s.wait_exit(90000);
  EXPECT_FALSE(st.timed_out) << "stuck after fg: " << s.rest();
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(s.modes_as_found());
  if (std::string(ph.program) == "filigran") {
    // The picture went on to its end after fg: it is the picture drawn
    // without a stop.
    TempDir ref;
    ref.copy_driver();
    std::string input = ph.typed;
    for (char &ch : input)
      if (ch == '\r') ch = '\n';
    auto r = harness::run_piped({prog("filigran")}, ref.path(), input,
                                {{"SVGA_SNAPSHOT", ref.file("shot.png")}}, 120000);
    ASSERT_EQ(r.status.code, 0);
    auto got = harness::read_png(dir.file("shot.png"));
    auto want = harness::read_png(ref.file("shot.png"));
    ASSERT_TRUE(got.ok && want.ok);
    EXPECT_TRUE(got.pixels == want.pixels) << "the picture was not finished";
  }
  EXPECT_TRUE(others_in(dir, {"Svga256.BGI", "shot.png"}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    WrappersAndPhases, ProgramSuspend,
    testing::Combine(testing::Range(0, static_cast<int>(std::size(wrappers))),
                     testing::Range(0, static_cast<int>(std::size(program_phases)))),
    [](const testing::TestParamInfo<ProgramSuspend::ParamType> &p) {
      return case_name(wrappers[std::get<0>(p.param)].name,
                       program_phases[std::get<1>(p.param)].name);
    });

// ------------------------------------------------------------ snapshots

TEST(Snapshots, AWriteThatFailsNamesTheSystemsReason) {
  // A file size limit stands in for a full disk: the write fails with the
  // system's reason, the picture is not half written, and nothing is left.
  struct Case {
    const char *name;
    const char *command;
    const char *shot;
    const char *error;
  };
  const Case cases[] = {
      {"the file size limit", "trap '' XFSZ; ulimit -f 1; exec P", "shot.png", "File too large"},
      {"a folder that is not there", "exec P", "none/shot.png", "No such file or directory"},
  };
  for (const auto &c : cases) {
    TempDir dir;
    dir.copy_driver();
    auto r = harness::run_piped(shell(c.command, prog("orbex")), dir.path(), "6x7",
                                {{"SVGA_SNAPSHOT", dir.file(c.shot)}}, limit_ms);
    EXPECT_EQ(r.status.code, 0) << c.name;
    EXPECT_EQ(r.err, "snapshot " + dir.file(c.shot) + ": " + c.error + "\n") << c.name;
    EXPECT_TRUE(others_in(dir, {"Svga256.BGI"}).empty()) << c.name;
  }
}

}  // namespace
