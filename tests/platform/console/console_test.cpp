// The console as the programs meet it: a small program run at a pseudo-
// terminal, as a user would run it, and with its input from a pipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace {

using harness::PtySession;

// Each step becomes one program argument after the program's own path, so {"d", "getch"} runs the
// probe with the arguments d and getch, taken in that order. "[end]" in the expected output shows
// that the last step was passed.
std::vector<std::string> probe(std::vector<std::string> steps) {
  steps.insert(steps.begin(), harness::program("console_probe"));
  return steps;
}

// Both bits must be off; a terminal with just one of them cleared is not raw.
bool raw(const PtySession &s) {
  termios t = s.terminal_modes();
  return (t.c_lflag & (ICANON | ECHO)) == 0;
}

// Not the opposite of raw(): with ICANON on and ECHO off, both give false. ICRNL counts too, since
// it turns the carriage return of the Enter key into the newline that ends a canonical line.
bool cooked(const PtySession &s) {
  termios t = s.terminal_modes();
  return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0 && (t.c_iflag & ICRNL) != 0;
}

// Waits for the end of the process, so terminal modes and output looked at after this call are the
// final ones.
void expect_exit(PtySession &s, int code) {
  auto st = s.wait_exit();
  EXPECT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (timed out)" : "");
  EXPECT_EQ(st.code, code);
}

// The process must die of the signal itself. A handler that tidied up and then called exit would
// fail here, even with a status that names the signal.
void expect_signal(PtySession &s, int sig) {
  auto st = s.wait_exit();
  EXPECT_FALSE(st.exited) << "exit status " << st.code;
  EXPECT_EQ(st.signal, sig);
  EXPECT_FALSE(st.timed_out);
}

// ------------------------------------------------------------ at a terminal

TEST(ConsoleTerminal, RawWhileRunningAndRestoredAtTheEnd) {
  // The modes line tells the test that the switch has been made, and getch then holds the probe
  // there while its terminal is looked at from outside.
  PtySession s(probe({"modes", "getch"}), "");
  ASSERT_TRUE(s.wait_for("[modes icanon=0 echo=0]"));
  EXPECT_TRUE(raw(s));
  termios t = s.terminal_modes();
  EXPECT_NE(t.c_lflag & ISIG, 0u) << "Ctrl-C must stay a signal";
  EXPECT_NE(t.c_oflag & OPOST, 0u) << "output processing must stay";
  s.type("k");
  ASSERT_TRUE(s.wait_for("[getch 107][end]"));
  expect_exit(s, 0);
  EXPECT_TRUE(cooked(s));
}

TEST(ConsoleTerminal, SingleKeysGivePcCodes) {
  struct Case {
    const char *typed;
    const char *shown;
  };
  // \x13 and \x16 are by custom the terminal's own stop and literal-next characters, so they
  // arrive as 19 and 22 only when the terminal leaves them alone. Extended keys give 0 and then a
  // scan code, and backspace is sent as \x7f but read as 8.
  const Case cases[] = {
      {"\r", "[getch 13]"},
      {"\x7f", "[getch 8]"},
      {"\t", "[getch 9]"},
      {"\x01", "[getch 1]"},
      {"\x13", "[getch 19]"},
      {"\x16", "[getch 22]"},
      {"\x1b[A", "[getch 0][getch 72]"},
      {"\x1b[6~", "[getch 0][getch 81]"},
      {"\x1bOP", "[getch 0][getch 59]"},
      {"\x1b[24~", "[getch 0][getch 134]"},
  };
  for (const auto &c : cases) {
    PtySession s(probe({"say:ready", "getch", "getch"}), "");
    ASSERT_TRUE(s.wait_for("ready"));
    s.type(c.typed);
    s.type("z");  // the second read, for keys that give one code
    std::string want = c.shown;
    // "][" in the expected text means that the key fills both reads and the z stays unread.
    // Otherwise the second read takes the z: "\r" must give "[getch 13][getch 122]".
    if (want.find("][") == std::string::npos) want += "[getch 122]";
    EXPECT_TRUE(s.wait_for(want + "[end]", 3000)) << "typed " << c.typed + 1 << ": " << s.rest();
    expect_exit(s, 0);
  }
}

