/*
 * Loads libchafa at run time and fills one static table of function pointers, which callers then
 * use in place of linked calls. The first call does the work and its outcome is kept: later calls
 * return the same table, or the same reason for failure, without trying again.
 */
#include "platform/screens/terminal/chafa_lib.h"

#include <dlfcn.h>

namespace plat::chafa {
namespace {

// The name the build linked against: the header's calls are that version's.
constexpr const char *soname = "libchafa.so.0";

// F is deduced from the table's field, so the cast takes on the header's type unchecked: each name
// must be paired with its own field.
template <typename F>
bool find(void *handle, const char *name, F &into) {
  into = reinterpret_cast<F>(dlsym(handle, name));
  return into != nullptr;
}

}  // namespace

const Library *library(std::string &why) {
  static Library lib;
  static bool loaded = false;
  static std::string failure;
  if (loaded) return &lib;
  // A failure text also marks that loading was tried, so every failing path below has to leave it
  // non-empty.
  if (!failure.empty()) {
    why = failure;
    return nullptr;
  }
  // RTLD_NOW resolves the library's own undefined functions here, so a missing one fails the load
  // instead of a later call.
  void *h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char *e = dlerror();
    failure = std::string("cannot load ") + soname + ": " + (e != nullptr ? e : "unknown error");
    why = failure;
    return nullptr;
  }
  // The chain stops at the first missing name and leaves later fields null, so the table is handed
  // out only when all are found. The GLib names resolve through the same handle because dlsym also
  // searches the library's dependencies.
  bool all =
      find(h, "chafa_term_db_get_default", lib.term_db_get_default) &&
      find(h, "chafa_term_db_detect", lib.term_db_detect) &&
      find(h, "chafa_term_info_have_seq", lib.term_info_have_seq) &&
      find(h, "chafa_term_info_unref", lib.term_info_unref) &&
      find(h, "chafa_canvas_config_new", lib.canvas_config_new) &&
      find(h, "chafa_canvas_config_unref", lib.canvas_config_unref) &&
      find(h, "chafa_canvas_config_set_canvas_mode", lib.canvas_config_set_canvas_mode) &&
      find(h, "chafa_canvas_config_set_pixel_mode", lib.canvas_config_set_pixel_mode) &&
      find(h, "chafa_canvas_config_set_geometry", lib.canvas_config_set_geometry) &&
      find(h, "chafa_canvas_config_set_cell_geometry", lib.canvas_config_set_cell_geometry) &&
      find(h, "chafa_canvas_config_set_symbol_map", lib.canvas_config_set_symbol_map) &&
      find(h, "chafa_symbol_map_new", lib.symbol_map_new) &&
      find(h, "chafa_symbol_map_unref", lib.symbol_map_unref) &&
      find(h, "chafa_symbol_map_add_by_tags", lib.symbol_map_add_by_tags) &&
      find(h, "chafa_canvas_new", lib.canvas_new) &&
      find(h, "chafa_canvas_unref", lib.canvas_unref) &&
      find(h, "chafa_canvas_draw_all_pixels", lib.canvas_draw_all_pixels) &&
      find(h, "chafa_canvas_print", lib.canvas_print) &&
      find(h, "g_get_environ", lib.get_environ) && find(h, "g_strfreev", lib.strfreev) &&
      find(h, "g_string_free", lib.string_free);
  if (!all) {
    // Kept loaded: GLib does not expect to be unloaded.
    failure = std::string(soname) + " lacks a call the terminal screen needs";
    why = failure;
    return nullptr;
  }
  loaded = true;
  return &lib;
}

}  // namespace plat::chafa
