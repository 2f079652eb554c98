// Asking the display servers whether they answer: see probe.h.
#include "platform/screens/window/probe.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace plat::window {
namespace {

constexpr int wake_ms = 50;  // how often `waiting` is called

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One server being asked.
struct Ask {
  int fd = -1;
  bool connecting = false;  // a TCP connection under way
  bool x11 = false;
  bool answered = false;  // it spoke, refused or went away: not silent
  bool refused = false;   // the connection itself failed
  bool silent = false;    // it took the connection and said nothing (so far)
};

// An X server resets when its last client leaves (an xinit session, CI's
// display), and refuses or cuts off whoever comes meanwhile. Asked alone,
// it would reset on this connection's close just as its client library
// connects, so the connection that found it answering is kept, the one
// before it closed once the next is there: the server that answered keeps a
// client of ours for the rest of the run. It is never read nor written
// again, and is closed on exec.
int kept_x11 = -1;

int stream_socket(int family) {
  return socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// A Unix socket connected without waiting: -1 when nothing listens there.
// A listener whose queue is full takes no connection yet: that is a server
// that does not answer either, and it is asked again until the limit.
int connect_unix(const char *path, size_t length, long deadline, void (*waiting)(void *),
                 void *context) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (length >= sizeof a.sun_path) return -1;
  std::memcpy(a.sun_path, path, length);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  for (;;) {
    int fd = stream_socket(AF_UNIX);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), size) == 0) return fd;
    const int e = errno;
    close(fd);
    if (e != EAGAIN && e != EINTR) return -1;
    if (now_ms() >= deadline) return -2;
    waiting(context);
    timespec pause{0, wake_ms * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

// The X server's local socket, as its client library looks for it: the
// abstract name first, then the file.
int connect_x_local(int display, long deadline, void (*waiting)(void *), void *context) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
  const std::string abstract = std::string(1, '\0') + path;
  int fd = connect_unix(abstract.data(), abstract.size(), deadline, waiting, context);
  if (fd != -1) return fd;
  return connect_unix(path.c_str(), path.size(), deadline, waiting, context);
}

// A name being looked up. It lives on the heap: a lookup that cannot be
// cancelled when the time is up finishes on its own, after we have gone.
struct Lookup {
  std::string name, service;
  addrinfo hints{};
  gaicb request{};
};

// The addresses of `host`, resolved within the deadline: a name server that
// does not answer is no better than a display server that does not.
// Returns false when the deadline passed first.
bool resolve(const std::string &host, int port, long deadline, void (*waiting)(void *),
             void *context, addrinfo **found) {
  *found = nullptr;
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, found) == 0) return true;
  auto *l = new Lookup{host, service, {}, {}};
  l->hints.ai_socktype = SOCK_STREAM;
  l->hints.ai_flags = AI_NUMERICSERV;
  l->request.ar_name = l->name.c_str();
  l->request.ar_service = l->service.c_str();
  l->request.ar_request = &l->hints;
  gaicb *list[] = {&l->request};
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
    delete l;
    return true;
  }
  for (;;) {
    const int state = gai_error(&l->request);
    if (state != EAI_INPROGRESS) {
      if (state == 0) *found = l->request.ar_result;
      delete l;
      return true;
    }
    const long left = deadline - now_ms();
    if (left <= 0) {
      const int cancel = gai_cancel(&l->request);
      if (cancel == EAI_CANCELED || cancel == EAI_ALLDONE) {
        if (l->request.ar_result != nullptr) freeaddrinfo(l->request.ar_result);
        delete l;
      }
      // Otherwise still running: left to it, a few bytes, once.
      return false;
    }
    const long slice = left < wake_ms ? left : wake_ms;
    timespec t{slice / 1000, (slice % 1000) * 1000000L};
    const gaicb *one[] = {&l->request};
    gai_suspend(one, 1, &t);
    waiting(context);
  }
}

// A TCP connection to the X server on `host`, begun: -1 where none can be
// begun, -2 when resolving the name took all the time.
int connect_x_tcp(const std::string &host, int display, long deadline, void (*waiting)(void *),
                  void *context, bool &connecting) {
  addrinfo *found = nullptr;
  if (!resolve(host, 6000 + display, deadline, waiting, context, &found)) return -2;
  int fd = -1;
  for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = stream_socket(a->ai_family);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      connecting = false;
    } else if (errno == EINPROGRESS) {
      connecting = true;
    } else {
      close(fd);
      fd = -1;
    }
  }
  if (found != nullptr) freeaddrinfo(found);
  return fd;
}

