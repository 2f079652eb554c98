// The console's signals. Handlers only note the signal and wake the console
// through a self-pipe; what each signal means is done later, in ordinary
// code, at the console's next service, wait or tick. Safe in any thread.
#pragma once

namespace plat::sig {

// Catches SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP and SIGCONT, but those
// found ignored. The first call creates the self-pipe; later calls only put
// the handlers back.
void install();
// Gives back the actions found by install(), so that a signal after the
// console has closed does what it would have done without us.
void uninstall();
// The read end of the self-pipe, for poll(); -1 before install().
int wake_fd();
// The lowest-numbered signal noted and not yet taken, cleared; 0 when none.
// Empties the self-pipe.
int take();
// Ends the process by `signo` as if we had never caught it: default action,
// unblocked, raised. For a signal that stops (SIGTSTP) it returns once the
// process is continued, with the console's handler back in place.
void raise_default(int signo);

}  // namespace plat::sig
