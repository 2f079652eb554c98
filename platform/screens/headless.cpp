// The headless screen: the picture lives in the kernel's frame and nowhere else.
#include "platform/screens/screen.h"

namespace plat {
namespace {

class HeadlessScreen final : public Screen {
 public:
  void refresh(const Frame &) override {}
  void present(const Frame &) override {}
};

}  // namespace

std::unique_ptr<Screen> open_headless_screen() { return std::make_unique<HeadlessScreen>(); }

}  // namespace plat
