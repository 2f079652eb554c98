// The console's shared part on its own, as every backend drives it: the key
// queue fed bytes at given times, the line editor fed codes, the pipe line
// reader fed a queue. No descriptor and no clock: the times are the test's.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/console/editor.h"
#include "platform/console/keys.h"
#include "platform/console/lines.h"
#include "platform/console/queue.h"

namespace {

using plat::con::KeyQueue;
using plat::con::LineReader;
namespace editor = plat::con::editor;

// What a reader takes from the queue: extended keys as 0, then the scan code.
std::vector<int> drain(KeyQueue &q) {
  std::vector<int> out;
  while (!q.empty()) out.push_back(static_cast<uint8_t>(q.take()));
  return out;
}

TEST(KeyQueue, AnEscIsDecidedByQuietNotByWhenItIsAskedFor) {
  KeyQueue q;
  q.feed_terminal("\x1b", 1000);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.decides_in(1010), 40);
  q.expire(1049);
  EXPECT_TRUE(q.empty()) << "decided before its 50 ms";
  q.feed_terminal("[A", 1049);  // the rest of the sequence, in time
  EXPECT_EQ(drain(q), (std::vector<int>{0, plat::keys::scan::up}));
  EXPECT_EQ(q.decides_in(1049), -1);

  q.feed_terminal("\x1b", 2000);
  q.expire(2050);
  q.feed_terminal("[A", 2060);  // too late: Esc, then the letters as typed
  EXPECT_EQ(drain(q), (std::vector<int>{27, '[', 'A'}));
  EXPECT_EQ(q.decides_in(5000), -1);
}

