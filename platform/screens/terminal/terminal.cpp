// The terminal screen: the frame drawn into the terminal itself, for a
// session without a display server (over SSH, on a console).
//
// The picture goes out in the best form the terminal offers, scaled to fit
// with its aspect kept, on the alternate screen so that the text screen is
// left alone: kitty images (the whole frame as compressed RGB), iTerm2
// images (the frame as an indexed PNG), both scaled by the terminal; sixels
// with the frame's palette, resampled to the cells' pixels; or coloured
// block symbols through libchafa, loaded only when needed. Where the picture is too coarse for the
// 8 x 8 font, the texts drawn into it are written as text on the last row.
//
// The form is the one SVGA_TERMINAL names, else the one TERM and the
// variables terminals set announce; where they announce no image form, the
// terminal itself is asked once a run (its primary device attributes, which
// list sixels as attribute 4), and no answer in a quarter of a second means
// none.
//
// A frame can cost tens of kilobytes and milliseconds, so while the program
// draws it is sent at most four times a second, less when the terminal is
// slow to take it (at most a quarter of the time); the first is held back a
// quarter of a second, so a quick picture is sent once, finished. present()
// always sends the frame as it is, and a resized terminal gets it again at
// its new size.
//
// Sequences written here:
//   ESC [ ? 1049 h / l   enter / leave the alternate screen
//   ESC [ ? 25 l / h     hide / show the cursor
//   ESC [ 2 J, ESC [ 2 K clear the screen, the line
//   ESC [ r ; c H        cursor to row r, column c
//   ESC [ n C            cursor n columns right (to centre each row of symbols)
//   ESC [ 0 m            default colours
//   ESC \                string terminator: ends an image cut short
//   ESC _ G a=d,d=A,q=2 ESC \   kitty: delete every image shown (no reply)
//   and the images of images.h, or the symbols as chafa writes them.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screens/screen.h"
#include "platform/screens/terminal/caption.h"
#include "platform/screens/terminal/chafa_lib.h"
#include "platform/screens/terminal/colours.h"
#include "platform/screens/terminal/fit.h"
#include "platform/screens/terminal/images.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto min_refresh_gap = std::chrono::milliseconds(250);
// While drawing, at most a quarter of the time goes to the pictures.
constexpr int refresh_cost_factor = 4;

