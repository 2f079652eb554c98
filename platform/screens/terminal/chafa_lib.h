// libchafa, loaded when the terminal screen first needs it (to tell the
// terminal's kind from its variables, or to draw block characters) rather
// than linked: it brings GLib, whose start-up aborts the process where
// memory is short, and a program that shows its pictures elsewhere (a
// window, a pipe, memory) has no use for either.
#pragma once

#include <chafa.h>

#include <string>

namespace plat::chafa {

// The calls the terminal screen makes, typed as the header declares them
// (decltype names a function without linking it).
struct Library {
  decltype(&::chafa_term_db_get_default) term_db_get_default;
  decltype(&::chafa_term_db_detect) term_db_detect;
  decltype(&::chafa_term_info_have_seq) term_info_have_seq;
  decltype(&::chafa_term_info_unref) term_info_unref;
  decltype(&::chafa_canvas_config_new) canvas_config_new;
  decltype(&::chafa_canvas_config_unref) canvas_config_unref;
  decltype(&::chafa_canvas_config_set_canvas_mode) canvas_config_set_canvas_mode;
  decltype(&::chafa_canvas_config_set_pixel_mode) canvas_config_set_pixel_mode;
  decltype(&::chafa_canvas_config_set_geometry) canvas_config_set_geometry;
  decltype(&::chafa_canvas_config_set_cell_geometry) canvas_config_set_cell_geometry;
  decltype(&::chafa_canvas_config_set_symbol_map) canvas_config_set_symbol_map;
  decltype(&::chafa_symbol_map_new) symbol_map_new;
  decltype(&::chafa_symbol_map_unref) symbol_map_unref;
  decltype(&::chafa_symbol_map_add_by_tags) symbol_map_add_by_tags;
  decltype(&::chafa_canvas_new) canvas_new;
  decltype(&::chafa_canvas_unref) canvas_unref;
  decltype(&::chafa_canvas_draw_all_pixels) canvas_draw_all_pixels;
  decltype(&::chafa_canvas_print) canvas_print;
  // GLib's, through chafa's handle.
  decltype(&::g_get_environ) get_environ;
  decltype(&::g_strfreev) strfreev;
  decltype(&::g_string_free) string_free;
};

// The library, loaded at the first call; nullptr, with the reason in `why`,
// where it cannot be (not installed, no memory left to map it).
const Library *library(std::string &why);

}  // namespace plat::chafa
