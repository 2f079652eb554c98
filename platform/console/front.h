// The part of the console every backend shares: the key queue, the line
// reader, the attached screen and the calls of console.h and core.h over
// them. A backend (the terminal, the page) brings only what is its own: how
// bytes come in and text goes out, how it waits, and what else may need a
// look (signals). A backend is in use from the program's start (use(), at
// static initialisation), since a screen may call the console's KeySink
// before the console is open.
//
// The waits are the backend's: the shared part only asks it to wait for
// input or a deadline, so a backend may poll a descriptor, hand control to
// a browser or block on a queue in shared memory.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/lines.h"
#include "platform/console/queue.h"

namespace plat {
class Screen;
struct Frame;
}  // namespace plat

namespace plat::con {

class Backend {
 public:
  // Milliseconds of a steady clock.
  virtual long now_ms() = 0;
  // What came from outside besides keys (a signal noted) acts here, before
  // every look at the input.
  virtual void handle_events() {}
  // Takes the input that waits, without blocking, into `keys`.
  virtual void take_input(KeyQueue &keys) = 0;
  // No more input will come (end of file, a hang-up).
  virtual bool input_ended() { return false; }
  // Blocks until input may have come or something else wants a look, for
  // at most `timeout_ms` (-1: no limit).
  virtual void wait(int timeout_ms) = 0;
  // Lines are typed and edited (at a terminal, in the page), not taken as a
  // pipe's bytes.
  virtual bool typed() = 0;
  // The console's own text (echo, what getche shows), after what the
  // program wrote.
  virtual void write(std::string_view text) = 0;
  // The calling thread may service the console (the hot path calls tick()
  // from any).
  virtual bool may_service() { return true; }
  // After every service, for a backend that must hand over now and then.
  virtual void serviced() {}
  // A read that waits for typing begins and ends (what stands on the line
  // is its prompt).
  virtual void read_begins() {}
  virtual void read_ends() {}
  // A screen was attached; one is about to be detached.
  virtual void attached() {}
  virtual void detaching() {}
  // What a screen asks through the console's KeySink (see screen.h).
  virtual std::optional<std::vector<int>> device_attributes(int timeout_ms);
  virtual void screen_waits() {}
  // The window the console shows its text in was closed: true where that
  // ends the program, as a terminal closed would.
  virtual bool display_closed() { return false; }
  virtual bool wait_writable(int fd) = 0;

 protected:
  ~Backend() = default;
};

// The backend behind the calls, from now on.
void use(Backend &backend);
// The same unless one is in use already: for the backend that is there
// from the start, whose static initialiser may run after the console was
// opened (and another backend chosen) by the program entry's.
void use_first(Backend &backend);

struct Shared {
  bool open = false;  // the backend has opened the console
  KeyQueue keys;
  LineReader lines;
  FILE *line_file = nullptr;
  bool keys_after = false;  // SVGA_KEYS=after (the backend reads it)
  // The line editor's echo, kept until the console next looks outside or
  // waits: a paste of megabytes is echoed in one write per read, not one
  // per byte.
  std::string echo;
  const std::string *editing = nullptr;  // the line being typed, while it is
  long last_gather_ms = 0;               // when we last looked outside
  long last_service_ms = 0;

  Screen *screen = nullptr;
  const Frame *frame = nullptr;
  bool close_requested = false;  // the window was closed since attach
  bool exit_on_close = false;    // ...and nobody polls kbhit: end at once
  bool kbhit_polled = false;     // kbhit called since attach
  void (*fatal_hook)() = nullptr;
};

// Never destroyed: exit handlers of other modules may still reach it.
Shared &shared();

// Forgets the input: keys queued, bytes undecided, lines begun.
void forget_input();
// Writes the echo kept so far.
void write_echo();
// Everything that may have happened since we last looked: signals, input,
// the time an Esc waits, the screen's events.
void gather();

}  // namespace plat::con
