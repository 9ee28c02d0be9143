#pragma once
// The floating bar's size, place, hit areas and picture. Pure; main thread in practice.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_types.hpp"
#include "overlays/pixels.hpp"

namespace tavrino::overlays {

inline constexpr int k_bar_height = 44;
inline constexpr int k_bar_width_with_canvas = 392;  // pause, draw, clear, stop
inline constexpr int k_bar_width_small = 252;        // pause, stop
int bar_width(bool has_canvas);

// Centred over the recorded area, 16 pixels below its top edge; 12 below the top of its monitor
// when that would put it above the monitor's row 13 (an area starting above the monitor). Its
// monitor is the one that shows most of the area, else the nearest one, and the bar is kept
// whole on it, so that it never lands off-screen. Without monitors the monitor's top is row 0.
// It never covers the caption lane (caption_lane): on an area too short for both it goes 8 pixels
// above the area, else 8 below it, else to its monitor's top or bottom edge, the first of these
// that keeps clear of the lane (all of them covering it: the usual place).
capture::ScreenRect bar_rect(const capture::ScreenRect& capture_area, bool has_canvas,
                             const std::vector<capture::MonitorInfo>& monitors);

enum class BarAction { none, drag, pause_resume, stop, toggle_draw, clear };
// What a left press at column x of the bar does (rows do not matter).
BarAction bar_hit(int x, bool has_canvas);

// "MM:SS", each part at least two digits; minutes go past 99.
std::string elapsed_text(std::uint64_t seconds);

struct BarState {
  std::uint64_t elapsed_seconds = 0;
  bool paused = false;
  bool draw_mode = false;
  bool has_canvas = false;
};

// Columns first..last (inclusive) of one button; its pill covers rows 7..36.
struct BarButton {
  int first = 0, last = 0;
  Rect box() const { return {first, 7, last - first + 1, 30}; }
};
inline constexpr BarButton k_bar_pause{130, 186};
inline constexpr BarButton k_bar_draw{192, 270};
inline constexpr BarButton k_bar_clear{276, 322};
inline constexpr BarButton k_bar_stop_small{192, 244};
inline constexpr BarButton k_bar_stop{328, 384};
inline constexpr Rect k_bar_time_box{32, 0, 90, 44};

inline constexpr Colour k_bar_fill{242, 30, 28, 28};
inline constexpr Colour k_bar_edge{58, 255, 255, 255};
inline constexpr Colour k_dot_recording{255, 255, 69, 58};
inline constexpr Colour k_dot_paused{255, 255, 159, 10};
inline constexpr Colour k_button_grey{220, 76, 72, 72};
inline constexpr Colour k_button_paused{240, 255, 159, 10};
inline constexpr Colour k_button_drawing{255, 0, 122, 255};
inline constexpr Colour k_button_stop{255, 225, 29, 72};

// The whole bar (bar_width x 44): the rounded background, the status dot, the time and the
// buttons for `state`.
PixelBuffer paint_bar(const BarState& state, const TextPainter& text);

}  // namespace tavrino::overlays
