// A click on the explorer's picture as the keys a person would type at its
// menu to go there: shift the corner by whole pixels (unit 3, so the sums are
// the program's own), zoom by 2, draw. Whatever shows the picture (the page,
// the window) types these keys instead of changing the view itself, so that a
// view reached by clicks is one the keyboard reaches, and a link of the keys
// gives it again on every build, bit for bit.
//
// Needs nothing but the standard library: any screen may use it.
#pragma once

#include <string>

namespace plat {

enum class ClickZoom { in, out };

// The keys that make the point shown at frame pixel (x, y) the centre of the
// view and zoom in (or out) by 2 about it, then draw: the picture's point
// (i, j) lies at frame pixel (i + 1, j + 1), the picture spans frame columns
// 0..600 and every row. Empty when (x, y) is not on the picture.
//
// graphics_open: the picture is on the screen, drawing or at its closing
// prompt. The keys then begin with two blanks: the first stops a picture
// still drawing, or leaves the closing prompt; the second leaves the closing
// prompt, or, when the first already did, is a key the menu ignores. So the
// same keys give the same view whether they arrive while the picture draws
// or after it (typed live, or replayed at once from a link).
//
// Numbers end with '\n', a line end for a pipe, a terminal and the page alike.
std::string click_keys(int x, int y, ClickZoom zoom, bool graphics_open);

}  // namespace plat