constexpr const char enter_seq[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
constexpr const char kitty_clear_seq[] = "\x1b_Ga=d,d=A,q=2\x1b\\";
constexpr const char leave_seq[] = "\x1b\\\x1b[0m\x1b[2J\x1b[?25h\x1b[?1049l";

enum class Kind { symbols, sixels, kitty, iterm2 };

// How long the terminal has to answer: a round trip over a slow connection.
constexpr int attributes_timeout_ms = 250;
// Attribute 4 of the primary device attributes: the terminal shows sixels.
constexpr int sixel_attribute = 4;

struct FormName {
  std::string_view name;
  Kind kind;
};
constexpr FormName form_names[] = {
    {"kitty", Kind::kitty}, {"iterm2", Kind::iterm2}, {"sixel", Kind::sixels}, {"blocks", Kind::symbols}};

// The form SVGA_TERMINAL names; nothing when it is unset or empty, or names
// no form, which is said once.
std::optional<Kind> forced_kind(KeySink &events) {
  const char *v = std::getenv("SVGA_TERMINAL");
  if (v == nullptr || *v == '\0') return std::nullopt;
  for (const FormName &f : form_names)
    if (f.name == v) return f.kind;
  static bool said = false;
  if (!said) {
    said = true;
    events.message(std::string("SVGA_TERMINAL=") + v +
                   ": unknown (kitty, iterm2, sixel or blocks); the form is chosen as the "
                   "terminal says");
  }
  return std::nullopt;
}

// Whether the terminal says it shows sixels, asked once a run: the answer,
// or its absence, stays for every later picture. The first number of the
// answer is the terminal's class; the attributes follow it.
bool terminal_shows_sixels(KeySink &events) {
  static std::optional<bool> known;
  if (!known) {
    std::optional<std::vector<int>> a = events.device_attributes(attributes_timeout_ms);
    known = a && a->size() > 1 && std::find(a->begin() + 1, a->end(), sixel_attribute) != a->end();
  }
  return *known;
}

// Writes all of `data`, through interruptions, partial writes and a
// non-blocking descriptor. While the terminal takes nothing the console
// waits, so that a signal that ends the program acts even then (it cuts the
// write short: the signals that end the program interrupt it). False when
// the terminal is gone or the program is ending without it.
bool write_all(int fd, const char *data, size_t size, KeySink &waits) {
  while (size > 0) {
    if (!waits.wait_writable(fd)) return false;
    ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

std::string_view env(const char *name) {
  const char *v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string cursor_to(int row, int col) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

class TerminalScreen final : public Screen {
 public:
  TerminalScreen(int fd, KeySink &waits) : fd_(fd), waits_(waits) {}

  ~TerminalScreen() override {
    if (active_) send(leave_);
    if (canvas_ != nullptr) chafa_->canvas_unref(canvas_);
    if (symbols_term_ != nullptr) chafa_->term_info_unref(symbols_term_);
  }

  // Why the screen cannot start, or nullptr.
  const char *start(KeySink &events) {
    if (!isatty(fd_)) return "standard output is not a terminal";
    if (env("TERM") == "dumb") return "TERM=dumb: this terminal cannot show pictures";
    if (std::optional<Kind> forced = forced_kind(events)) {
      // The user's choice, even of a form this terminal cannot show.
      kind_ = *forced;
    } else {
      // The terminal's kind is read from its variables by chafa's table.
      if ((chafa_ = chafa::library(reason_)) == nullptr) return reason_.c_str();
      gchar **envp = chafa_->get_environ();
      ChafaTermInfo *term = chafa_->term_db_detect(chafa_->term_db_get_default(), envp);
      chafa_->strfreev(envp);
      if (term == nullptr) return "the terminal's kind is unknown";
      choose_kind(term);
      chafa_->term_info_unref(term);
      if (kind_ == Kind::symbols && terminal_shows_sixels(events)) kind_ = Kind::sixels;
    }
    if (kind_ == Kind::symbols && chafa_ == nullptr &&
        (chafa_ = chafa::library(reason_)) == nullptr)
      return reason_.c_str();
    if (kind_ == Kind::kitty) leave_ = kitty_clear_seq;
    leave_ += leave_seq;
    colours_ = colour_form({env("TERM"), env("COLORTERM"), env("TERM_PROGRAM")});
    if (!send(enter_seq)) return "the terminal cannot be written to";
    active_ = true;
    next_refresh_ = Clock::now() + min_refresh_gap;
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
    send(leave_);
    active_ = false;
    suspended_ = true;
  }

  void resume(const Frame &frame) override {
    if (!suspended_) return;
    suspended_ = false;
    if (!send(enter_seq)) return;
    active_ = true;
    caption_.clear();
    draw(frame, true);
  }

  LastWords last_words() const override {
    if (!active_) return {};
    return {fd_, leave_};
  }

 private:
  // The richest form the terminal announces, each by its own sequence.
  void choose_kind(ChafaTermInfo *term) {
    if (chafa_->term_info_have_seq(term, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
      kind_ = Kind::kitty;
    else if (chafa_->term_info_have_seq(term, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE))
      kind_ = Kind::iterm2;
    else if (chafa_->term_info_have_seq(term, CHAFA_TERM_SEQ_BEGIN_SIXELS))
      kind_ = Kind::sixels;
    else
      kind_ = Kind::symbols;
  }

  PictureForm form() const {
    switch (kind_) {
      case Kind::sixels:
        return PictureForm::sixels;
      case Kind::kitty:
      case Kind::iterm2:
        return PictureForm::scaled_images;
      case Kind::symbols:
        break;
    }
    return PictureForm::symbols;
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
    bool resized = !(size == size_) || !shown_valid_;
    if (!always && !resized && std::memcmp(&shown_, &frame, sizeof frame) == 0) return;
    Fit fit = fit_picture(size, form());
    size_ = size;
    if (&frame != &shown_) std::memcpy(&shown_, &frame, sizeof frame);
    shown_valid_ = true;

    std::string out;
    if (resized) {
      out += "\x1b[0m\x1b[2J";
      caption_.clear();
    }
    out += cursor_to(fit.row, fit.col);
    switch (kind_) {
      case Kind::kitty:
        out += kitty_clear_seq;
        out += images::kitty(frame, fit.cols, fit.rows);
        break;
      case Kind::iterm2:
        out += images::iterm2(frame, fit.cols, fit.rows);
        break;
      case Kind::sixels:
        out += images::sixel(frame, fit.image_width, fit.image_height);
        break;
      case Kind::symbols:
        add_symbols(frame, fit, out);
        break;
    }
    out += "\x1b[0m";
    add_caption(frame, fit, out);
    send(out);

    auto ended = Clock::now();
    next_refresh_ = ended + std::max<Clock::duration>(min_refresh_gap,
                                                      (ended - began) * refresh_cost_factor);
  }

  // The texts of the frame as text on the last row, centred under the
  // picture, where the picture cannot show them; only when they change.
  void add_caption(const Frame &frame, const Fit &fit, std::string &out) {
    std::string text = fit.font_legible ? std::string() : caption(frame, fit.screen_cols);
    if (text == caption_) return;
    out += cursor_to(fit.caption_row, 0) + "\x1b[2K";
    if (!text.empty()) {
      int col = fit.col + (fit.cols - static_cast<int>(text.size())) / 2;
      col = std::clamp(col, 0, std::max(0, fit.screen_cols - static_cast<int>(text.size())));
      out += cursor_to(fit.caption_row, col) + text;
    }
    caption_ = text;
  }

  void add_symbols(const Frame &frame, const Fit &fit, std::string &out) {
    if (canvas_ == nullptr || !(fit == fit_)) make_canvas(fit);
    rgb_.resize(size_t{screen_width} * screen_height * 3);
    uint8_t *p = rgb_.data();
    for (int y = 0; y < screen_height; ++y)
      for (int x = 0; x < screen_width; ++x) {
        const Rgb &c = frame.palette[frame.pixels[y][x]];
        *p++ = c.r;
        *p++ = c.g;
        *p++ = c.b;
      }
    chafa_->canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGB8, rgb_.data(), screen_width,
                                   screen_height, screen_width * 3);
    GString *image = chafa_->canvas_print(canvas_, symbols_term_);
    std::string_view text(image->str, image->len);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // Rows of symbols start at the picture's left edge, not the screen's.
    std::string next_row = "\r\n";
    if (fit.col > 0) next_row += "\x1b[" + std::to_string(fit.col) + "C";
    for (char c : text) {
      if (c == '\n') out += next_row;
      else out += c;
    }
    chafa_->string_free(image, TRUE);
  }

  void make_canvas(const Fit &fit) {
    if (canvas_ != nullptr) chafa_->canvas_unref(canvas_);
    if (symbols_term_ == nullptr) {
      // Colour codes are the standard ones; which of them are used is the
      // canvas mode's choice, made from what the terminal says it has.
      gchar *xterm[] = {const_cast<gchar *>("TERM=xterm-256color"),
                        const_cast<gchar *>("COLORTERM=truecolor"), nullptr};
      symbols_term_ = chafa_->term_db_detect(chafa_->term_db_get_default(), xterm);
    }
    ChafaCanvasConfig *config = chafa_->canvas_config_new();
    chafa_->canvas_config_set_canvas_mode(
        config, colours_ == ColourForm::direct        ? CHAFA_CANVAS_MODE_TRUECOLOR
                : colours_ == ColourForm::indexed_256 ? CHAFA_CANVAS_MODE_INDEXED_240
                                                      : CHAFA_CANVAS_MODE_INDEXED_16);
    chafa_->canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
    chafa_->canvas_config_set_geometry(config, fit.cols, fit.rows);
    chafa_->canvas_config_set_cell_geometry(config, fit.cell_width, fit.cell_height);
    ChafaSymbolMap *symbols = chafa_->symbol_map_new();
    chafa_->symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK |
                                                                       CHAFA_SYMBOL_TAG_SPACE));
    chafa_->canvas_config_set_symbol_map(config, symbols);
    chafa_->symbol_map_unref(symbols);
    canvas_ = chafa_->canvas_new(config);
    chafa_->canvas_config_unref(config);
    fit_ = fit;
  }

  bool send(std::string_view s) {
    if (broken_) return false;
    if (!write_all(fd_, s.data(), s.size(), waits_)) broken_ = true;
    return !broken_;
  }

  int fd_;
  KeySink &waits_;
  std::string leave_;  // what gives the text screen back, made at the start
  Kind kind_ = Kind::symbols;
  ColourForm colours_ = ColourForm::indexed_16;
  const chafa::Library *chafa_ = nullptr;  // loaded for the kind's table or the symbols
  std::string reason_;                     // why the screen cannot start, where it is made
  ChafaTermInfo *symbols_term_ = nullptr;
  ChafaCanvas *canvas_ = nullptr;
  TerminalSize size_{};
  Fit fit_{};
  Clock::time_point next_refresh_{};
  std::vector<uint8_t> rgb_;
  Frame shown_{};
  std::string caption_;
  bool shown_valid_ = false;
  bool active_ = false;
  bool suspended_ = false;
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<Screen> open_terminal_screen(const char *, KeySink &events, std::string &why) {
  auto screen = std::make_unique<TerminalScreen>(STDOUT_FILENO, events);
  if (const char *reason = screen->start(events)) {
    why = std::string("terminal screen: ") + reason;
    return nullptr;
  }
  return screen;
}

}  // namespace plat