TEST(ConsoleTerminal, LoneEscIsToldFromASequenceByTime) {
  PtySession s(probe({"say:ready", "getch", "getch", "getch"}), "");
  ASSERT_TRUE(s.wait_for("ready"));
  s.type("\x1b");
  // This has to be seen before more is typed: sent without a pause, \x1b[A would be the up arrow
  // and give 0 and 72.
  ASSERT_TRUE(s.wait_for("[getch 27]", 2000)) << "a lone Esc must not wait for another key";
  s.type("[A");  // typed later: two plain keys, not the rest of a sequence
  EXPECT_TRUE(s.wait_for("[getch 91][getch 65][end]"));
  expect_exit(s, 0);
}

TEST(ConsoleTerminal, GetcheShowsPrintableKeysOnly) {
  PtySession s(probe({"say:ready", "getche", "getche", "getche", "getche"}), "");
  ASSERT_TRUE(s.wait_for("ready"));
  // The down arrow's scan code 80 is also the letter P, so the expected text shows that the second
  // code of an extended key is not echoed. Enter gives 13 and no echo either.
  s.type("q\x1b[B\r");
  EXPECT_TRUE(s.wait_for("q[getche 113][getche 0][getche 80][getche 13][end]"));
  expect_exit(s, 0);
}

TEST(ConsoleTerminal, ClrscrHomesAndErases) {
  PtySession s(probe({"say:x", "clrscr"}), "");
  EXPECT_TRUE(s.wait_for("x\x1b[H\x1b[2J[cleared]"));
  expect_exit(s, 0);
}

TEST(ConsoleTerminal, LinesAreEchoedEditableAndLeftoversStayForScanf) {
  struct Case {
    const char *name;
    std::vector<std::string> steps;
    const char *typed;
    const char *shown;  // echo and results as the terminal receives them
  };
  // Typed text is split into separate literals after \x7f and \x15 because a hex escape would
  // swallow a digit that follows it. Each erased character shows as "\b \b", so Ctrl-U after 99
  // sends it twice, while backspace on an empty line sends nothing. For 3.7 the integer read stops
  // at the point and leaves .7 to the next number. 40000 does not fit in 16 signed bits and
  // becomes 40000 - 65536 = -25536.
  const Case cases[] = {
      {"two numbers on one line", {"d", "d"}, "2 3\r", "2 3\r\n[d 2][d 3]"},
      {"integer then fraction", {"d", "f"}, "3.7\r", "3.7\r\n[d 3][f 0.700000]"},
      {"backspace edits",
       {"d"},
       "12\x7f"
       "5\r",
       "12\b \b5\r\n[d 15]"},
      {"backspace on an empty line",
       {"d"},
       "\x7f"
       "4\r",
       "4\r\n[d 4]"},
      {"Ctrl-U clears the line",
       {"d"},
       "99\x15"
       "6\r",
       "99\b \b\b \b6\r\n[d 6]"},
      {"extended keys ignored",
       {"d"},
       "1\x1b[D"
       "2\r",
       "12\r\n[d 12]"},
      {"low 16 bits", {"d"}, "40000\r", "40000\r\n[d -25536]"},
      {"empty lines skipped", {"d"}, "\r\r8\r", "\r\n\r\n8\r\n[d 8]"},
      {"leftover is no key", {"d", "getch", "d"}, "7 9\rk", "7 9\r\n[d 7][getch 107][d 9]"},
  };
  for (const auto &c : cases) {
    // The cases are const, so "say:ready" is put in front of a copy.
    auto steps = c.steps;
    steps.insert(steps.begin(), "say:ready");
    PtySession s(probe(steps), "");
    ASSERT_TRUE(s.wait_for("ready"));
    s.type(c.typed);
    EXPECT_TRUE(s.wait_for(std::string(c.shown) + "[end]", 3000)) << c.name << ": " << s.rest();
    expect_exit(s, 0);
  }
}

TEST(ConsoleTerminal, KeysTypedAheadAreKeptInOrder) {
  // All typed while the program is busy, before anything reads.
  PtySession s(probe({"sleep:300", "d", "getch", "getche", "d"}), "");
  // The echo is expected at the moment of each read, not of typing: 42 directly before its result,
  // no x because getch is silent, then y from getche. An echo made by the terminal itself would
  // put xy5 ahead of "[d 42]" and break the match.
  s.type("42\rxy5\r");
  EXPECT_TRUE(s.wait_for("42\r\n[d 42][getch 120]y[getche 121]5\r\n[d 5][end]"));
  expect_exit(s, 0);
}

