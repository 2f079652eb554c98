// The terminal screen: the frame drawn into the terminal itself, for a
// session without a display server (over SSH, on a console).
//
// The picture goes out through libchafa in the best form the terminal
// offers (kitty or iTerm2 images, sixels, or coloured block symbols), scaled
// to fit the terminal with its aspect kept, on the alternate screen so that
// the text screen is left alone. A frame can cost megabytes and tens of
// milliseconds, so while the program draws it is sent a few times a second
// at most, less when the terminal is slow to take it; present() always sends
// the frame as it is, and a resized terminal gets it again at its new size.
//
// Sequences written here:
//   ESC [ ? 1049 h / l   enter / leave the alternate screen
//   ESC [ ? 25 l / h     hide / show the cursor
//   ESC [ 2 J            clear the screen
//   ESC [ H, ESC [ r ; c H   cursor to the top-left, to row r, column c
//   ESC [ n C            cursor n columns right (to centre each row of symbols)
//   ESC [ 0 m            default colours
//   ESC \                string terminator: ends an image cut short
//   ESC _ G a=d,d=A,q=2 ESC \   kitty: delete every image shown (no reply)
//   and the image itself, as chafa writes it for the terminal.
#include <chafa.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/screens/screen.h"
#include "platform/screens/terminal/fit.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto min_refresh_gap = std::chrono::milliseconds(250);
// While drawing, at most a quarter of the time goes to the pictures.
constexpr int refresh_cost_factor = 4;

constexpr const char enter_seq[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
constexpr const char kitty_clear_seq[] = "\x1b_Ga=d,d=A,q=2\x1b\\";
constexpr const char leave_seq[] = "\x1b\\\x1b[0m\x1b[2J\x1b[?25h\x1b[?1049l";
constexpr const char blank_seq[] = "\x1b[H\x1b[2J";

// Writes all of `data`, through interruptions, partial writes and a
// non-blocking descriptor. False when the terminal is gone.
bool write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) < 0 && errno != EINTR) return false;
    } else {
      return false;
    }
  }
  return true;
}

class TerminalScreen final : public Screen {
 public:
  explicit TerminalScreen(int fd) : fd_(fd) {}

  ~TerminalScreen() override {
    if (active_) {
      std::string out;
      if (pixel_mode_ == CHAFA_PIXEL_MODE_KITTY) out += kitty_clear_seq;
      out += leave_seq;
      out += blank_seq;
      send(out);
    }
    if (canvas_ != nullptr) chafa_canvas_unref(canvas_);
    if (term_ != nullptr) chafa_term_info_unref(term_);
  }

