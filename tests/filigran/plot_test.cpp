// What filigran hands the kernel, call by call: the program's own source is
// built here with its graphics and keyboard calls counted, and run in a child
// process on a console over a pipe. This sees what no snapshot can: that each
// point is plotted exactly once, in order, including the square's last row
// that falls below the screen, that black points are plotted too, and that
// the keyboard is left alone until the picture is done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/console/core.h"
#include "platform/graphics.h"
#include "svga/svga.h"
#include "tests/filigran/julia_reference.h"
#include "tests/harness/harness.h"

namespace {

constexpr int points = julia::side * julia::side;

// Filled in by the child, read by the parent: a shared mapping.
struct Calls {
  int plots;
  int16_t x[points + 1], y[points + 1], colour[points + 1];
  int initsvga_at = -1;    // plots made before initsvga
  int getch_at = -1;       // plots made before the first getch
  int closegraph_at = -1;  // plots made before closegraph
  int getch_calls, kbhit_calls, closegraph_calls;
};
Calls *calls = nullptr;

int16_t counted_initsvga() {
  calls->initsvga_at = calls->plots;
  return initsvga();
}
void counted_putpixel(int16_t x, int16_t y, int16_t colour) {
  if (calls->plots <= points) {
    calls->x[calls->plots] = x;
    calls->y[calls->plots] = y;
    calls->colour[calls->plots] = colour;
  }
  ++calls->plots;
  putpixel(x, y, colour);
}
int counted_getch() {
  if (calls->getch_calls++ == 0) calls->getch_at = calls->plots;
  return getch();
}
[[maybe_unused]] int counted_kbhit() {
  ++calls->kbhit_calls;
  return kbhit();
}
void counted_closegraph() {
  ++calls->closegraph_calls;
  calls->closegraph_at = calls->plots;
  closegraph();
}

}  // namespace

#define main filigran_main
#define initsvga counted_initsvga
#define putpixel counted_putpixel
#define getch counted_getch
#define kbhit counted_kbhit
#define closegraph counted_closegraph
#include "filigran/main.cpp"
#undef main
#undef initsvga
#undef putpixel
#undef getch
#undef kbhit
#undef closegraph

namespace {

// Runs the program's main in a child on a console that reads `input` from a
// pipe, in a directory with the driver; returns the calls it made.
Calls *run_counted(const std::string &input, const harness::TempDir &dir) {
  void *mem =
      mmap(nullptr, sizeof(Calls), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return nullptr;
  calls = new (mem) Calls{};
  int in[2];
  if (pipe(in) != 0) return nullptr;
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    return nullptr;
  close(in[1]);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    setenv("SVGA_DISPLAY", "none", 1);
    plat::con::open(in[0], quiet);
    plat::con::install_stdio();
    int code = filigran_main();
    plat::con::close();
    _exit(code);
  }
  close(in[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
  return calls;
}

struct Counted {
  const char *name;
  julia::Answers ans;
  int repeats;
  bool skip_shell;
  // Test names and failure reports show the case by its name.
  friend void PrintTo(const Counted &p, std::ostream *os) { *os << p.name; }
};

class PlotCalls : public testing::TestWithParam<Counted> {};

TEST_P(PlotCalls, EveryPointOnceInOrderThenOneKey) {
  const Counted &p = GetParam();
  harness::TempDir dir;
  dir.copy_driver();
  Calls *c = run_counted(p.ans.lines() + "k", dir);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->initsvga_at, 0);
  ASSERT_EQ(c->plots, points);
  EXPECT_EQ(c->kbhit_calls, 0) << "the keyboard is not read while drawing";
  EXPECT_EQ(c->getch_calls, 1);
  EXPECT_EQ(c->getch_at, points);
  EXPECT_EQ(c->closegraph_calls, 1);
  EXPECT_EQ(c->closegraph_at, points);

  double m = std::strtod(p.ans.m.c_str(), nullptr), n = std::strtod(p.ans.n.c_str(), nullptr);
  std::vector<uint8_t> sq = julia::square(m, n, p.repeats, p.skip_shell);
  int wrong = 0;
  for (int k = 0; k < points && wrong < 10; ++k) {
    int col = k % julia::side, row = k / julia::side;
    bool ok = c->x[k] == col + 1 && c->y[k] == row + 1 &&
              (c->colour[k] & 0xff) == sq[static_cast<size_t>(k)];
    if (!ok) {
      ADD_FAILURE() << "plot " << k << ": (" << c->x[k] << ", " << c->y[k] << ") colour "
                    << c->colour[k] << ", wanted (" << col + 1 << ", " << row + 1 << ") colour "
                    << int(sq[static_cast<size_t>(k)]);
      ++wrong;
    }
  }
  // The colour handed over is the escape colour itself, never above 255.
  for (int k = 0; k < points; ++k)
    ASSERT_TRUE(c->colour[k] >= 0 && c->colour[k] <= 255) << "plot " << k;
  munmap(c, sizeof(Calls));
}

INSTANTIATE_TEST_SUITE_P(
    Filigran, PlotCalls,
    testing::Values(Counted{"shell_kept", {"-0.8", "0.156", "256", "0"}, 256, false},
                    Counted{"shell_skipped", {"-0.7269", "0.1889", "512", "1"}, 512, true},
                    Counted{"black_square", {"0", "0", "255", "0"}, 0, false},
                    Counted{"divisor_zero", {"0", "0", "256", "-272"}, 256, false}),
    julia::ByName());

}  // namespace