void send_first_words(Ask &ask) {
  uint8_t first[12] = {};
  if (ask.x11) {
    // Connection set-up: byte order, protocol 11.0, no authorisation.
    const uint16_t major = 11;
    first[0] = 'l';
    std::memcpy(first + 2, &major, 2);
    if (first[2] != 11) first[0] = 'B';
  } else {
    // wl_display (object 1) sync (request 0), 12 bytes, new callback 2, in
    // the machine's own byte order as Wayland speaks.
    const uint32_t words[3] = {1, (12u << 16) | 0u, 2};
    std::memcpy(first, words, sizeof first);
  }
  // Never SIGPIPE: a server that went away has answered, in its way.
  if (send(ask.fd, first, sizeof first, MSG_NOSIGNAL) < 0 && errno != EAGAIN)
    ask.answered = ask.refused = true;
}

std::string wayland_path() {
  const char *name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return {};
  if (*name == '/') return name;
  const char *dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || *dir == '\0') return {};
  return std::string(dir) + "/" + name;
}

}  // namespace

XAddress parse_display(const std::string &display) {
  XAddress x;
  std::string rest = display, protocol;
  if (size_t slash = rest.rfind('/'); slash != std::string::npos) {
    protocol = rest.substr(0, slash);
    rest = rest.substr(slash + 1);
    if (protocol.find('/') != std::string::npos) return x;  // a path: not ours to guess
  }
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return x;
  std::string host = rest.substr(0, colon), number = rest.substr(colon + 1);
  if (!host.empty() && host.back() == ':') return x;  // DECnet
  if (size_t dot = number.find('.'); dot != std::string::npos) number.resize(dot);
  if (number.empty() || number.size() > 5 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return x;
  x.display = std::atoi(number.c_str());
  if (protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"))) {
    x.local = true;
  } else if (protocol.empty() || protocol == "tcp" || protocol == "inet" || protocol == "inet6") {
    if (host.empty() || host == "unix") host = "localhost";
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    x.host = host;
  } else {
    return x;
  }
  x.valid = true;
  return x;
}

Servers silent_servers(Servers named, int limit_ms, void (*waiting)(void *), void *context) {
  const long deadline = now_ms() + limit_ms;
  Servers silent;
  std::vector<Ask> asks;
  if (named.x11) {
    const char *d = std::getenv("DISPLAY");
    XAddress x = parse_display(d != nullptr ? d : "");
    Ask ask;
    ask.x11 = true;
    if (x.valid && x.local) ask.fd = connect_x_local(x.display, deadline, waiting, context);
    if (x.valid && !x.local)
      ask.fd = connect_x_tcp(x.host, x.display, deadline, waiting, context, ask.connecting);
    if (ask.fd == -2) silent.x11 = true;
    if (ask.fd >= 0) asks.push_back(ask);
  }
  if (named.wayland) {
    const std::string path = wayland_path();
    Ask ask;
    if (!path.empty()) ask.fd = connect_unix(path.c_str(), path.size(), deadline, waiting, context);
    if (ask.fd == -2) silent.wayland = true;
    if (ask.fd >= 0) asks.push_back(ask);
  }
  for (Ask &a : asks)
    if (!a.connecting) send_first_words(a);

  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Ask *> of;
    for (Ask &a : asks) {
      if (a.answered) continue;
      fds.push_back({a.fd, static_cast<short>(a.connecting ? POLLOUT : POLLIN), 0});
      of.push_back(&a);
    }
    const long left = deadline - now_ms();
    if (fds.empty() || left <= 0) break;
    const int r = poll(fds.data(), fds.size(), static_cast<int>(left < wake_ms ? left : wake_ms));
    if (r < 0 && errno != EINTR) break;
    waiting(context);
    for (size_t i = 0; r > 0 && i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Ask &a = *of[i];
      if (a.connecting) {
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        a.connecting = false;
        // Refused or unreachable: the client library finds that out at once.
        if (error != 0)
          a.answered = a.refused = true;
        else
          send_first_words(a);
      } else {
        a.answered = true;
      }
    }
  }
  for (Ask &a : asks) {
    if (!a.answered) (a.x11 ? silent.x11 : silent.wayland) = true;
    if (a.x11 && a.answered && !a.refused) {
      if (kept_x11 >= 0) close(kept_x11);
      kept_x11 = a.fd;
      continue;
    }
    close(a.fd);
  }
  return silent;
}

}  // namespace plat::window