TEST(ConsoleTerminal, KbhitSeesAKeyWithoutTakingIt) {
  // The first kbhit runs before anything is typed and must give 0. The last one gives 0 again
  // because getch has taken the m.
  PtySession s(probe({"kbhit", "say:ready", "poll", "kbhit", "getch", "kbhit"}), "");
  ASSERT_TRUE(s.wait_for("[kbhit 0]ready"));
  s.type("m");
  EXPECT_TRUE(s.wait_for("[key waits][kbhit 1][getch 109][kbhit 0][end]"));
  expect_exit(s, 0);
}

TEST(ConsoleTerminal, CtrlDOnAnEmptyLineEndsTheInput) {
  for (const char *step : {"d", "getch"}) {
    PtySession s(probe({"say:ready", step, "say:not-here"}), "");
    ASSERT_TRUE(s.wait_for("ready"));
    // At a line it ends the input; as a key it is just code 4.
    s.type("\x04");
    // Code 4 lets the getch probe go on to its last step, while the number read ends the program
    // before that step.
    if (std::string(step) == "getch") {
      EXPECT_TRUE(s.wait_for("[getch 4]not-here"));
    } else {
      expect_exit(s, 0);
      // Searched after the exit, when no later output can add the text.
      EXPECT_EQ(s.output().find("not-here"), std::string::npos);
    }
    expect_exit(s, 0);
    EXPECT_TRUE(cooked(s));
  }
}

TEST(ConsoleTerminal, ErrorExitRestoresTheTerminal) {
  // Seeing raw mode first gives the final check its meaning: a terminal never switched would be
  // cooked anyway.
  PtySession s(probe({"modes", "exit:255"}), "");
  ASSERT_TRUE(s.wait_for("[modes icanon=0 echo=0]"));
  expect_exit(s, 255);
  EXPECT_TRUE(cooked(s));
}

// ------------------------------------------------------------ signals

TEST(ConsoleSignals, CtrlCEndsWaitsAndDrawingAsAnInterrupt) {
  // Two waits for input and one long stretch of work without reading; the signal has to end all
  // three.
  for (const char *busy : {"getch", "d", "ticks:20000"}) {
    PtySession s(probe({"modes", busy}), "");
    ASSERT_TRUE(s.wait_for("[modes icanon=0 echo=0]"));
    // The modes line comes before the busy step, so this leaves the probe time to enter it.
    s.drain(50);
    s.type("\x03");
    expect_signal(s, SIGINT);
    EXPECT_TRUE(cooked(s)) << busy;
  }
}

TEST(ConsoleSignals, TerminationSignalsRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    PtySession s(probe({"modes", "ticks:20000"}), "");
    ASSERT_TRUE(s.wait_for("[modes icanon=0 echo=0]"));
    // Sent to the process directly, unlike Ctrl-C above, which the terminal turns from a typed
    // byte into a signal.
    s.send_signal(sig);
    expect_signal(s, sig);
    EXPECT_TRUE(cooked(s)) << strsignal(sig);
  }
}

TEST(ConsoleSignals, AClosedTerminalIsTheEndOfTheInput) {
  // The kernel tells the session leader; the program meets a terminal that
  // reads nothing more, in each kind of read.
  for (const char *step : {"getch", "d"}) {
    PtySession s(probe({"say:ready", step, "say:after"}), "");
    ASSERT_TRUE(s.wait_for("ready"));
    s.hang_up();
    // Losing the terminal must give a normal exit with status 0, not a death by SIGHUP.
    expect_exit(s, 0);
    EXPECT_EQ(s.output().find("after"), std::string::npos);
  }
}

// Run as `nohup` or a shell without job control would: the signals found
// ignored stay ignored.
std::vector<std::string> ignoring(const char *sig, const std::vector<std::string> &steps) {
  // An ignored signal stays ignored across exec, and exec also puts the probe in the shell's
  // place, so a signal sent to the session's process reaches the probe. The steps are joined
  // unquoted: one with a blank or a shell character in it would not arrive whole.
  std::string cmd = std::string("trap '' ") + sig + "; exec " + harness::program("console_probe");
  for (const auto &st : steps) cmd += " " + st;
  return {"/bin/sh", "-c", cmd};
}

