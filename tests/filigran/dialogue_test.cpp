// filigran's dialogue and its ends, through a pipe and through a terminal:
// the texts byte for byte, answers that are not numbers, the end of the
// input, the missing driver, and the wait for one key after the picture.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "tests/filigran/julia_reference.h"
#include "tests/harness/harness.h"

namespace {

const std::string heading = "c=m+ni\n";
const std::string ask_m = "m= ";
const std::string ask_n = "\nn= ";
const std::string ask_repeats = "\nrepeats: ";
const std::string ask_shell = "\nSkip the \"shell\"? (1=yes,0=no): ";
const std::string dialogue = heading + ask_m + ask_n + ask_repeats + ask_shell;
const std::string not_initialised = "\nBGI Error: Graphics not initialized (use 'initgraph')\n\n";

// ------------------------------------------------------------ through a pipe

struct PipedRun {
  const char *name;
  std::string input;
  std::string out;  // all of standard output
  bool drawn;       // a picture was left
  double m, n;      // and it is the one of these answers
  int repeats;
  bool skip_shell;
  // Test names and failure reports show the case by its name.
  friend void PrintTo(const PipedRun &p, std::ostream *os) { *os << p.name; }
};

class PipedDialogue : public testing::TestWithParam<PipedRun> {};

TEST_P(PipedDialogue, PrintsExactlyAndDrawsWhatWasAnswered) {
  const PipedRun &p = GetParam();
  harness::ExitStatus st;
  std::string out;
  harness::IndexedImage img = julia::run_for_picture(p.input, &st, &out);
  EXPECT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? ", timed out" : "");
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(out, p.out);
  ASSERT_EQ(img.ok, p.drawn);
  if (p.drawn) {
    EXPECT_TRUE(julia::is_picture(img, p.m, p.n, p.repeats, p.skip_shell));
  }
}

// A rejected answer takes its whole line with it and its question comes
// again; a number followed by more text leaves that text to the next
// question, as scanf does. The key at the end is the byte after the answers.
INSTANTIATE_TEST_SUITE_P(
    Filigran, PipedDialogue,
    testing::Values(
        PipedRun{"one_answer_a_line", "0.25\n-0.5\n256\n0\nk", dialogue, true, 0.25, -0.5, 256,
                 false},
        PipedRun{"answers_on_one_line", "0.25 -0.5 256 1\nk", dialogue, true, 0.25, -0.5, 256,
                 true},
        PipedRun{"blank_lines_and_spaces", "\n  0.25\n\n\t-0.5\n 512\n\n0\nk", dialogue, true, 0.25,
                 -0.5, 512, false},
        PipedRun{"m_rejected", "zero\n0.25\n-0.5\n256\n0\nk",
                 heading + ask_m + ask_m + ask_n + ask_repeats + ask_shell, true, 0.25, -0.5, 256,
                 false},
        PipedRun{"whole_line_rejected", "x y z 1\n0.25\n-0.5\n256\n0\nk",
                 heading + ask_m + ask_m + ask_n + ask_repeats + ask_shell, true, 0.25, -0.5, 256,
                 false},
        PipedRun{"n_rejected_twice", "0.25\n-\n.\n-0.5\n256\n0\nk",
                 heading + ask_m + ask_n + ask_n + ask_n + ask_repeats + ask_shell, true, 0.25,
                 -0.5, 256, false},
        PipedRun{"rest_of_line_rejected_by_next", "0.25abc\n-0.5\n256\n0\nk",
                 heading + ask_m + ask_n + ask_n + ask_repeats + ask_shell, true, 0.25, -0.5, 256,
                 false},
        // "nan" reads as a number but would never escape anywhere.
        PipedRun{"nan_rejected", "nan\n0.25\nNAN(1) 7\n-0.5\n256\n0\nk",
                 heading + ask_m + ask_m + ask_n + ask_n + ask_repeats + ask_shell, true, 0.25,
                 -0.5, 256, false},
        PipedRun{"repeats_rejected", "0.25\n-0.5\nmany\n256\n0\nk",
                 heading + ask_m + ask_n + ask_repeats + ask_repeats + ask_shell, true, 0.25, -0.5,
                 256, false},
        PipedRun{"shell_rejected", "0.25\n-0.5\n256\nyes\n1\nk",
                 heading + ask_m + ask_n + ask_repeats + ask_shell + ask_shell, true, 0.25, -0.5,
                 256, true},
        // The end of the input ends the program at the read that would wait.
        PipedRun{"no_input", "", heading + ask_m, false, 0, 0, 0, false},
        PipedRun{"rejected_then_end", "abc\n", heading + ask_m + ask_m, false, 0, 0, 0, false},
        PipedRun{"end_before_shell", "0\n0\n256\n",
                 heading + ask_m + ask_n + ask_repeats + ask_shell, false, 0, 0, 0, false},
        // No key after the picture: it is drawn, and the wait ends the program.
        PipedRun{"end_at_the_key", "0.25\n-0.5\n256\n0\n", dialogue, true, 0.25, -0.5, 256, false}),
    julia::ByName());

// Without a usable driver every question is still asked; the first pixel
// then ends the program with the kernel's message and 255.
struct BadDriver {
  const char *name;
  void (*prepare)(const harness::TempDir &);
  // Test names and failure reports show the case by its name.
  friend void PrintTo(const BadDriver &p, std::ostream *os) { *os << p.name; }
};

class WithoutDriver : public testing::TestWithParam<BadDriver> {};

