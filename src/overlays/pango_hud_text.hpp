#pragma once
// The desktop's TextPainter: pango and cairo drawing into the PixelBuffer's own bytes, in the
// bold face fontconfig gives for "Segoe UI". Main thread (pango's default font map is per
// thread); never fails: text that cannot be laid out is simply not drawn.
#include "overlays/pixels.hpp"

namespace tavrino::overlays {

TextPainter pango_hud_text_painter();

}  // namespace tavrino::overlays