TEST(ConsoleSignals, IgnoredSignalsStayIgnored) {
  const std::pair<const char *, int> cases[] = {
      {"INT", SIGINT}, {"HUP", SIGHUP}, {"TERM", SIGTERM}};
  for (const auto &[name, sig] : cases) {
    PtySession s(ignoring(name, {"say:ready", "getch"}), "");
    ASSERT_TRUE(s.wait_for("ready"));
    s.send_signal(sig);
    // Leaves the signal time to do harm before the key is typed; the answer to k then proves that
    // the probe survived it.
    s.drain(100);
    s.type("k");
    EXPECT_TRUE(s.wait_for("[getch 107][end]")) << name;
    expect_exit(s, 0);
  }
}

TEST(ConsoleSignals, CtrlZStopsWithTheTerminalGivenBackAndResumes) {
  // The ticks are few enough here to run out after the resume, so that the later steps are
  // reached.
  for (const char *busy : {"getch", "ticks:1500"}) {
    PtySession s(probe({"modes", busy, "modes", "getch"}), "");
    ASSERT_TRUE(s.wait_for("[modes icanon=0 echo=0]"));
    s.drain(50);
    s.type("\x1a");
    ASSERT_TRUE(s.wait_stopped(5000)) << busy;
    EXPECT_TRUE(cooked(s)) << "the shell gets its terminal back while we are stopped";
    s.send_signal(SIGCONT);
    // With getch as the busy step, a ends the interrupted wait and b answers the last getch. With
    // ticks, a answers the last getch and b is left over.
    s.type("ab");
    EXPECT_TRUE(s.wait_for("[modes icanon=0 echo=0]")) << busy << ": " << s.rest();
    EXPECT_TRUE(s.wait_for("[end]"));
    expect_exit(s, 0);
  }
}

TEST(ConsoleSignals, ThePromptAndTheLineBeingTypedShowAgainAfterResume) {
  struct Case {
    std::vector<std::string> steps;
    const char *typed;     // before Ctrl-Z
    const char *again;     // shown after fg
    const char *finish;    // typed then
    const char *shown;     // and the end
  };
  // In the first case 12 is typed before the stop and 3 after it, and the result 123 shows that
  // the unfinished line was kept. In the third, only the prompt comes back, not the finished line
  // above it.
  const Case cases[] = {
      {{"say:Number? ", "d"}, "12", "Number? 12", "3\r", "3\r\n[d 123][end]"},
      {{"say:Number? ", "d"}, "", "Number? ", "4\r", "4\r\n[d 4][end]"},
      {{"say:line\n", "say:Key? ", "getch"}, "", "Key? ", "k", "[getch 107][end]"},
      // Only what stands on the line: nothing when it is empty.
      {{"say:line\n", "getch"}, "", "", "k", "[getch 107][end]"},
  };
  for (const auto &c : cases) {
    PtySession s(probe(c.steps), "");
    ASSERT_TRUE(s.wait_for(c.steps.back() == "d" ? "Number? " : "line"));
    s.type(c.typed);
    s.drain(100);
    s.type("\x1a");
    ASSERT_TRUE(s.wait_stopped(5000));
    // Output up to the stop is cut off by its length, so the comparison below sees only what the
    // resume wrote.
    size_t stopped_at = s.output().size();
    s.send_signal(SIGCONT);
    // A fixed time instead of wait_for, since one case expects no output at all and has no text to
    // wait for.
    s.drain(300);
    EXPECT_EQ(s.output().substr(stopped_at), c.again) << c.again;
    s.type(c.finish);
    EXPECT_TRUE(s.wait_for(c.shown)) << s.rest();
    expect_exit(s, 0);
  }
}

TEST(ConsoleSignals, ContinuedAfterAnOutsideStopGoesRawAgain) {
  PtySession s(probe({"say:ready", "getch", "modes"}), "");
  ASSERT_TRUE(s.wait_for("ready"));
  // SIGSTOP cannot be caught, so the probe has no chance to give the terminal back or to note its
  // state first.
  s.send_signal(SIGSTOP);
  ASSERT_TRUE(s.wait_stopped(5000));
  // Someone else uses the terminal meanwhile and leaves it cooked.
  termios t = s.terminal_modes();
  t.c_lflag |= ICANON | ECHO;
  // Both ends of a pseudo-terminal share one set of modes, so setting them at the master changes
  // what the probe reads from.
  tcsetattr(s.master_fd(), TCSANOW, &t);
  s.send_signal(SIGCONT);
  // The probe needs this time to go raw again: a k typed in canonical mode would be held back
  // until the end of a line.
  s.drain(100);
  s.type("k");
  EXPECT_TRUE(s.wait_for("[getch 107][modes icanon=0 echo=0][end]"));
  expect_exit(s, 0);
}

