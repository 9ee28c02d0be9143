/*
 * Works out where the floating bar sits, which action a press on it means, and how it looks.
 * Placing starts from the recorded area, picks a monitor, then tries positions until one keeps
 * clear of the caption lane. Painting lays down the background first and blends the dot, time and
 * buttons over it. The functions keep no state between calls, but hit testing and painting must
 * agree on the same columns.
 */
#include "overlays/floating_bar_rules.hpp"

#include <algorithm>
#include <cstdio>

#include "overlays/caption_rules.hpp"
#include "overlays/hud_paint.hpp"

namespace tavrino::overlays {

// bar_rect and paint_bar both take their width from here, so the placed rectangle and the picture
// have the same size.
int bar_width(bool has_canvas) { return has_canvas ? k_bar_width_with_canvas : k_bar_width_small; }

namespace {

// How far apart two spans are along one axis (0 when they meet), and how much they share.
std::int64_t gap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return std::max<std::int64_t>({0, b - (a + a_len), a - (b + b_len)});
}
std::int64_t shared(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  // Spans 0 to 100 and 60 to 160 share 100 - 60 = 40; spans that do not meet give a negative
  // difference, raised to 0.
  return std::max<std::int64_t>(0, std::min(a + a_len, b + b_len) - std::max(a, b));
}

// The first pass compares visible areas, in 64 bits because width times height can outgrow 32. An
// area off every monitor leaves best null, and the second pass then takes the smallest sum of
// horizontal and vertical gaps. Ties keep the earlier monitor; the result is null only for an
// empty list.
const capture::MonitorInfo* monitor_for(const capture::ScreenRect& r, const std::vector<capture::MonitorInfo>& monitors) {
  const capture::MonitorInfo* best = nullptr;
  std::int64_t best_shown = 0;
  for (const auto& m : monitors) {
    const std::int64_t shown = shared(r.x, r.width, m.x, m.width) * shared(r.y, r.height, m.y, m.height);
    if (shown > best_shown) best = &m, best_shown = shown;
  }
  if (best) return best;
  std::int64_t best_gap = 0;
  for (const auto& m : monitors) {
    const std::int64_t g = gap(r.x, r.width, m.x, m.width) + gap(r.y, r.height, m.y, m.height);
    if (!best || g < best_gap) best = &m, best_gap = g;
  }
  return best;
}

}  // namespace

capture::ScreenRect bar_rect(const capture::ScreenRect& area, bool has_canvas,
                             const std::vector<capture::MonitorInfo>& monitors) {
  const int w = bar_width(has_canvas);
  const capture::MonitorInfo* m = monitor_for(area, monitors);
  const std::int64_t top = m ? m->y : 0;
  const std::int64_t x = std::int64_t{area.x} + (std::int64_t{area.width} - w) / 2;
  // With top 0, an area at y -10 would give 6, which is below 13, so the bar goes to 12; an area
  // at y -3 gives 13 and keeps it.
  const std::int64_t usual = std::int64_t{area.y} + 16 < top + 13 ? top + 12 : std::int64_t{area.y} + 16;
  // A monitor smaller than the bar keeps its left and top edges.
  auto placed = [&](std::int64_t y) {
    std::int64_t px = x;
    if (m) {
      px = std::max<std::int64_t>(m->x, std::min<std::int64_t>(px, std::int64_t{m->x} + m->width - w));
      y = std::max<std::int64_t>(m->y, std::min<std::int64_t>(y, std::int64_t{m->y} + m->height - k_bar_height));
    }
    return capture::ScreenRect{static_cast<std::int32_t>(px), static_cast<std::int32_t>(y), w, k_bar_height};
  };
  // The bar is left out of the video and the caption is not, so on an area too short for both
  // the bar moves: above the area, else below it, else to the monitor's top or bottom.
  const capture::ScreenRect lane = caption_lane(area);
  // No shared columns or no shared rows is enough; rectangles that merely touch count as clear.
  auto clear = [&](const capture::ScreenRect& r) {
    return shared(r.x, r.width, lane.x, lane.width) == 0 || shared(r.y, r.height, lane.y, lane.height) == 0;
  };
  const std::int64_t gap = 8;
  const std::int64_t candidates[] = {usual, std::int64_t{area.y} - gap - k_bar_height,
                                     std::int64_t{area.y} + area.height + gap, m ? m->y : usual,
                                     m ? std::int64_t{m->y} + m->height - k_bar_height : usual};
  // The test runs on the clamped rectangle, because keeping the bar on its monitor can push a
  // candidate back over the lane.
  for (std::int64_t y : candidates)
    if (const capture::ScreenRect r = placed(y); clear(r)) return r;
  return placed(usual);
}

// The ranges reach a little past the painted pills: pause is drawn on 130 to 186 and hit on 128 to
// 188. Change them together with the k_bar_ buttons. Columns between ranges, such as 189, give
// none.
BarAction bar_hit(int x, bool has_canvas) {
  if (x < 128) return BarAction::drag;
  if (x <= 188) return BarAction::pause_resume;
  if (!has_canvas) return x >= 190 && x <= 248 ? BarAction::stop : BarAction::none;
  if (x >= 190 && x <= 272) return BarAction::toggle_draw;
  if (x >= 276 && x <= 324) return BarAction::clear;
  if (x >= 328 && x <= 388) return BarAction::stop;
  return BarAction::none;
}

std::string elapsed_text(std::uint64_t seconds) {
  // The largest 64-bit count has 18 digits of minutes, so 32 bytes hold it. 3725 seconds gives
  // 62:05.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60));
  return buf;
}

namespace {

constexpr Colour k_white{255, 255, 255, 255};
constexpr Colour k_light{255, 247, 245, 245};

void button(PixelBuffer& pic, const TextPainter& text, BarButton b, Colour fill, std::string_view glyph, int px,
            Colour ink) {
  // The pill goes first so that the glyph lands on top of it.
  blend_pill(pic, b.box(), 12, fill);
  if (text) text(pic, b.box(), glyph, px, ink);
}

}  // namespace

PixelBuffer paint_bar(const BarState& s, const TextPainter& text) {
  PixelBuffer pic(bar_width(s.has_canvas), k_bar_height);
  // This replaces pixels instead of blending, so it has to come before everything else.
  render_rounded_rect(pic, 22, k_bar_fill, k_bar_edge);
  blend_dot(pic, 21, 22, 4.5, s.paused ? k_dot_paused : k_dot_recording);
  if (text) text(pic, k_bar_time_box, elapsed_text(s.elapsed_seconds), 15, k_light);
  button(pic, text, k_bar_pause, s.paused ? k_button_paused : k_button_grey, s.paused ? "▶" : "⏸", 14, k_white);
  if (s.has_canvas) {
    button(pic, text, k_bar_draw, s.draw_mode ? k_button_drawing : k_button_grey, "✎ Draw", 13, k_white);
    button(pic, text, k_bar_clear, k_button_grey, "✕", 14, k_light);
    button(pic, text, k_bar_stop, k_button_stop, "■", 14, k_white);
  } else {
    button(pic, text, k_bar_stop_small, k_button_stop, "■", 14, k_white);
  }
  return pic;
}

}  // namespace tavrino::overlays
