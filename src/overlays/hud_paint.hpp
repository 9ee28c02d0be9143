#pragma once
// The pictures of the recording overlays and the shapes they are made of, pixel for pixel.
// Pure functions over PixelBuffer; any thread. Colours are straight; what is written is
// premultiplied, each channel truncated to an integer.
#include <cstdint>
#include <optional>
#include <string_view>

#include "capture/capture_types.hpp"
#include "overlays/pixels.hpp"

namespace tavrino::overlays {

// --- Shapes ---

// Rounded box over the whole picture: for each pixel centre (px, py) = (column + 0.5, row + 0.5),
// dx = r - px left of r, px - (W - r) right of W - r, else 0 (dy likewise); g = sqrt(dx² + dy²);
// g > r stays as it is (transparent in a cleared picture); the colour is `edge` where given and
// g >= r - 1.5, else `fill`; coverage = clamp(r - g, 0, 1) * alpha / 255; B, G, R = component *
// coverage, A = coverage * 255. Writes (does not blend).
void render_rounded_rect(PixelBuffer& pic, int radius, Colour fill, std::optional<Colour> edge);

// The same rounded shape over `box` only (distances measured inside the box), blended over what
// is there: channel = old * (1 - coverage) + coverage * new, with new alpha 255 and new colour
// the straight colour; coverage = clamp(radius - g, 0, 1) * alpha / 255.
void blend_pill(PixelBuffer& pic, Rect box, int radius, Colour colour);

// A disc blended over the picture: coverage = clamp(radius - distance from (cx, cy), 0, 1) per
// pixel centre, channel = old * (1 - coverage) + coverage * new (new alpha 255).
void blend_dot(PixelBuffer& pic, double cx, double cy, double radius, Colour colour);

// Sets every pixel of `box` (clipped to the picture) to the premultiplied colour.
void fill_rect(PixelBuffer& pic, Rect box, Colour colour);

// After text has been drawn into `box`: alpha 0 with any colour byte non-zero -> 255; alpha 1..244
// with any colour byte above 20 -> max(alpha, 230); alpha 245 or more unchanged.
void alpha_fix(PixelBuffer& pic, Rect box);

// --- Recording overlays ---

inline constexpr Colour k_border_recording{235, 255, 77, 94};
inline constexpr Colour k_border_paused{235, 245, 158, 11};
inline constexpr int k_border_thickness = 3;

// (width + 6) x (height + 6): four 3-pixel bars outside the recorded area of width x height; a
// negative dimension gives a transparent picture of the clamped size.
PixelBuffer border_picture(int width, int height, bool paused);

inline constexpr int k_countdown_size = 112;
// The 112 x 112 countdown: rounded square radius 28, fill 232/(30, 28, 28), edge 190/(255, 77, 94),
// the number in white, 52 px, centred.
PixelBuffer countdown_picture(std::uint32_t number, const TextPainter& text);

inline constexpr int k_caption_height = 42;
// min(360, max(96, 11 * characters + 38)), characters counted as code points of the UTF-8 text.
int caption_width(std::string_view text);
// Where the caption goes for a recorded area: x = area.x + (area.width - w) / 2, y = the larger of
// area.y + area.height - 68 and area.y + 8; size w x 42.
capture::ScreenRect caption_rect(std::string_view text, const capture::ScreenRect& area);
// Rounded box radius 14, fill 230/(28, 28, 30), edge 70/white, text (245, 245, 247) 16 px centred.
PixelBuffer caption_picture(std::string_view text, const TextPainter& paint_text);

inline constexpr int k_ring_size = 72;
// The 72 x 72 click ring of radius 22: amber (251, 191, 36) for the right button, else blue
// (56, 189, 248); a = clamp(1 - |dist - 22| / 2.4, 0, 1) * 0.8235294 where that distance is at
// most 2.4.
PixelBuffer ring_picture(bool right_button);

}  // namespace tavrino::overlays
