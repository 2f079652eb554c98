// The indexed PNG writer, through libpng.
#include "platform/frame/png_write.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace plat {
namespace {

struct Failure {
  char message[200];
};

[[noreturn]] void on_error(png_structp png, png_const_charp msg) {
  auto *f = static_cast<Failure *>(png_get_error_ptr(png));
  std::snprintf(f->message, sizeof f->message, "%s", msg != nullptr ? msg : "PNG error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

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
  png_init_io(png, out);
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

std::string temporary_beside(const std::string &path) {
  static std::atomic<unsigned> serial{0};
  return path + "." + std::to_string(getpid()) + "." + std::to_string(serial++) + ".tmp";
}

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

bool write_indexed_png(const std::string &path, const Frame &frame, std::string &error) {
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
