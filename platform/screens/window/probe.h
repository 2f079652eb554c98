// Whether the display servers the environment names answer at all, asked
// before their client libraries are: those wait for a server's first answer
// without a time limit and without giving signals a chance, so a server that
// accepts connections and never speaks (hung, stopped, a stale socket that
// something else listens on) would hold start-up for ever.
//
// Each server gets what its own client sends first, and any answer (even a
// refusal) counts: what it says is its client library's business.
//   X11 (DISPLAY): the connection set-up, 12 bytes, no authorisation.
//   Wayland (WAYLAND_DISPLAY): wl_display.sync, 12 bytes.
// A server that cannot be reached at all (no socket, refused) is left to
// the client library too, which fails at once there.
#pragma once

#include <string>

namespace plat::window {

struct Servers {
  bool x11 = false, wayland = false;
};

// How long a server may take to answer.
inline constexpr int answer_limit_ms = 5000;

// Of the servers in `named`, those that took a connection and did not answer
// within `limit_ms`, all of them asked at once. `waiting` is called every few
// tens of milliseconds meanwhile (the console acts on signals there).
Servers silent_servers(Servers named, int limit_ms, void (*waiting)(void *), void *context);

// Where DISPLAY's server listens, as the X client library reads it:
// [protocol/][host]:display[.screen]; for the tests.
struct XAddress {
  bool valid = false;
  bool local = false;  // a Unix socket (no host, or "unix")
  std::string host;    // for TCP
  int display = 0;
};
XAddress parse_display(const std::string &display);

}  // namespace plat::window
