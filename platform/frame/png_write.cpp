// The indexed PNG writer, through libpng.
#include "platform/frame/png_write.h"

#include <fcntl.h>
#include <limits.h>
#include <png.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace plat {
namespace {

struct Failure {
  char message[200];
  FILE *out = nullptr;
  int error = 0;  // the system's reason, when writing failed
};

[[noreturn]] void on_error(png_structp png, png_const_charp msg) {
  auto *f = static_cast<Failure *>(png_get_error_ptr(png));
  const char *why = f->error != 0 ? std::strerror(f->error) : msg != nullptr ? msg : "PNG error";
  std::snprintf(f->message, sizeof f->message, "%s", why);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// The library's own writer would say only "Write Error": ours keeps the
// reason (a full disk, a file too large).
void on_write(png_structp png, png_bytep data, size_t size) {
  auto *f = static_cast<Failure *>(png_get_error_ptr(png));
  if (std::fwrite(data, 1, size, f->out) != size) {
    f->error = errno != 0 ? errno : EIO;
    png_error(png, "write failed");
  }
}

void on_flush(png_structp png) {
  auto *f = static_cast<Failure *>(png_get_error_ptr(png));
  if (std::fflush(f->out) != 0) {
    f->error = errno != 0 ? errno : EIO;
    png_error(png, "write failed");
  }
}

// Only plain data lives in this frame: libpng leaves it by longjmp.
bool encode(FILE *out, const Frame &frame, Failure &failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_error, on_warning);
  if (png == nullptr) {
    std::snprintf(failure.message, sizeof failure.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(failure.message, sizeof failure.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  failure.out = out;
  png_set_write_fn(png, nullptr, on_write, on_flush);
  png_set_IHDR(png, info, screen_width, screen_height, 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = png_color{frame.palette[i].r, frame.palette[i].g, frame.palette[i].b};
  png_set_PLTE(png, info, colours, 256);
  // Filters do not help palette indices and cost time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (int y = 0; y < screen_height; ++y) png_write_row(png, frame.pixels[y]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Whether the kernel, guarding links in shared folders, would follow the
// link `st` at `path`: ours, or in a folder that is not both sticky and
// writable by everybody, or its owner's folder. Following another user's
// link planted in /tmp would let them aim our picture at any file we may
// write; the kernel's own guard never sees the link, as it is read here.
bool link_may_be_followed(const std::string &path, const struct stat &st) {
  if (st.st_uid == geteuid()) return true;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat folder;
  if (stat(dir.c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || folder.st_uid == st.st_uid;
}

// The file `path` names: through symbolic links to the file they point to,
// so that the picture replaces the link's target and the link stays.
bool resolve_links(std::string &path, std::string &error) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (!link_may_be_followed(path, st)) {
      error = "another user's link in a shared folder, not followed";
      return false;
    }
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) {
      error = std::strerror(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    std::string link(target.data(), static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    path = link.front() == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
  }
  error = std::strerror(ELOOP);
  return false;
}

// A fresh name in the folder of `path`. It starts with as much of the file's
// own name as fits, so that a long name that is valid stays valid with the
// ending added.
std::string temporary_beside(const std::string &path) {
  static std::atomic<unsigned> serial{0};
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string ending = "." + std::to_string(getpid()) + "." + std::to_string(serial++) + ".tmp";
  long name_max = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  size_t room = name_max > 0 ? static_cast<size_t>(name_max) : NAME_MAX;
  if (name.size() + ending.size() > room)
    name.resize(room > ending.size() ? room - ending.size() : 0);
  return dir + name + ending;
}

// A file size limit reached by the writer's own write sends this thread
// SIGXFSZ, whose default ends the process: held back, the write fails (File
// too large), which is reported, and the program goes on, for the snapshot
// at closegraph and for PrintScreen alike. Only that one is swallowed; one sent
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

bool write_indexed_png(FILE *out, const Frame &frame, std::string &error) {
  Failure failure{};
  if (!encode(out, frame, failure)) {
    error = failure.message;
    return false;
  }
  if (std::fflush(out) != 0 || std::ferror(out)) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool write_indexed_png(const std::string &named, const Frame &frame, std::string &error) {
  OwnFileSizeSignal own;
  std::string path = named;
  if (!resolve_links(path, error)) return false;
  // What stands there already: a file keeps its permissions (and, where we
  // may, its owner); anything but a file is not ours to replace.
  struct stat old;
  bool replacing = stat(path.c_str(), &old) == 0;
  if (replacing && !S_ISREG(old.st_mode)) {
    error = S_ISDIR(old.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return false;
  }
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = temporary_beside(path);
    // O_EXCL: never write through a name someone else put there.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  if (replacing) {
    struct stat now;
    if (fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid))
      (void)!fchown(fd, old.st_uid, old.st_gid);
    fchmod(fd, old.st_mode & 0777);
  }
  FILE *out = fdopen(fd, "wb");
  if (out == nullptr) {
    error = std::strerror(errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  }
  bool ok = write_indexed_png(out, frame, error);
  if (ok && fsync(fd) != 0 && errno != EINVAL) {
    error = std::strerror(errno);
    ok = false;
  }
  if (std::fclose(out) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace plat
