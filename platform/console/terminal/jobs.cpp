// Job control and the endings: Ctrl-Z hands the terminal to the shell and
// back; a signal that ends the program, or an exception nobody caught,
// closes the screen and gives the terminal back first.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "platform/console/desktop.h"
#include "platform/console/front.h"
#include "platform/console/signals.h"
#include "platform/console/terminal/terminal.h"
#include "platform/screens/screen.h"

namespace plat::con::term {

std::terminate_handler previous_terminate = nullptr;

namespace {

// The line a read waits on, shown again after the shell has written its own
// lines: the prompt and what was typed so far.
void show_prompt_again() {
  Terminal &c = state();
  const Shared &s = shared();
  // The desktop's text screen is ours alone: no shell wrote over it.
  if (!c.reading || s.screen != nullptr || !c.out_tty || desktop::in_use()) return;
  std::string again = c.prompt;
  if (s.editing != nullptr) again += *s.editing;
  forget_shown_line();
  if (!again.empty()) write_out(again.data(), again.size());
}

// Ctrl-Z: the terminal goes back to the shell and the program stops.
void stop_job() {
  const Shared &s = shared();
  if (s.screen != nullptr) s.screen->suspend();
  prepare_last_words();
  // Started through a wrapper (sh -c, time, timeout), the wrapper has
  // stopped at once, and its shell may have taken the terminal back before
  // we got here. Its modes are then the shell's, and setting them from the
  // background would stop us by SIGTTOU.
  if (may_set_modes()) raw_off();
  // If the shell has meanwhile continued the job, the stop it asked for is
  // over: stopping now would leave us stopped for good in a job the shell
  // believes runs.
  sig::stop_unless_overtaken();
  // Ended while the job was stopped: the terminal is the shell's, and the
  // ending comes next.
  if (sig::ending_noted() && !may_set_modes()) return;
  raw_on();
  if (s.screen != nullptr && s.frame != nullptr) s.screen->resume(*s.frame);
  prepare_last_words();
  show_prompt_again();
}

}  // namespace

[[noreturn]] void die_of(int signo) {
  Terminal &c = state();
  c.ending = true;
  // A picture cut short in a terminal that takes nothing: what it has not
  // taken of it is thrown away, so that the screen's leave sequence gets
  // through.
  if (c.stuck_fd >= 0 && may_change(c.stuck_fd)) tcflush(c.stuck_fd, TCOFLUSH);
  write_echo();
  if (shared().fatal_hook != nullptr) shared().fatal_hook();
  // From the background, setting the modes would stop us (SIGTTOU) with the
  // ending still to come; the terminal is its owner's then, with its modes.
  if (may_set_modes()) raw_off();
  sig::raise_default(signo);
  _exit(128 + signo);  // not reached: the default action of these ends us
}

void handle_signals() {
  while (int s = sig::take()) {
    switch (s) {
      case SIGTSTP:
        stop_job();
        break;
      case SIGCONT:
        // Continued after a stop we did not see (SIGSTOP from outside):
        // whoever ran meanwhile may have changed the terminal's modes.
        raw_on();
        break;
      default:  // every other signal we note ends the program
        die_of(s);
    }
  }
}

// An exception nobody caught: the screen and the terminal go back as for a
// fatal signal, then the usual report and abort.
[[noreturn]] void on_terminate() {
  Terminal &c = state();
  c.ending = true;
  if (on_owner_thread() && shared().fatal_hook != nullptr) shared().fatal_hook();
  if (may_set_modes()) raw_off();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace plat::con::term
