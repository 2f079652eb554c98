// The window screen: the frame shown in a desktop window through SDL2.
//
// SDL has no palettized textures, so the frame goes through a 256-entry
// colour table into one streaming ARGB8888 texture, which is scaled by a
// whole number, nearest-neighbour, into the window's drawable area (in real
// pixels, so it stays sharp on high-density displays); with SVGA_SCALE=fit,
// by whatever scale fills the most of it, still nearest-neighbour. Presents are limited
// to about 60 a second while the program draws; present() always shows the
// frame as it is. Keys pressed in the window are handed over in pump().
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/screens/library_wait.h"
#include "platform/screens/screen.h"
#include "platform/screens/window/icon.h"
#include "platform/screens/window/keys.h"
#include "platform/screens/window/probe.h"
#include "platform/screens/window/shot.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto min_present_gap = std::chrono::milliseconds(16);

bool set(const char *name) {
  const char *v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Only a display server puts a window where a person sees it: SDL falls back
// to drivers (offscreen, dummy) that start without one.
bool visible_driver(const char *name) {
  return name != nullptr && (std::strcmp(name, "x11") == 0 || std::strcmp(name, "wayland") == 0);
}

// How the picture is scaled into the window (SVGA_SCALE).
enum class Scale {
  whole,  // by the largest whole number that fits: every frame pixel the same size
  fit,    // as large as fits, whole or not
};

// SVGA_SCALE: "whole" or unset is the default; another word is said once.
Scale chosen_scale(KeySink &events) {
  const char *v = std::getenv("SVGA_SCALE");
  if (v == nullptr || *v == '\0' || std::strcmp(v, "whole") == 0) return Scale::whole;
  if (std::strcmp(v, "fit") == 0) return Scale::fit;
  static bool said = false;
  if (!said) {
    said = true;
    events.message(std::string("SVGA_SCALE=") + v +
                   ": unknown (whole or fit); the window keeps whole-number scales");
  }
  return Scale::whole;
}

// The largest 4:3 area inside w x h, at least one pixel.
SDL_Point largest_four_by_three(int w, int h) {
  if (w * screen_height > h * screen_width) w = h * screen_width / screen_height;
  else h = w * screen_height / screen_width;
  return {std::max(w, 1), std::max(h, 1)};
}

// The window's first size in screen points: the largest whole multiple of
// the frame that fits the desktop with room for the window's frame (with
// `fit`, the largest 4:3 size that does), and at least the frame itself on
// a desktop that holds it; on a desktop smaller than the frame, the largest
// 4:3 size that fits.
SDL_Point initial_size(Scale scale) {
  SDL_Rect usable{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
    return {screen_width, screen_height};
  constexpr int decoration = 48;  // title bar and borders the window manager adds
  int w = usable.w, h = usable.h;
  if (w >= screen_width && h >= screen_height) {
    if (scale == Scale::fit) {
      SDL_Point p = largest_four_by_three(w, h - decoration);
      if (p.x >= screen_width) return p;
      return {screen_width, screen_height};
    }
    int k = std::max(1, std::min(w / screen_width, (h - decoration) / screen_height));
    return {screen_width * k, screen_height * k};
  }
  return largest_four_by_three(w, h);
}

// Xlib is loaded by SDL, privately; its handlers are reached through the
// library's own handle, taken without loading anything new and kept, so
// that the handlers stay valid.
struct Xlib {
  using IoHandler = int (*)(Display *);
  using ErrorHandler = int (*)(Display *, XErrorEvent *);
  IoHandler (*set_io_error_handler)(IoHandler) = nullptr;
  ErrorHandler (*set_error_handler)(ErrorHandler) = nullptr;
  int (*sync)(Display *, Bool) = nullptr;
  bool loaded = false;
};

Xlib &xlib() {
  static Xlib x;
  if (!x.loaded) {
    void *lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (lib == nullptr) return x;
    x.loaded = true;
    x.set_io_error_handler = reinterpret_cast<Xlib::IoHandler (*)(Xlib::IoHandler)>(
        dlsym(lib, "XSetIOErrorHandler"));
    x.set_error_handler = reinterpret_cast<Xlib::ErrorHandler (*)(Xlib::ErrorHandler)>(
        dlsym(lib, "XSetErrorHandler"));
    x.sync = reinterpret_cast<int (*)(Display *, Bool)>(dlsym(lib, "XSync"));
  }
  return x;
}


// When the X server goes away, Xlib ends the process through exit(); the
// exit handlers then close the screen, and any call into X on the dead
// connection would spin for ever. Our handler marks the connection lost so
// that the closing leaves X alone, and says why in one line.
volatile bool display_lost = false;
KeySink *lost_report = nullptr;

int on_display_lost(Display *) {
  display_lost = true;
  if (lost_report != nullptr) lost_report->message("window screen: the display server went away");
  return 0;  // Xlib goes on to exit()
}

// Another client may destroy our window (a window manager that crashes,
// tools that kill windows): every later request on it fails, and Xlib's
// default answer is a dump and exit(1). An error saying that a window of
// ours does not exist marks it gone, which the screen then treats as a
// close, as does the server's notice that it was destroyed; what an
// extension (the renderer's) then says about it is let pass. Anything else
// goes to the handler that was there before.
constexpr size_t remembered_windows = 8;
unsigned long our_windows[remembered_windows] = {};
size_t next_window = 0;
unsigned long current_window = 0;
volatile bool window_gone = false;
Xlib::ErrorHandler earlier_handler = nullptr;
constexpr unsigned char first_extension_error = 128;

int on_x_error(Display *d, XErrorEvent *e) {
  for (unsigned long w : our_windows) {
    if (w == 0 || e->resourceid != w) continue;
    if (e->error_code == BadWindow || e->error_code == BadDrawable) {
      if (w == current_window) window_gone = true;
      return 0;
    }
    if (e->error_code >= first_extension_error) return 0;
  }
  return earlier_handler != nullptr ? earlier_handler(d, e) : 0;
}

// SDL puts its own error handler in at every start of its video, so ours
// goes in after it, every time.
void watch_x_connection(KeySink &events) {
  lost_report = &events;
  Xlib &x = xlib();
  if (x.set_io_error_handler == nullptr || x.set_error_handler == nullptr) return;
  x.set_io_error_handler(on_display_lost);
  Xlib::ErrorHandler before = x.set_error_handler(on_x_error);
  if (before != on_x_error) earlier_handler = before;
}

void watch_window(unsigned long id) {
  our_windows[next_window] = id;
  next_window = (next_window + 1) % remembered_windows;
  current_window = id;
  window_gone = false;
}

// A window has opened in this run: its server was there, and one that turns
// the next away is resetting.
bool opened_before = false;

// The servers named, none of which answered: "the display server
// (DISPLAY=:7) did not answer within 5 seconds".
std::string mute_reason(bool x11, bool wayland) {
  std::string named;
  if (x11) named = std::string("DISPLAY=") + std::getenv("DISPLAY");
  if (x11 && wayland) named += ", ";
  if (wayland) named += std::string("WAYLAND_DISPLAY=") + std::getenv("WAYLAND_DISPLAY");
  return std::string(x11 && wayland ? "the display servers (" : "the display server (") + named +
         ") did not answer within " + std::to_string(window::answer_limit_ms / 1000) + " seconds";
}

class WindowScreen final : public Screen {
 public:
  WindowScreen(std::string title, KeySink &events) : title_(std::move(title)), events_(events) {}
  ~WindowScreen() override {
    if (display_lost) return;
    hand_over_keys();
    take_away();
    LibraryWait wait;
    if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // The last user of SDL shuts it down whole, so that nothing of it
    // outlives closegraph.
    if (SDL_WasInit(0) == 0) SDL_Quit();
  }

  // True when start() failed because no server answered in time.
  bool mute() const { return mute_; }

  // Returns the SDL error text on failure.
  const char *start() {
    // Only the display servers the environment names are tried, so that a
    // missing one costs no probing and no messages from its client library.
    bool x11 = set("DISPLAY"), wayland = set("WAYLAND_DISPLAY");
    if (!x11 && !wayland) return "no display server (DISPLAY and WAYLAND_DISPLAY are unset)";
    // A server that takes the connection and never answers would hold its
    // client library, and us with it, for ever; it is asked first, within
    // a limit, with signals acting meanwhile.
    const window::Servers silent = window::silent_servers(
        {x11, wayland}, window::answer_limit_ms,
        [](void *sink) { static_cast<KeySink *>(sink)->waiting(); }, &events_);
    if ((!x11 || silent.x11) && (!wayland || silent.wayland)) {
      mute_ = true;
      reason_ = mute_reason(x11, wayland);
      return reason_.c_str();
    }
    x11 = x11 && !silent.x11;
    wayland = wayland && !silent.wayland;
    // From here on every call may wait for a server that has answered and
    // then stalls.
    LibraryWait wait;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 && wayland ? "x11,wayland" : x11 ? "x11" : "wayland");
    if (!start_video()) return SDL_GetError();
    video_ = true;
    if (!visible_driver(SDL_GetCurrentVideoDriver())) return "no display server answers";
    x11_ = std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0;
    if (x11_) {
      watch_x_connection(events_);
      // Every X event comes to pump() as well, so that a window destroyed
      // by another client is noticed while nothing is drawn.
      SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
    scale_ = chosen_scale(events_);
    SDL_Point size = initial_size(scale_);
    // Made hidden, and shown once with its first picture: the renderer may
    // make the window again to suit itself, which must not flash on the
    // desktop.
    window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               size.x, size.y,
                               SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (window_ == nullptr) return SDL_GetError();
    SDL_SetWindowMinimumSize(window_, 200, 150);
    set_icon();
    // No vsync: a present must never hold the drawing up.
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) return SDL_GetError();
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 screen_width, screen_height);
    if (texture_ == nullptr) return SDL_GetError();
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
    if (x11_) {
      SDL_SysWMinfo info;
      SDL_VERSION(&info.version);
      if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        display_ = info.info.x11.display;
        watch_window(info.info.x11.window);
      }
    }
    opened_before = true;
    return nullptr;
  }

  // Once the display server is gone every call into X would spin: the
  // exit handlers that still show something (the text screen's last words)
  // find a screen that shows nothing.
  void refresh(const Frame &frame) override {
    if (window_ == nullptr || display_lost) return;
    auto now = Clock::now();
    if (now - last_present_ < min_present_gap) return;
    last_present_ = now;
    // A program waiting on kbhit calls this as often as one drawing: an
    // unchanged frame costs a comparison, not a conversion.
    if (shown_valid_ && std::memcmp(&shown_, &frame, sizeof frame) == 0) return;
    show(frame);
  }

  void present(const Frame &frame) override {
    if (window_ == nullptr || display_lost) return;
    last_present_ = Clock::now();
    show(frame);
  }

  void pump(KeySink &keys) override {
    if (window_ == nullptr || display_lost) return;
    SDL_Event e;
    bool closed = false;
    while (!closed && poll_event(e)) closed = handle(e, keys, false);
    if (!closed && x11_ && window_gone) closed = true;
    if (closed) {
      take_away();
      keys.close_requested();
    }
  }

  int pump_interval_ms() const override { return 10; }
  bool lost() const override { return display_lost; }

 private:
  // One event; true when it ends the window (closed, or destroyed by
  // another client). `last` is the hand-over at the end: keys only.
  bool handle(const SDL_Event &e, KeySink &keys, bool last) {
    switch (e.type) {
      case SDL_QUIT:
        return !last;
      case SDL_WINDOWEVENT:
        if (last) break;
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) return true;
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
            e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          if (shown_valid_) draw_texture();
        }
        break;
      case SDL_SYSWMEVENT:
        if (e.syswm.msg != nullptr && e.syswm.msg->subsystem == SDL_SYSWM_X11) {
          const XEvent &x = e.syswm.msg->msg.x11.event;
          if (x.type == DestroyNotify && current_window != 0 && x.xdestroywindow.window == current_window)
            window_gone = true;
        }
        return !last && window_gone;
      case SDL_TEXTINPUT:
        for (uint8_t c : window_keys::from_text(e.text.text)) keys.key(c);
        break;
      case SDL_KEYDOWN:
        on_key(window_keys::from_keydown(e.key.keysym.sym, e.key.keysym.mod), keys);
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (!last) on_click(e.button, keys);
        break;
      default:
        break;
    }
    return false;
  }

  // An X server resets when its last client leaves (an xinit session, CI's
  // display), and turns away whoever comes meanwhile: with us its only
  // client, closing one picture's window resets it just as the next one's
  // opens. Where a window of this run has opened, the server is given up to
  // the answer limit to be back, with signals acting meanwhile.
  bool start_video() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(window::answer_limit_ms);
    for (;;) {
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
      if (!opened_before || Clock::now() >= deadline) return false;
      for (int i = 0; i < 4; ++i) {
        events_.waiting();
        SDL_Delay(5);
      }
    }
  }

  // Keys typed into the window and not yet taken, however late before it
  // goes, are the console's: a round trip to the server brings in every
  // event it has for us, and they are handed over in order.
  void hand_over_keys() {
    if (window_ == nullptr || (x11_ && window_gone)) return;
    {
      LibraryWait wait;
      if (display_ != nullptr && xlib().sync != nullptr) xlib().sync(display_, False);
      SDL_PumpEvents();
    }
    SDL_Event e;
    while (poll_event(e)) handle(e, events_, true);
  }

  // The next event, where handling it (a key that interrupts) is left
  // outside the wait.
  static bool poll_event(SDL_Event &e) {
    LibraryWait wait;
    return SDL_PollEvent(&e) != 0;
  }

  void on_key(window_keys::Key key, KeySink &keys) {
    using Kind = window_keys::Key::Kind;
    switch (key.kind) {
      case Kind::none:
        break;
      case Kind::code:
        keys.key(key.value);
        break;
      case Kind::extended:
        keys.extended_key(key.value);
        break;
      case Kind::interrupt:
        // What Ctrl+C does at the terminal: the console's own handler ends
        // the program and puts everything back.
        std::raise(SIGINT);
        break;
      case Kind::print_screen:
        if (shown_valid_) keys.message(save_screenshot(title_, shown_));
        break;
    }
  }

  // The frame pixel under a click, from the window's points through the
  // drawable's pixels (more of them on a high-density display) and the
  // picture's place in it.
  void on_click(const SDL_MouseButtonEvent &b, KeySink &keys) {
    if (b.button != SDL_BUTTON_LEFT && b.button != SDL_BUTTON_RIGHT) return;
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    if (SDL_GetRendererOutputSize(renderer_, &ow, &oh) != 0 || ww <= 0 || wh <= 0 ||
        placed_.w <= 0 || placed_.h <= 0)
      return;
    const long px = static_cast<long>(b.x) * ow / ww, py = static_cast<long>(b.y) * oh / wh;
    if (px < placed_.x || py < placed_.y || px >= placed_.x + placed_.w ||
        py >= placed_.y + placed_.h)
      return;
    keys.click(static_cast<int>((px - placed_.x) * screen_width / placed_.w),
               static_cast<int>((py - placed_.y) * screen_height / placed_.h),
               b.button == SDL_BUTTON_LEFT);
  }

  void show(const Frame &frame) {
    std::memcpy(&shown_, &frame, sizeof frame);
    shown_valid_ = true;
    LibraryWait wait;
    uint32_t colour[256];
    for (int i = 0; i < 256; ++i) {
      const Rgb &c = frame.palette[static_cast<size_t>(i)];
      colour[i] = 0xFF000000u | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
    }
    void *dst = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &dst, &pitch) != 0) {
      report_once(SDL_GetError());
      return;
    }
    for (int y = 0; y < screen_height; ++y) {
      auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(dst) + y * pitch);
      const uint8_t *src = frame.pixels[y];
      for (int x = 0; x < screen_width; ++x) row[x] = colour[src[x]];
    }
    SDL_UnlockTexture(texture_);
    if (!mapped_) {
      mapped_ = true;
      SDL_ShowWindow(window_);
    }
    draw_texture();
  }

  // The picture as large as a whole-number scale allows inside the drawable
  // area (with `fit`, as large as any scale allows), centred on black; a
  // window smaller than the frame gets the largest size that fits, still
  // nearest-neighbour.
  void draw_texture() {
    LibraryWait wait;
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(renderer_, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return;
    int k = std::min(ow / screen_width, oh / screen_height);
    SDL_Rect dst;
    if (k >= 1 && scale_ == Scale::whole) {
      dst.w = screen_width * k;
      dst.h = screen_height * k;
    } else {
      SDL_Point p = largest_four_by_three(ow, oh);
      dst.w = p.x;
      dst.h = p.y;
    }
    dst.x = (ow - dst.w) / 2;
    dst.y = (oh - dst.h) / 2;
    placed_ = dst;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
  }

  // The icon a window manager shows for us; a window without one is no
  // failure.
  void set_icon() {
    SDL_Surface *icon = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<unsigned char *>(window_icon::rgba), window_icon::size, window_icon::size, 32,
        window_icon::size * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon == nullptr) return;
    SDL_SetWindowIcon(window_, icon);
    SDL_FreeSurface(icon);
  }

  void report_once(const char *what) {
    if (reported_) return;
    reported_ = true;
    events_.message(std::string("window screen: ") + what);
  }

  // Closes the window; the screen stays, showing nothing, until destroyed.
  void take_away() {
    LibraryWait wait;
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    // What the server still sends about the window (errors for a window
    // destroyed by another client) is already taken for ours.
    if (display_ != nullptr && xlib().sync != nullptr) xlib().sync(display_, False);
  }

  std::string title_;
  KeySink &events_;
  SDL_Window *window_ = nullptr;
  SDL_Renderer *renderer_ = nullptr;
  SDL_Texture *texture_ = nullptr;
  Display *display_ = nullptr;
  Scale scale_ = Scale::whole;
  Clock::time_point last_present_{};
  SDL_Rect placed_{0, 0, 0, 0};  // where the frame was last drawn, in drawable pixels
  Frame shown_{};
  bool shown_valid_ = false;
  bool video_ = false;
  bool x11_ = false;
  bool mapped_ = false;
  bool reported_ = false;
  bool mute_ = false;  // no display server named answered in time
  std::string reason_;
};

}  // namespace

std::unique_ptr<Screen> open_window_screen(const char *title, KeySink &events, std::string &why) {
  // The console has its own handlers for Ctrl-C and termination.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Closing the window is the program's business, not an automatic quit.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  auto screen = std::make_unique<WindowScreen>(
      title != nullptr && *title != '\0' ? title : "graphics", events);
  if (const char *reason = screen->start()) {
    why = std::string("window screen: ") + reason;
    // Said even where the window was not asked for by name: the user has
    // just waited for it.
    if (screen->mute()) {
      events.message(why);
      why.clear();
    }
    return nullptr;
  }
  return screen;
}

}  // namespace plat
