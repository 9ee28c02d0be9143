#include "overlays/floating_bar_rules.hpp"

#include <cstdio>

#include "overlays/hud_paint.hpp"

namespace tavrino::overlays {

int bar_width(bool has_canvas) { return has_canvas ? k_bar_width_with_canvas : k_bar_width_small; }

capture::ScreenRect bar_rect(const capture::ScreenRect& area, bool has_canvas) {
  const int w = bar_width(has_canvas);
  const int x = area.x + (area.width - w) / 2;
  const int y = area.y + 16 < 13 ? 12 : area.y + 16;
  return {x, y, w, k_bar_height};
}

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
  blend_pill(pic, b.box(), 12, fill);
  if (text) text(pic, b.box(), glyph, px, ink);
}

}  // namespace

PixelBuffer paint_bar(const BarState& s, const TextPainter& text) {
  PixelBuffer pic(bar_width(s.has_canvas), k_bar_height);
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