TEST_P(WithoutDriver, AsksEverythingThenFails) {
  harness::TempDir dir;
  GetParam().prepare(dir);
  harness::RunResult res =
      harness::run_piped({harness::program("filigran")}, dir.path(), "0\n0\n256\n0\nk",
                         {{"SVGA_SNAPSHOT", dir.file("picture.png")}});
  EXPECT_TRUE(res.status.exited);
  EXPECT_EQ(res.status.code, 255);
  EXPECT_EQ(res.out, dialogue + not_initialised);
  EXPECT_FALSE(std::filesystem::exists(dir.file("picture.png")));
}

INSTANTIATE_TEST_SUITE_P(Filigran, WithoutDriver,
                         testing::Values(BadDriver{"missing", [](const harness::TempDir &) {}},
                                         BadDriver{"empty",
                                                   [](const harness::TempDir &d) {
                                                     std::ofstream(d.file("Svga256.BGI"));
                                                   }},
                                         BadDriver{"only_in_a_subdirectory",
                                                   [](const harness::TempDir &d) {
                                                     std::filesystem::create_directory(
                                                         d.file("sub"));
                                                     d.copy_driver("sub/Svga256.BGI");
                                                   }}),
                         julia::ByName());

// ------------------------------------------------------- through a terminal

// Whether the program is still there (not ended, not a zombie).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

struct Terminal {
  harness::TempDir dir;
  std::string snap = dir.file("picture.png");
  harness::PtySession s;
  Terminal()
      : s({harness::program("filigran")}, (dir.copy_driver(), dir.path()),
          {{"SVGA_SNAPSHOT", snap}}) {}

  // Types each answer after its question has shown; `then` goes right
  // after the last one, without waiting. `asked` when the first question
  // has already been waited for.
  void answer(const julia::Answers &a, const std::string &then = "", bool asked = false) {
    const std::pair<const char *, std::string> steps[] = {
        {"m= ", a.m},
        {"\r\nn= ", a.n},
        {"\r\nrepeats: ", a.repeats},
        {"\r\nSkip the \"shell\"? (1=yes,0=no): ", a.shell}};
    for (int k = 0; k < 4; ++k) {
      const auto &[prompt, text] = steps[k];
      if (k > 0 || !asked) {
        ASSERT_TRUE(s.wait_for(prompt)) << "no prompt " << prompt << " in " << s.output();
      }
      s.type(text + "\r" + (k == 3 ? then : ""));
      ASSERT_TRUE(s.wait_for(text)) << "answer not echoed: " << text;
    }
  }
};

TEST(FiligranTerminal, ClearsThenAsksWithTheExactTexts) {
  Terminal t;
  ASSERT_TRUE(t.s.wait_for("m= "));
  EXPECT_EQ(t.s.output(),
            "\x1b[H\x1b[2J"
            "c=m+ni\r\nm= ");
  t.s.drain(200);
  EXPECT_EQ(t.s.rest(), "") << "nothing more before an answer";
  t.answer({"0.25", "-0.5", "256", "0"}, "k", true);
  harness::ExitStatus st = t.s.wait_exit();
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  // Each answer echoed as typed, Enter as a line end; after graphics the
  // text screen blank with the cursor top-left, and the key not shown.
  EXPECT_EQ(t.s.output(),
            "\x1b[H\x1b[2J"
            "c=m+ni\r\nm= 0.25\r\n\r\nn= -0.5\r\n\r\nrepeats: 256\r\n"
            "\r\nSkip the \"shell\"? (1=yes,0=no): 0\r\n"
            "\x1b[H\x1b[2J");
}

// The picture is finished, yet the program waits for a key, also when the
// square is black; the key is not echoed.
class TerminalWait : public testing::TestWithParam<julia::Answers> {};

TEST_P(TerminalWait, WaitsForOneKeyAfterThePicture) {
  Terminal t;
  t.answer(GetParam());
  t.s.drain(1500);
  ASSERT_TRUE(running(t.s.pid())) << "ended without a key";
  EXPECT_FALSE(std::filesystem::exists(t.snap)) << "graphics closed before the key";
  std::string before = t.s.output();
  t.s.type("Q");
  harness::ExitStatus st = t.s.wait_exit();
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(t.s.output().find('Q', before.size()), std::string::npos) << "the key was echoed";
  EXPECT_TRUE(julia::is_picture(harness::read_png(t.snap), GetParam(),
                                std::stoi(GetParam().repeats) / 256 * 256,
                                GetParam().shell == "1"));
}

INSTANTIATE_TEST_SUITE_P(Filigran, TerminalWait,
                         testing::Values(julia::Answers{"-0.8", "0.156", "256", "1"},
                                         julia::Answers{"-0.8", "0.156", "100", "0"}));

// A key typed while the picture is drawn does not stop it: the whole picture
// is there, and the key ends the program after the last row.
TEST(FiligranTerminal, KeyDuringDrawingEndsAfterTheLastRow) {
  Terminal t;
  t.answer({"-0.8", "0.156", "32767", "0"}, "k");
  harness::ExitStatus st = t.s.wait_exit(120000);
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(julia::is_picture(harness::read_png(t.snap), -0.8, 0.156, 32512, false));
}

// A rejected answer on the terminal: its question is asked again and the
// next line answers it.
TEST(FiligranTerminal, RejectedAnswerIsAskedAgain) {
  Terminal t;
  ASSERT_TRUE(t.s.wait_for("m= "));
  t.s.type("abc\r");
  ASSERT_TRUE(t.s.wait_for("abc"));
  ASSERT_TRUE(t.s.wait_for("m= ")) << t.s.output();
  t.s.type("0\r");
  ASSERT_TRUE(t.s.wait_for("\r\nn= "));
  t.s.type("0\r256\r1\rk");
  harness::ExitStatus st = t.s.wait_exit();
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  harness::IndexedImage img = harness::read_png(t.snap);
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.at(1, 1), 0) << "shell 1: the early escape at the corner is black";
}

}  // namespace
