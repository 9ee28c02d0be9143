/*
 * Paints the overlay pictures pixel by pixel: shapes with soft edges, the recording border, the
 * countdown, captions and click rings. Shape coverage comes from the distance between a pixel
 * centre and the shape, and is scaled by the colour's alpha where the shape honours it. Some
 * helpers replace pixels and others blend over what is there, so backgrounds are drawn before the
 * details on them. Pixels are stored as blue, green, red, alpha with the colours premultiplied.
 * Text is left to the painter passed in, and without one the shapes are still drawn.
 */
#include "overlays/hud_paint.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tavrino::overlays {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// A non-negative value clamped to a byte and truncated, as every written channel is.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Distance of a pixel centre from the rounded box's inner rectangle along one axis.
double corner_offset(double p, int radius, int size) {
  // For radius 14 and size 36, a centre at 0.5 or 35.5 gives 13.5, and anything from 14 to 22
  // gives 0.
  if (p < radius) return radius - p;
  if (p > size - radius) return p - (size - radius);
  return 0.0;
}

// Along a straight side one offset is 0 and this is a plain distance; in a corner both count,
// which makes the arc. A pixel belongs to the shape while the result stays within the radius.
double rounded_distance(int col, int row, int radius, int width, int height) {
  double dx = corner_offset(col + 0.5, radius, width);
  double dy = corner_offset(row + 0.5, radius, height);
  return std::sqrt(dx * dx + dy * dy);
}

// Replaces the pixel, whatever it held. The colour's own alpha is not read here, so callers must
// already have multiplied it into coverage.
void write_premultiplied(std::uint8_t* px, Colour c, double coverage) {
  px[0] = to_byte(c.b * coverage);
  px[1] = to_byte(c.g * coverage);
  px[2] = to_byte(c.r * coverage);
  px[3] = to_byte(coverage * 255.0);
}

// Source over with an opaque source of the given straight colour, weighted by coverage.
void blend_over(std::uint8_t* px, Colour c, double coverage) {
  // The stored channels are premultiplied, so scaling all four by the same factor is enough.
  // Coverage 1 replaces the pixel and 0 keeps it.
  const double keep = 1.0 - coverage;
  px[0] = to_byte(px[0] * keep + coverage * c.b);
  px[1] = to_byte(px[1] * keep + coverage * c.g);
  px[2] = to_byte(px[2] * keep + coverage * c.r);
  px[3] = to_byte(px[3] * keep + coverage * 255.0);
}

// `box` cut to the picture.
Rect clip(const PixelBuffer& pic, Rect box) {
  // A box at x -5 with width 20 becomes x 0 with width 15. A negative size or a box wholly outside
  // gives size 0, so the callers' loops do nothing.
  int x0 = std::max(box.x, 0), y0 = std::max(box.y, 0);
  int x1 = std::min(box.x + std::max(box.width, 0), pic.width());
  int y1 = std::min(box.y + std::max(box.height, 0), pic.height());
  return Rect{x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

}  // namespace

void render_rounded_rect(PixelBuffer& pic, int radius, Colour fill, std::optional<Colour> edge) {
  const int w = pic.width(), h = pic.height();
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      double g = rounded_distance(col, row, radius, w, h);
      // Pixels outside the rounded corners are left as they were.
      if (g > radius) continue;
      // With radius 22, the outermost pixels of a straight side lie at 21.5 and the next at 20.5,
      // so both take the edge colour, the outer one at half coverage. The third, at 19.5, is fill.
      Colour c = (edge && g >= radius - 1.5) ? *edge : fill;
      double coverage = clamp01(radius - g) * c.a / 255.0;
      write_premultiplied(pic.at(col, row), c, coverage);
    }
  }
}

void blend_pill(PixelBuffer& pic, Rect box, int radius, Colour colour) {
  const Rect area = clip(pic, box);
  for (int row = area.y; row < area.y + area.height; ++row) {
    for (int col = area.x; col < area.x + area.width; ++col) {
      // Distances are measured in the uncut box, so a pill that hangs over the picture's border is
      // cut straight there and does not get new round corners.
      double g = rounded_distance(col - box.x, row - box.y, radius, box.width, box.height);
      double coverage = clamp01(radius - g) * colour.a / 255.0;
      if (coverage <= 0.0) continue;
      blend_over(pic.at(col, row), colour, coverage);
    }
  }
}

void blend_dot(PixelBuffer& pic, double cx, double cy, double radius, Colour colour) {
  // Only the pixels whose centres can lie within the radius.
  const int x0 = std::max(0, static_cast<int>(std::floor(cx - radius - 1)));
  const int y0 = std::max(0, static_cast<int>(std::floor(cy - radius - 1)));
  const int x1 = std::min(pic.width(), static_cast<int>(std::ceil(cx + radius + 1)));
  const int y1 = std::min(pic.height(), static_cast<int>(std::ceil(cy + radius + 1)));
  for (int row = y0; row < y1; ++row) {
    for (int col = x0; col < x1; ++col) {
      double dx = col + 0.5 - cx, dy = row + 0.5 - cy;
      // Coverage is full up to one pixel inside the radius and falls to 0 at it. For radius 4.5, a
      // centre 3.5 away is solid and one 4 away gets half.
      double coverage = clamp01(radius - std::sqrt(dx * dx + dy * dy));
      if (coverage <= 0.0) continue;
      blend_over(pic.at(col, row), colour, coverage);
    }
  }
}

