// The key queue and its decoding pump: bytes in, key codes out.
//
// Pure: it reads no descriptor and keeps no clock of its own; whoever feeds
// it says when the bytes came and asks it, later, what the time has decided.
// So it serves a backend that polls, one that hands control to a browser and
// one that blocks on shared memory alike.
//
// One queue serves getch, getche, kbhit and the line reader, so keys typed
// ahead stay in order whoever reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::con {

class KeyQueue {
 public:
  // Marks on a queued entry: the two codes of an extended key (neither is a
  // character to show), and the bytes of a pipe or a file (which
  // SVGA_KEYS=after hides from kbhit while drawing).
  static constexpr uint16_t extended_part = 0x100;
  static constexpr uint16_t from_stream = 0x200;
  // A file given as input is read as it is needed, not swallowed whole.
  static constexpr size_t max_queued = 1 << 16;
  // How long a lone Esc waits for the rest of a sequence. Terminals send a
  // sequence in one write, so its bytes come far closer together than this.
  static constexpr long esc_timeout_ms = 50;
  // How long an answer begun is held whole, from its first bytes, whatever
  // the gaps between its pieces: a slow link splits it, and a piece taken
  // for keys would be typed into the program. Keys typed meanwhile (other
  // than digits and ';') end the hold at once: they cannot be the answer's.
  static constexpr long answer_hold_ms = 2000;

  void clear();

  bool empty() const { return queue_.empty(); }
  bool full() const { return queue_.size() >= max_queued; }
  // Codes queued that came from a terminal or a window, not a pipe or a file.
  size_t typed_waiting() const { return typed_waiting_; }
  // The next entry, with its marks; the queue must not be empty.
  uint16_t take();

  // A code typed at the terminal or into a window.
  void push_typed(uint8_t code);
  void push_extended(uint8_t scan);
  // Bytes of a pipe or a file: each one a code as it is.
  void feed_stream(std::string_view bytes);
  // Bytes a terminal sent, arrived at `now_ms`: decoded into keys as far as
  // they go; an unfinished sequence waits for more or for the time to pass.
  void feed_terminal(std::string_view bytes, long now_ms);
  // Decides what waited long enough: a lone Esc, the bytes after it afresh.
  void expire(long now_ms);
  // Bytes are waiting for more or for the time to pass.
  bool undecided() const { return !pending_.empty(); }
  // In how many milliseconds expire() decides (at least 1); -1 when nothing
  // waits for the time.
  int decides_in(long now_ms) const;

  // The terminal was asked for its attributes at `now_ms` and its answer is
  // waited for `wait_ms`: the answer, however late and in however many
  // pieces, is taken whole and never as keys. For the whole of the wait
  // whatever may begin an answer (even a lone Esc) is held; after it, an
  // answer begun (ESC [ ?) is held until it ends, for `answer_hold_ms` at
  // the most; one longer than any answer is dropped up to its end.
  void await_answer(long now_ms, int wait_ms);
  // The answer, once it has come (once only).
  std::optional<std::vector<int>> take_answer();

 private:
  void decode(long now_ms, bool timed_out);
  // The pending bytes' first `n` are done with.
  void consume(size_t n);
  // Drops what follows an answer too long to be one, up to its end; false
  // when all pending bytes went and more of it may come.
  bool drop_rest_of_answer(long now_ms);

  std::deque<uint16_t> queue_;
  size_t typed_waiting_ = 0;
  std::string pending_;  // terminal bytes the decoder has not finished
  long last_byte_ms_ = 0;
  bool answer_awaited_ = false;
  long answer_wait_end_ms_ = 0;  // when the wait for the answer ends
  long answer_began_ms_ = -1;    // when the pending bytes became an answer begun
  bool dropping_answer_ = false; // inside an answer too long to be one
  long hold_until_ms_ = -1;      // the pending bytes are held until then
  std::optional<std::vector<int>> answer_;
};

}  // namespace plat::con
