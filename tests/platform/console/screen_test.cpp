// The console with a screen attached, in-process: the console reads a pipe
// and writes to another, and a fake screen stands for the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>

#include "platform/console.h"
#include "platform/console/core.h"
#include "platform/screens/screen.h"

namespace {

// Stands for the window by playing a script: each pump runs the next step, which hands keys or a
// close request to the console's sink. A test thus decides at which look at the screen a key
// arrives, and the counters tell how often the console called.
class FakeScreen final : public plat::Screen {
 public:
  // What the next pumps deliver, one step a pump.
  std::deque<std::function<void(plat::KeySink &)>> script;
  int presents = 0, refreshes = 0, pumps = 0;
  void refresh(const plat::Frame &) override { ++refreshes; }
  void present(const plat::Frame &) override { ++presents; }
  // The step is copied and taken off the queue before it runs, so an empty `script` means that
  // every step has been delivered.
  void pump(plat::KeySink &keys) override {
    ++pumps;
    if (script.empty()) return;
    auto step = script.front();
    script.pop_front();
    step(keys);
  }
  int pump_interval_ms() const override { return 5; }
};

plat::Frame frame;

class ConsoleScreen : public testing::Test {
 protected:
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  FakeScreen screen;

  // Only the output pipe is non-blocking: `shown()` reads until nothing is left, and would hang
  // there on a blocking one.
  void SetUp() override {
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe2(out, O_NONBLOCK), 0);
    plat::con::open(in[0], out[1]);
    plat::con::attach(&screen, &frame);
  }
  void TearDown() override {
    plat::con::detach();
    plat::con::close();
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
  }
  // Takes what it returns out of the pipe, so a second call gives only later output.
  std::string shown() {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
};

TEST_F(ConsoleScreen, AWaitPresentsTheFrameThenTakesTheScreensKeys) {
  // The empty step makes the first pump bring no key: `getch` has to pump again, yet presents the
  // frame just once.
  screen.script.push_back([](plat::KeySink &) {});
  screen.script.push_back([](plat::KeySink &k) { k.key('a'); });
  EXPECT_EQ(getch(), 'a');
  EXPECT_EQ(screen.presents, 1);
  EXPECT_GE(screen.pumps, 2);
}

TEST_F(ConsoleScreen, ExtendedKeysFromTheScreenGiveTwoCodesAndShowNothing) {
  screen.script.push_back([](plat::KeySink &k) {
    k.extended_key(72);
    k.key('x');
  });
  EXPECT_EQ(getche(), 0);
  EXPECT_EQ(getche(), 72);
  EXPECT_EQ(getche(), 'x');
  EXPECT_EQ(shown(), "x");
}

TEST_F(ConsoleScreen, KeysFromBothSourcesKeepTheirOrder) {
  ASSERT_EQ(write(in[1], "1", 1), 1);
  // '1' must have been taken from the pipe before the screen offers '2', or the order would be
  // left to chance.
  while (kbhit() == 0) {
  }
  screen.script.push_back([](plat::KeySink &k) { k.key('2'); });
  while (screen.script.size() > 0) kbhit();
  ASSERT_EQ(write(in[1], "3", 1), 1);
  EXPECT_EQ(getch(), '1');
  EXPECT_EQ(getch(), '2');
  EXPECT_EQ(getch(), '3');
}

TEST_F(ConsoleScreen, TicksRefreshTheScreenAndReadInput) {
  ASSERT_EQ(write(in[1], "k", 1), 1);
  // No clock here: ticks go on until the console has serviced.
  while (screen.refreshes == 0 || kbhit() == 0) plat::con::tick();
  EXPECT_EQ(getch(), 'k');
}

TEST_F(ConsoleScreen, KbhitServicesOnlyEveryFewMilliseconds) {
  // A picture polls once a point: the sources may be looked at (and the
  // screen refreshed) only every 2 ms or so, whatever the rate of calls.
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (int i = 0; i < 2'000'000; ++i) kbhit();
  clock_gettime(CLOCK_MONOTONIC, &t1);
  long elapsed_ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
  // 100 ms, for example, allow 100 / 2 + 2 = 52 refreshes, however many calls were made.
  EXPECT_LE(screen.refreshes, elapsed_ms / 2 + 2) << "in " << elapsed_ms << " ms";
}

TEST_F(ConsoleScreen, AClosedWindowStopsAProgramThatPollsWithEsc) {
  // Polling comes before the close here, so the close is reported as key 27 instead of ending the
  // process.
  EXPECT_EQ(kbhit(), 0);
  screen.script.push_back([](plat::KeySink &k) { k.close_requested(); });
  while (kbhit() == 0) {
  }
  // This key stays behind the Esc codes until the screen is detached.
  ASSERT_EQ(write(in[1], "q", 1), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(getch(), 27);  // every read, at once
  EXPECT_EQ(getche(), 27);
  EXPECT_EQ(kbhit(), 1);
  plat::con::detach();
  EXPECT_EQ(getch(), 'q') << "after detach the keys are as they were";
  EXPECT_EQ(shown(), "");
}

TEST_F(ConsoleScreen, AClosedWindowEndsAProgramThatNeverPolls) {
  // The statement runs in a child process; status 3 would show that `getch` had returned.
  EXPECT_EXIT(
      {
        screen.script.push_back([](plat::KeySink &k) { k.close_requested(); });
        getch();
        std::_Exit(3);  // not reached
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(ConsoleScreen, ReattachingForgetsAnEarlierClose) {
  kbhit();
  screen.script.push_back([](plat::KeySink &k) { k.close_requested(); });
  while (kbhit() == 0) {
  }
  plat::con::detach();
  plat::con::attach(&screen, &frame);
  ASSERT_EQ(write(in[1], "r", 1), 1);
  EXPECT_EQ(getch(), 'r');
}

TEST_F(ConsoleScreen, EndOfInputEndsAWaitWithStatusZero) {
  ::close(in[1]);
  // Keeps `TearDown` from closing this number again, when it might belong to another descriptor.
  in[1] = -1;
  // The end of input does not count as a waiting key; it is the blocking read that ends the
  // program.
  EXPECT_EQ(kbhit(), 0);
  EXPECT_EXIT(
      {
        getch();
        std::_Exit(3);
      },
      testing::ExitedWithCode(plat::con::eof_status), "");
}

}  // namespace