// Overwrites the pixels, even with a translucent colour, so overlapping fills of one colour do not
// add up.
void fill_rect(PixelBuffer& pic, Rect box, Colour colour) {
  const Rect area = clip(pic, box);
  // Integer premultiplication: exact truncation, so an opaque channel keeps its value.
  const std::uint8_t b = static_cast<std::uint8_t>(colour.b * colour.a / 255);
  const std::uint8_t g = static_cast<std::uint8_t>(colour.g * colour.a / 255);
  const std::uint8_t r = static_cast<std::uint8_t>(colour.r * colour.a / 255);
  for (int row = area.y; row < area.y + area.height; ++row) {
    for (int col = area.x; col < area.x + area.width; ++col) {
      std::uint8_t* px = pic.at(col, row);
      px[0] = b;
      px[1] = g;
      px[2] = r;
      px[3] = colour.a;
    }
  }
}

// Raises alpha by the colour found in a pixel and never lowers it; the colour channels stay
// unchanged. Alpha 0 with any colour becomes 255, while a pixel that is zero throughout stays
// transparent. Alpha 1 to 244 rises to at least 230 if a channel exceeds 20: 100 becomes 230, 240
// stays. From 245 up nothing changes.
void alpha_fix(PixelBuffer& pic, Rect box) {
  const Rect area = clip(pic, box);
  for (int row = area.y; row < area.y + area.height; ++row) {
    for (int col = area.x; col < area.x + area.width; ++col) {
      std::uint8_t* px = pic.at(col, row);
      std::uint8_t& a = px[3];
      if (a == 0) {
        if (px[0] != 0 || px[1] != 0 || px[2] != 0) a = 255;
      } else if (a < 245) {
        if (px[0] > 20 || px[1] > 20 || px[2] > 20) a = std::max<std::uint8_t>(a, 230);
      }
    }
  }
}

// The strips lie outside the inner width by height rectangle, which starts at (t, t) and is not
// painted. The corners are written twice, which is harmless because fill_rect replaces. A negative
// size returns before any painting.
PixelBuffer border_picture(int width, int height, bool paused) {
  PixelBuffer pic(width + 2 * k_border_thickness, height + 2 * k_border_thickness);
  if (width < 0 || height < 0) return pic;
  const Colour c = paused ? k_border_paused : k_border_recording;
  const int t = k_border_thickness;
  fill_rect(pic, Rect{0, 0, pic.width(), t}, c);
  fill_rect(pic, Rect{0, height + t, pic.width(), t}, c);
  fill_rect(pic, Rect{0, 0, t, pic.height()}, c);
  fill_rect(pic, Rect{width + t, 0, t, pic.height()}, c);
  return pic;
}

PixelBuffer countdown_picture(std::uint32_t number, const TextPainter& text) {
  PixelBuffer pic(k_countdown_size, k_countdown_size);
  render_rounded_rect(pic, 28, Colour{232, 30, 28, 28}, Colour{190, 255, 77, 94});
  if (text) text(pic, Rect{0, 0, k_countdown_size, k_countdown_size}, std::to_string(number), 52, Colour{255, 255, 255, 255});
  return pic;
}

int caption_width(std::string_view text) {
  // Code points: every byte that does not continue a UTF-8 sequence starts one.
  long long chars = 0;
  for (unsigned char ch : text)
    if ((ch & 0xC0) != 0x80) ++chars;
  // Five characters give 93, raised to 96; 20 give 258; 30 give 368, cut to 360. The sum is
  // clamped in 64 bits, before the cast to int.
  return static_cast<int>(std::clamp(11 * chars + 38, 96LL, 360LL));
}

// Takes its width from caption_width, as caption_picture does, so place and picture match. An area
// 1080 high at y 0 puts the caption at 1012. Below a height of 76 the second term wins and holds
// it 8 pixels under the area's top. An area narrower than the caption lets it stick out on both
// sides.
capture::ScreenRect caption_rect(std::string_view text, const capture::ScreenRect& area) {
  const int w = caption_width(text);
  return capture::ScreenRect{.x = area.x + (area.width - w) / 2,
                             .y = std::max(area.y + area.height - 68, area.y + 8),
                             .width = w,
                             .height = k_caption_height};
}

PixelBuffer caption_picture(std::string_view text, const TextPainter& paint_text) {
  const int w = caption_width(text);
  PixelBuffer pic(w, k_caption_height);
  render_rounded_rect(pic, 14, Colour{230, 28, 28, 30}, Colour{70, 255, 255, 255});
  if (paint_text) paint_text(pic, Rect{0, 0, w, k_caption_height}, text, 16, Colour{255, 245, 245, 247});
  return pic;
}

PixelBuffer ring_picture(bool right_button) {
  const Colour c = right_button ? Colour{255, 251, 191, 36} : Colour{255, 56, 189, 248};
  PixelBuffer pic(k_ring_size, k_ring_size);
  const double centre = k_ring_size / 2.0;
  for (int row = 0; row < k_ring_size; ++row) {
    for (int col = 0; col < k_ring_size; ++col) {
      double dx = col + 0.5 - centre, dy = row + 0.5 - centre;
      // Distance from a circle of radius 22, inside or outside it. Opacity peaks at about 0.82 on
      // the circle, is half that 1.2 pixels away and reaches 0 at 2.4, so the middle of the ring
      // is left unpainted.
      double d = std::abs(std::sqrt(dx * dx + dy * dy) - 22.0);
      if (d > 2.4) continue;
      double a = clamp01(1.0 - d / 2.4) * 0.8235294;
      write_premultiplied(pic.at(col, row), c, a);
    }
  }
  return pic;
}

}  // namespace tavrino::overlays
