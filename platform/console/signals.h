// The console's signals. Handlers of the signals that ask the program to
// stop or end only note the signal and wake the console through a
// self-pipe; what each one means is done later, in ordinary code, at the
// console's next service, wait or write. Safe in any thread: a signal that
// lands in another thread is passed on to the console's own, so that a call
// it is blocked in returns.
//
// Signals that mean the process is already broken (a fault, an abort) cannot
// wait: their handler gives the terminal back at once, through a routine
// that may only make async-signal-safe calls, and then lets the signal do
// what it would have done without us.
#pragma once

namespace plat::sig {

// Catches the signals that end or stop the process by default (interrupt,
// termination, hang-up, quit, the alarms, the user signals, file size and
// CPU limits, real-time signals...), SIGTSTP and SIGCONT, and SIGPIPE, but
// those found ignored: those stay ignored. The faults and SIGABRT are caught
// to run `emergency` first and keep whatever handler was there, on a signal
// stack of their own (given to the calling thread here). The first call
// creates the self-pipe; later calls only put the handlers back. False, with
// nothing installed, when the self-pipe cannot be made (no descriptors left).
bool install(void (*emergency)());
// Gives the calling thread a signal stack for the fault handlers, unless it
// has one: without it a stack overflow kills before the handler can run.
void give_thread_a_signal_stack();
// Gives back the actions found by install(), so that a signal after the
// console has closed does what it would have done without us.
void uninstall();
// The read end of the self-pipe, for poll(); -1 before install().
int wake_fd();
// The lowest-numbered signal noted and not yet taken, cleared; 0 when none.
// Empties the self-pipe.
int take();
// The same among the signals that end the program only: a stop or a
// continuation stays noted. Empties the self-pipe.
int take_ending();
// Ends the process by `signo` as if we had never caught it: default action,
// unblocked, raised.
void raise_default(int signo);
// Stops the process as SIGTSTP would have, unless a SIGCONT has come since
// the last SIGTSTP or comes before the stop takes effect: whoever continued
// the job has then undone the stop already, and stopping would leave the
// program stopped after its resumption. Where the wrapper that started us
// stops (it has, or does within a quarter of a second), the job is stopped
// as its shell sees it: we only wait for the continuation. Returns once the process is continued, or a
// signal that ends the program is noted (true), or at once (false), with
// the console's handler back.
bool stop_unless_overtaken();
// True while a signal that ends the program is noted and not yet taken.
bool ending_noted();
// True when `signo` was ignored when the program started.
bool ignored_at_start(int signo);

}  // namespace plat::sig