TEST(KeyQueue, PipeBytesAreCodesAsTheyAreAndNotCountedAsTyped) {
  KeyQueue q;
  q.feed_stream("\x1b[A\xe9");
  q.push_typed('x');
  q.push_extended(plat::keys::scan::f1);
  EXPECT_EQ(q.typed_waiting(), 3u);
  std::vector<uint16_t> entries;
  while (!q.empty()) entries.push_back(q.take());
  EXPECT_EQ(q.typed_waiting(), 0u);
  ASSERT_EQ(entries.size(), 7u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(entries[i] & KeyQueue::extended_part, 0) << i;
  EXPECT_EQ(static_cast<uint8_t>(entries[3]), 0xe9);
  EXPECT_EQ(entries[4], 'x');
  EXPECT_EQ(entries[5], KeyQueue::extended_part);
  EXPECT_EQ(entries[6], KeyQueue::extended_part | plat::keys::scan::f1);
}

TEST(KeyQueue, TheTerminalsAnswerIsTakenApartFromTheKeysAroundIt) {
  KeyQueue q;
  q.await_answer(0, 250);
  q.feed_terminal("a\x1b[?62;", 0);
  EXPECT_FALSE(q.take_answer());
  q.feed_terminal("4cb", 10);
  EXPECT_EQ(q.take_answer(), (std::vector<int>{62, 4}));
  EXPECT_FALSE(q.take_answer()) << "an answer is handed over once";
  EXPECT_EQ(drain(q), (std::vector<int>{'a', 'b'}));
  // Not awaited, the same bytes are a sequence no key has: dropped whole.
  q.feed_terminal("\x1b[?1cd", 100);
  q.expire(200);
  EXPECT_FALSE(q.take_answer());
  EXPECT_EQ(drain(q), (std::vector<int>{'d'}));
}

// The answer as a slow link delivers it: pieces at the times given, the
// console looking every 10 ms as it does while it waits.
struct Pieces {
  const char *name;
  std::vector<std::pair<std::string, long>> pieces;  // bytes, and when they come
  std::vector<int> keys;                             // what a reader then takes
  std::optional<std::vector<int>> answer;
};

TEST(KeyQueue, AnAnswerInPiecesIsHeldWholeWhateverTheGaps) {
  const std::string vt340 = "\x1b[?63;1;2;4;6;9;15;16;22;28c";
  std::string too_long = "\x1b[?";
  for (int i = 0; i < 150; ++i) too_long += "1;";
  const std::vector<Pieces> cases = {
      {"pieces 80 ms apart", {{"\x1b[?63;", 0}, {"4;", 80}, {"22c", 160}}, {}, {{63, 4, 22}}},
      {"gaps past the wait",
       {{"\x1b", 10}, {"[?63;4", 200}, {";22c", 400}},
       {},
       {{63, 4, 22}}},
      {"late and split", {{"\x1b[?63;4;", 400}, {"22c", 600}}, {}, {{63, 4, 22}}},
      {"keys around the pieces",
       {{"\x1b[A\x1b[?6", 0}, {"2c", 100}, {"b", 120}},
       {0, plat::keys::scan::up, 'b'},
       {{62}}},
      {"longer than any answer, in pieces: dropped whole",
       {{too_long.substr(0, 200), 10}, {too_long.substr(200) + "1;22c", 100}, {"x", 150}},
       {'x'},
       std::nullopt},
      {"a lone Esc in the wait is a key once the wait is over", {{"\x1b", 100}}, {27}, std::nullopt},
      {"begun and never ended: dropped at the bound, not keys",
       {{"\x1b[?63;4", 10}},
       {},
       std::nullopt},
      {"one piece, late", {{vt340, 1000}}, {}, {{63, 1, 2, 4, 6, 9, 15, 16, 22, 28}}},
  };
  for (const Pieces &c : cases) {
    SCOPED_TRACE(c.name);
    KeyQueue q;
    q.await_answer(0, 250);
    const long end = c.pieces.back().second + KeyQueue::answer_hold_ms + 100;
    std::optional<std::vector<int>> answer;
    for (long t = 0; t <= end; t += 10) {
      for (const auto &[bytes, at] : c.pieces)
        if (at == t) q.feed_terminal(bytes, t);
      q.expire(t);
      if (auto a = q.take_answer()) answer = a;
    }
    EXPECT_EQ(drain(q), c.keys);
    EXPECT_EQ(answer, c.answer);
    EXPECT_FALSE(q.undecided());
  }
}

TEST(KeyQueue, ALoneEscInTheWaitIsHeldOnlyForTheWait) {
  KeyQueue q;
  q.await_answer(1000, 250);
  q.feed_terminal("\x1b", 1100);
  q.expire(1200);
  EXPECT_TRUE(q.empty()) << "decided by the Esc rule inside the wait";
  EXPECT_EQ(q.decides_in(1200), 50) << "the console must look again when the wait ends";
  q.expire(1250);
  EXPECT_EQ(drain(q), (std::vector<int>{27}));
}

struct Typing {
  const char *name;
  std::vector<int> codes;  // negative: an extended key's scan code
  std::string line;        // the line when the codes are typed
  std::string echo;
  editor::Step last;
};

TEST(LineEditor, EditsAndEchoesAsTyped) {
  const std::string rub = "\b \b";
  const std::vector<Typing> cases = {
      {"Enter ends the line", {'4', '2', 13}, "42\n", "42\n", editor::Step::line_ended},
      {"so does Ctrl-J", {'7', 10}, "7\n", "7\n", editor::Step::line_ended},
      {"Backspace rubs out one", {'1', '2', 8}, "1", "12" + rub, editor::Step::more},
      {"Backspace on nothing", {8, 8, 'x'}, "x", "x", editor::Step::more},
      {"a character of two bytes is one cell", {'a', 0xc3, 0xa9, 8}, "a", "a\xc3\xa9" + rub,
       editor::Step::more},
      {"Ctrl-U rubs out every cell", {'a', 0xc3, 0xa9, 'b', 21}, "", "a\xc3\xa9" "b" + rub + rub + rub,
       editor::Step::more},
      {"Tab is a space", {9, 'x'}, " x", " x", editor::Step::more},
      {"control codes and DEL do nothing", {1, 27, 127, 'y'}, "y", "y", editor::Step::more},
      {"cursor and function keys do nothing", {-72, -59, 'z'}, "z", "z", editor::Step::more},
      {"Ctrl-D on an empty line ends the input", {4}, "", "", editor::Step::input_ends},
      {"Ctrl-D inside a line does nothing", {'q', 4}, "q", "q", editor::Step::more},
  };
  for (const Typing &t : cases) {
    std::string line, echo;
    editor::Step step = editor::Step::more;
    for (int c : t.codes) {
      const bool extended = c < 0;
      step = editor::type(line, static_cast<uint8_t>(extended ? -c : c), extended, echo);
    }
    EXPECT_EQ(line, t.line) << t.name;
    EXPECT_EQ(echo, t.echo) << t.name;
    EXPECT_EQ(step, t.last) << t.name;
  }
}

TEST(LineReader, APipeLineBegunKeepsItsBytesFromTheQueue) {
  KeyQueue q;
  LineReader r;
  q.feed_stream("ab");
  r.open_pipe_line();
  r.keep_open(q, false);
  EXPECT_TRUE(q.empty()) << "the begun line's bytes are never keys";
  char buf[8];
  ASSERT_EQ(r.hand_out(buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(buf, 2), "ab");
  q.feed_stream("c\nd");
  r.keep_open(q, false);
  ASSERT_EQ(r.hand_out(buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(buf, 2), "c\n");
  EXPECT_EQ(drain(q), (std::vector<int>{'d'})) << "after its line end, bytes are keys again";

  // The input ends inside a line: the line ends there.
  q.feed_stream("e");
  r.open_pipe_line();
  r.keep_open(q, true);
  ASSERT_EQ(r.hand_out(buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(buf, 2), "e\n");
  EXPECT_FALSE(r.has_more());
}

}  // namespace
