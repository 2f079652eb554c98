// The page screen, for the WebAssembly build: the frame shown on the page's
// 800 x 600 canvas, which covers the terminal emulator while graphics is
// open, as a window covers the terminal it was started from.
//
// The page (`Module.page`, in web/page.js) is handed the frame's bytes and
// its palette and does the colouring itself; it keeps the last frame shown,
// for its snapshot button and PrintScreen. Keys typed while the canvas
// shows still go to the terminal emulator, and so to the console, with the
// same codes as at a terminal.
#include <emscripten.h>

#include <string>

#include "platform/frame/click.h"
#include "platform/screens/screen.h"

// JavaScript inside: not for the C++ formatter.
// clang-format off
#if defined(__EMSCRIPTEN_PTHREADS__)
// The calls proxied to the page name their arguments $0, $1.
#pragma clang diagnostic ignored "-Wdollar-in-identifier-extension"
// The program runs in a worker of its own and the page in the main thread:
// the canvas is shown before the first point is drawn, and the frame is
// painted from the shared memory whenever the page gets to it, in order
// with everything else the program sends there (its last state before a
// wait for a key comes before the wait).
void page_graphics(int open) {
  MAIN_THREAD_EM_ASM({ Module.page.graphics($0 !== 0); }, open);
}
void page_show(const void *pixels, const void *palette) {
  MAIN_THREAD_ASYNC_EM_ASM({ Module.page.show(HEAPU8, $0, $1); }, pixels, palette);
}
#else
EM_JS(void, page_graphics, (int open), {
  Module.page.graphics(open !== 0);
});
EM_JS(void, page_show, (const void *pixels, const void *palette), {
  Module.page.show(HEAPU8, pixels, palette);
});
#endif
EM_JS(void, page_type, (const char *keys, int n), {
  Module.page.typeClick(HEAPU8, keys, n);
});
// clang-format on

namespace plat {
namespace {

// Shown at most this often while the program draws; the page paints at its
// own pace anyway, and an unpainted copy is work for nothing.
constexpr double refresh_interval_ms = 40;

class PageScreen final : public Screen {
 public:
  PageScreen() { page_graphics(1); }
  ~PageScreen() override { page_graphics(0); }

  void refresh(const Frame &frame) override {
    if (emscripten_get_now() - shown_ms_ >= refresh_interval_ms) present(frame);
  }
  void present(const Frame &frame) override {
    shown_ms_ = emscripten_get_now();
    page_show(frame.pixels, frame.palette.data());
  }

 private:
  double shown_ms_ = -refresh_interval_ms;
};

}  // namespace

std::unique_ptr<Screen> open_page_screen(std::string &) {
  return std::make_unique<PageScreen>();
}

}  // namespace plat

// The page's click on the picture at frame pixel (x, y), with the zoom it
// asks for: the keys go to the page's keyboard, so they are echoed, land in
// the link and reach the program as if typed. The page calls this only
// while graphics is open.
extern "C" EMSCRIPTEN_KEEPALIVE void page_click(int x, int y, int zoom_out) {
  std::string keys = plat::click_keys(x, y, zoom_out != 0 ? plat::ClickZoom::out : plat::ClickZoom::in, true);
  if (!keys.empty()) page_type(keys.data(), static_cast<int>(keys.size()));
}
