// Snapshots at closegraph.
#include "platform/kernel/snapshot.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/frame/png_write.h"

namespace plat {
namespace {

// A file size limit reached by the snapshot's own write sends this thread
// SIGXFSZ, as if from outside: the write fails (File too large), which is
// reported and the program goes on. Only that one is swallowed; one sent
// by anybody else meanwhile is sent again once the write is over.
class OwnFileSizeSignal {
 public:
  OwnFileSizeSignal() {
    sigemptyset(&xfsz_);
    sigaddset(&xfsz_, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &xfsz_, &old_);
  }
  ~OwnFileSizeSignal() {
    bool from_outside = false;
    siginfo_t info{};
    timespec none{0, 0};
    while (sigtimedwait(&xfsz_, &info, &none) == SIGXFSZ)
      from_outside |= !(info.si_code == SI_USER && info.si_pid == getpid());
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    if (from_outside) raise(SIGXFSZ);
  }
  OwnFileSizeSignal(const OwnFileSizeSignal &) = delete;
  OwnFileSizeSignal &operator=(const OwnFileSizeSignal &) = delete;

 private:
  sigset_t xfsz_, old_;
};

}  // namespace

std::string snapshot_path(std::string_view pattern, int number) {
  const std::string n = std::to_string(number);
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
      out += n;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

void take_snapshot(const Frame &frame, int number) {
  const char *pattern = std::getenv("SVGA_SNAPSHOT");
  if (pattern == nullptr || *pattern == '\0') return;
  const std::string path = snapshot_path(pattern, number);
  std::string error;
  bool written;
  {
    OwnFileSizeSignal own;
    written = write_indexed_png(path, frame, error);
  }
  if (!written)
    std::fprintf(stderr, "snapshot %s: %s\n", path.c_str(), error.c_str());
}

}  // namespace plat
