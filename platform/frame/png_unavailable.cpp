// The PNG writer's stand-in for builds without libpng (the web page's, whose
// page makes its snapshots itself): every write fails and says why.
#include "platform/frame/png_write.h"

namespace plat {

bool write_indexed_png(const std::string &, const Frame &, std::string &error) {
  error = "this build writes no PNG files (no libpng)";
  return false;
}

bool write_indexed_png(FILE *, const Frame &, std::string &error) {
  error = "this build writes no PNG files (no libpng)";
  return false;
}

}  // namespace plat
