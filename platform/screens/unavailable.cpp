// Stand-ins for the screens whose libraries this build was made without.
#include <cstdio>

#include "platform/screens/screen.h"

namespace plat {

#ifndef PLAT_HAVE_WINDOW
std::unique_ptr<Screen> open_window_screen(const char *) {
  std::fprintf(stderr, "window screen: this build has no SDL2\n");
  return nullptr;
}
#endif

#ifndef PLAT_HAVE_TERMINAL
std::unique_ptr<Screen> open_terminal_screen(const char *) {
  std::fprintf(stderr, "terminal screen: this build has no libchafa\n");
  return nullptr;
}
#endif

}  // namespace plat
