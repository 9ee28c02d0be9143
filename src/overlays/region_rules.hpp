#pragma once
// The region selector's rules: where the selection opens, how a drag changes it, what a confirm
// stores and the picture. Pure; the selector window (region_selector.cpp) drives it on the main
// thread. Coordinates are window pixels: (0, 0) is the virtual desktop's top-left.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_types.hpp"
#include "config/app_config.hpp"
#include "overlays/pixels.hpp"

namespace tavrino::overlays {

// Columns left .. right - 1, rows top .. bottom - 1.
struct Selection {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Selection&) const = default;
};

enum class DragMode { none, new_selection, move, top_left, top_right, bottom_left, bottom_right };

struct SelectorState {
  Selection sel;
  std::int32_t anchor_x = 0, anchor_y = 0;  // where the button went down
  Selection at_press;                       // the selection then
  capture::ScreenRect desktop;              // the virtual desktop, in desktop pixels
  std::vector<Rect> monitors;               // in window pixels; none: the desktop is one monitor
  DragMode mode = DragMode::none;
};

inline constexpr int k_min_selection = 32;
inline constexpr int k_corner_reach = 14;

// The saved region moved at least 20 pixels inside the desktop's top-left corner and clipped to
// its right and bottom edges, at least 64 x 64. `monitors` are in desktop pixels.
SelectorState open_selector(const capture::ScreenRect& desktop, const config::RegionRect& saved,
                            const std::vector<capture::MonitorInfo>& monitors = {});

// A left press: near a corner (tested top-left, top-right, bottom-left, bottom-right) drags that
// corner, inside moves, elsewhere starts a new 32 x 32 selection at the pointer.
void selector_press(SelectorState& s, int mx, int my);
// While a drag runs: the pointer clamped to the desktop, the selection never below 32 x 32 and a
// move never off the desktop. False when no drag runs (nothing to repaint).
bool selector_motion(SelectorState& s, int mx, int my);
void selector_release(SelectorState& s);

// What a confirm stores: each side raised to 32 and then to an even number, in desktop pixels.
config::RegionRect confirmed_region(const SelectorState& s);

// "640 × 480 · Enter OK / Esc" (each number at least 32).
std::string selector_label(const SelectorState& s);
// The label box, 210 x 30 above the selection from its left edge (or 6 below the top of the
// monitor when the selection starts less than 43 rows below it, then ending at row 34 or 6 above
// the selection), moved left and up as far as needed to keep it whole on the monitor, 6 pixels
// clear of its right and bottom edges. The monitor is the one showing most of the selection,
// else the nearest.
Rect label_box(const SelectorState& s);

inline constexpr Colour k_selector_veil{120, 0, 0, 0};
inline constexpr Colour k_selector_clear{2, 0, 0, 0};
inline constexpr Colour k_selector_outline{255, 255, 77, 94};
inline constexpr Colour k_selector_handle{255, 255, 255, 255};
inline constexpr Colour k_selector_label{235, 28, 28, 30};

// The whole desktop's picture (width x height of the desktop).
PixelBuffer paint_selector(const SelectorState& s, const TextPainter& text);

}  // namespace tavrino::overlays