  // Returns why the screen cannot start, or nullptr.
  const char *start() {
    if (!isatty(fd_)) return "standard output is not a terminal";
    const char *term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0)
      return "TERM=dumb: this terminal cannot show pictures";
    gchar **envp = g_get_environ();
    term_ = chafa_term_db_detect(chafa_term_db_get_default(), envp);
    g_strfreev(envp);
    if (term_ == nullptr) return "the terminal's kind is unknown";
    choose_modes();
    std::fflush(stdout);
    if (!send(enter_seq)) return "the terminal cannot be written to";
    active_ = true;
    return nullptr;
  }

  void refresh(const Frame &frame) override {
    if (!active_ || Clock::now() < next_refresh_) return;
    draw(frame, false);
  }

  void present(const Frame &frame) override {
    if (active_) draw(frame, false);
  }

  // No keys of its own, but a terminal resized while the program waits for
  // one gets the picture again at the new size.
  void pump(KeySink &) override {
    if (active_ && shown_valid_ && !(size_now() == size_)) draw(shown_, true);
  }
  int pump_interval_ms() const override { return 250; }

  void suspend() override {
    if (!active_) return;
    std::string out;
    if (pixel_mode_ == CHAFA_PIXEL_MODE_KITTY) out += kitty_clear_seq;
    out += leave_seq;
    send(out);
    active_ = false;
    suspended_ = true;
  }

  void resume(const Frame &frame) override {
    if (!suspended_) return;
    suspended_ = false;
    std::fflush(stdout);
    if (!send(enter_seq)) return;
    active_ = true;
    draw(frame, true);
  }

 private:
  // The richest form the terminal announces. The library never picks iTerm2
  // images by itself, so each form is chosen by its own sequence.
  void choose_modes() {
    if (chafa_term_info_have_seq(term_, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
      pixel_mode_ = CHAFA_PIXEL_MODE_KITTY;
    else if (chafa_term_info_have_seq(term_, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE))
      pixel_mode_ = CHAFA_PIXEL_MODE_ITERM2;
    else if (chafa_term_info_have_seq(term_, CHAFA_TERM_SEQ_BEGIN_SIXELS))
      pixel_mode_ = CHAFA_PIXEL_MODE_SIXELS;
    else
      pixel_mode_ = CHAFA_PIXEL_MODE_SYMBOLS;
    if (chafa_term_info_have_seq(term_, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
      canvas_mode_ = CHAFA_CANVAS_MODE_TRUECOLOR;
    else if (chafa_term_info_have_seq(term_, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
      canvas_mode_ = CHAFA_CANVAS_MODE_INDEXED_240;
    else
      canvas_mode_ = CHAFA_CANVAS_MODE_INDEXED_16;
  }

  PictureForm form() const {
    switch (pixel_mode_) {
      case CHAFA_PIXEL_MODE_SIXELS:
        return PictureForm::sixels;
      case CHAFA_PIXEL_MODE_KITTY:
      case CHAFA_PIXEL_MODE_ITERM2:
        return PictureForm::scaled_images;
      default:
        return PictureForm::symbols;
    }
  }

  TerminalSize size_now() const {
    winsize ws{};
    TerminalSize s;
    if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0) {
      s.cols = ws.ws_col;
      s.rows = ws.ws_row;
      s.width_px = ws.ws_xpixel;
      s.height_px = ws.ws_ypixel;
    }
    return s;
  }

  // Sends the frame unless the terminal already shows it at this size.
  void draw(const Frame &frame, bool always) {
    auto began = Clock::now();
    TerminalSize size = size_now();
    bool resized = !(size == size_);
    if (!always && !resized && shown_valid_ && std::memcmp(&shown_, &frame, sizeof frame) == 0)
      return;
    Fit fit = fit_picture(size, form());
    if (resized || canvas_ == nullptr || !(fit == fit_)) make_canvas(fit);
    size_ = size;
    if (&frame != &shown_) std::memcpy(&shown_, &frame, sizeof frame);
    shown_valid_ = true;

    rgb_.resize(size_t{screen_width} * screen_height * 3);
    uint8_t *p = rgb_.data();
    for (int y = 0; y < screen_height; ++y)
      for (int x = 0; x < screen_width; ++x) {
        const Rgb &c = frame.palette[frame.pixels[y][x]];
        *p++ = c.r;
        *p++ = c.g;
        *p++ = c.b;
      }
    chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGB8, rgb_.data(), screen_width,
                                 screen_height, screen_width * 3);
    GString *image = chafa_canvas_print(canvas_, term_);

    std::string out;
    out.reserve(image->len + 64);
    if (resized) out += "\x1b[0m\x1b[2J";
    if (pixel_mode_ == CHAFA_PIXEL_MODE_KITTY) out += kitty_clear_seq;
    out += "\x1b[" + std::to_string(fit.row + 1) + ";" + std::to_string(fit.col + 1) + "H";
    std::string_view text(image->str, image->len);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (pixel_mode_ == CHAFA_PIXEL_MODE_SYMBOLS) {
      // Rows of symbols start at the picture's left edge, not the screen's.
      std::string next_row = "\r\n";
      if (fit.col > 0) next_row += "\x1b[" + std::to_string(fit.col) + "C";
      for (char c : text) {
        if (c == '\n') out += next_row;
        else out += c;
      }
    } else {
      out.append(text);
    }
    out += "\x1b[0m";
    g_string_free(image, TRUE);
    send(out);

    auto ended = Clock::now();
    next_refresh_ = ended + std::max<Clock::duration>(min_refresh_gap,
                                                      (ended - began) * refresh_cost_factor);
  }

  void make_canvas(const Fit &fit) {
    if (canvas_ != nullptr) chafa_canvas_unref(canvas_);
    ChafaCanvasConfig *config = chafa_canvas_config_new();
    chafa_canvas_config_set_canvas_mode(config, canvas_mode_);
    chafa_canvas_config_set_pixel_mode(config, pixel_mode_);
    chafa_canvas_config_set_geometry(config, fit.cols, fit.rows);
    chafa_canvas_config_set_cell_geometry(config, fit.cell_width, fit.cell_height);
    ChafaSymbolMap *symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK |
                                                                       CHAFA_SYMBOL_TAG_SPACE));
    chafa_canvas_config_set_symbol_map(config, symbols);
    chafa_symbol_map_unref(symbols);
    canvas_ = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    fit_ = fit;
  }

  bool send(std::string_view s) {
    if (broken_) return false;
    if (!write_all(fd_, s.data(), s.size())) broken_ = true;
    return !broken_;
  }

  int fd_;
  ChafaTermInfo *term_ = nullptr;
  ChafaCanvas *canvas_ = nullptr;
  ChafaPixelMode pixel_mode_ = CHAFA_PIXEL_MODE_SYMBOLS;
  ChafaCanvasMode canvas_mode_ = CHAFA_CANVAS_MODE_TRUECOLOR;
  TerminalSize size_{};
  Fit fit_{};
  Clock::time_point next_refresh_{};
  std::vector<uint8_t> rgb_;
  Frame shown_{};
  bool shown_valid_ = false;
  bool active_ = false;
  bool suspended_ = false;
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<Screen> open_terminal_screen(const char *) {
  auto screen = std::make_unique<TerminalScreen>(STDOUT_FILENO);
  if (const char *why = screen->start()) {
    std::fprintf(stderr, "terminal screen: %s\n", why);
    return nullptr;
  }
  return screen;
}

}  // namespace plat