// ------------------------------------------------------------ from a pipe

TEST(ConsolePipe, ScriptedInput) {
  struct Case {
    const char *name;
    std::vector<std::string> steps;
    std::string input;
    std::string out;
  };
  // From a pipe, an arrow key is just its three bytes and number lines leave no echo. A number
  // read takes its whole line: after "1\n2\n" the key read gets 50, the digit 2, while "7 9" keeps
  // the 9 for the next number read. A missing "[end]" marks the cases where the input runs out at
  // a read, which stops the program there with status 0. A last line without a newline still
  // counts, as the 5 shows.
  const std::vector<Case> cases = {
      {"two numbers on one line", {"d", "d"}, "2 3\n", "[d 2][d 3][end]"},
      {"integer then fraction", {"d", "f"}, "3.7\n", "[d 3][f 0.700000][end]"},
      {"leftover is no key", {"d", "getch", "d"}, "7 9\nk", "[d 7][getch 107][d 9][end]"},
      {"next line only", {"d", "getch"}, "1\n2\n", "[d 1][getch 50][end]"},
      {"keys are bytes",
       {"getch", "getch", "getch"},
       "\x1b[A",
       "[getch 27][getch 91][getch 65][end]"},
      {"getche echoes every byte", {"getche", "getche"}, "q\n", "q[getche 113]\n[getche 10][end]"},
      {"getche echoes bytes from 0x80 up",
       {"getche", "getche", "getche", "getche"},
       "\x80\xc3\xa9\xff",
       "\x80[getche 128]\xc3[getche 195]\xa9[getche 169]\xff[getche 255][end]"},
      {"bytes from 0x80 up as keys", {"getch", "getch"}, "\x80\xe0", "[getch 128][getch 224][end]"},
      {"lines are not echoed", {"d"}, "12\n", "[d 12][end]"},
      {"kbhit sees waiting input",
       {"poll", "kbhit", "getch"},
       "x",
       "[key waits][kbhit 1][getch 120][end]"},
      {"last line without line end", {"d", "d", "say:on"}, "5", "[d 5]"},
      {"clrscr writes nothing to a pipe", {"clrscr"}, "", "[cleared][end]"},
      {"end of input at a key", {"say:a", "getch", "say:b"}, "", "a"},
      {"end of input at getche", {"say:a", "getche", "say:b"}, "", "a"},
      {"end of input at a line", {"say:a", "d", "say:b"}, "", "a"},
      {"end of input after lines", {"d", "d", "say:b"}, "1\n", "[d 1]"},
      {"kbhit at end of input", {"getch", "kbhit", "getch", "say:b"}, "z", "[getch 122][kbhit 0]"},
  };
  for (const auto &c : cases) {
    auto r = harness::run_piped(probe(c.steps), "", c.input, {}, 10000);
    // Compared whole, so stray echo or escape sequences fail too, not just missing results.
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_TRUE(r.status.exited) << c.name;
    EXPECT_EQ(r.status.code, 0) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

TEST(ConsolePipe, InputFromAFile) {
  harness::TempDir dir;
  {
    FILE *f = fopen(dir.file("in").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("6\nk", f);
    // Closed before the probe starts, since the text may sit in the stream's buffer until then.
    fclose(f);
  }
  // The shell makes the redirection, which puts the file in place of the pipe as the probe's
  // input. The relative name is found because the command runs in the temporary directory.
  auto r = harness::run_piped(
      {"/bin/sh", "-c", harness::program("console_probe") + " d getch getch < in"}, dir.path(), "");
  // The number read takes "6\n" and the first getch the k; the second getch meets the end of the
  // file, so there is no "[end]".
  EXPECT_EQ(r.out, "[d 6][getch 107]");
  EXPECT_EQ(r.status.code, 0);
}

}  // namespace
