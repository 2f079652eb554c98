// Stand-ins for the screens whose libraries this build was made without.
#include "platform/screens/screen.h"

namespace plat {

#ifndef PLAT_HAVE_WINDOW
std::unique_ptr<Screen> open_window_screen(const char *, KeySink &, std::string &why) {
  why = "window screen: this build has no SDL2";
  return nullptr;
}
#endif

#ifndef PLAT_HAVE_TERMINAL
std::unique_ptr<Screen> open_terminal_screen(const char *, KeySink &, std::string &why) {
  why = "terminal screen: this build has no libchafa";
  return nullptr;
}
#endif

#ifndef PLAT_HAVE_PAGE
std::unique_ptr<Screen> open_page_screen(std::string &why) {
  why = "page screen: this build is not for a web page";
  return nullptr;
}
#endif

}  // namespace plat
