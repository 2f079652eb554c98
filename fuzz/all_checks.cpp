// The checks this build has, by the name of their corpus folders.
#include "fuzz/checks.h"

namespace fuzz {

const std::vector<Check> &all_checks() {
  static const std::vector<Check> all = {
      {"keys", check_keys},
      {"lines", check_lines},
      {"typed_lines", check_typed_lines},
      {"driver", check_driver},
      {"text_screen", check_text_screen},
#ifdef FUZZ_HAVE_TERMINAL
      {"terminal_size", check_terminal_size},
#endif
#ifdef FUZZ_HAVE_WINDOW
      {"window_keys", check_window_keys},
#endif
  };
  return all;
}

}  // namespace fuzz
