// What a worker thread of the engine takes of the process's signals.
//
// Workers take none of the signals that ask the program to stop or end: the
// console acts on those in the program's own thread. A fault is another
// matter: it belongs to the thread that made it, and blocked there it would
// kill the process by the default action before any handler could put the
// terminal back. So a worker leaves the fault signals open, and has a
// signal stack of its own for their handlers, for when its stack is what
// ran out.
#pragma once

namespace engine {

// Called first thing in a worker that starts with every signal blocked.
void open_fault_signals();

}  // namespace engine
