#pragma once
// How an overlay picture is shown on a screen without a compositing manager. There a window's
// pixels appear exactly as its colour bytes, whatever their alpha, and its bounding shape is the
// only transparency there is: a pixel is either shown whole or not at all. So the picture is cut
// down to the pixels opaque enough to stand for themselves, shown in their straight colour (the
// premultiplied bytes would darken them), and translucent areas such as the selector's veil are
// shown on every other row only, so the screen beneath stays visible between the rows.
// Pure; any thread.
#include <cstdint>
#include <vector>

#include "overlays/pixels.hpp"

namespace tavrino::overlays {

// At least this alpha: shown on every row.
inline constexpr std::uint8_t k_plain_solid_alpha = 128;
// From this alpha up to the solid one: shown on the even rows only. Below it: never shown (the
// faint rim of a ring, the alpha-2 inside of a selection).
inline constexpr std::uint8_t k_plain_stipple_alpha = 48;

// Whether a pixel of this alpha on row y belongs to the shape.
bool plain_shows(std::uint8_t alpha, int y);

// The straight colour of a premultiplied B, G, R, A pixel (whose bytes were truncated): the middle
// of the colours that give those bytes, exact when opaque; 0 stays 0, a colour byte at or above
// its alpha gives 255.
// Alpha 0 gives transparent black.
Colour unpremultiply(const std::uint8_t* bgra);

struct PlainPicture {
  PixelBuffer pixels;       // same size: shown pixels opaque in their straight colour, others 0
  std::vector<Rect> shape;  // the shown pixels as runs per row, equal neighbouring rows merged
};

PlainPicture plain_picture(const PixelBuffer& pic);

}  // namespace tavrino::overlays
