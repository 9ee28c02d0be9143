#pragma once
// The drawing canvas laid over a screen or region recording: its strokes, its picture and the
// pen. Pure; the canvas window (annotation_canvas.cpp) drives it on the main thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "overlays/pixels.hpp"

namespace tavrino::overlays {

struct CanvasPoint {
  std::int32_t x = 0, y = 0;
  bool operator==(const CanvasPoint&) const = default;
};
using Stroke = std::vector<CanvasPoint>;

inline constexpr Colour k_pen{255, 245, 29, 72};
// The 21 offsets with both parts in -2..2 and ox² + oy² <= 5: a round nib 5 pixels across.
const std::array<CanvasPoint, 21>& pen_nib();

// The nib's centres along a segment, first point to last.
std::vector<CanvasPoint> segment_steps(CanvasPoint from, CanvasPoint to);
// Stamps the nib at every step of the segment: steps = max(|dx|, |dy|) (at least 1), positions
// rounded from float arithmetic; pixels outside the picture are skipped.
void draw_segment(PixelBuffer& pic, CanvasPoint from, CanvasPoint to);

// Mouse moves push the picture at most this often.
inline constexpr std::chrono::milliseconds k_canvas_repaint_interval{16};

struct CanvasState {
  using Clock = std::chrono::steady_clock;
  int width = 0, height = 0;  // the canvas on screen (the recorded area)
  std::vector<Stroke> strokes;
  PixelBuffer pixels;  // max(width, 1) x max(height, 1)
  bool draw_mode = false;
  bool pen_down = false;
  // The alpha-2 veil of draw mode, for windows that take the pointer only where they have
  // pixels. A window whose input does not follow its pixels goes without it.
  bool veil = true;
  std::optional<Clock::time_point> last_repaint;
};

// Not drawing, no strokes, fully transparent.
CanvasState make_canvas(int width, int height, bool veil = true);

// The picture again from the strokes: cleared, in draw mode an alpha-2 veil everywhere (so the
// window takes the mouse), then every stroke.
void rebuild(CanvasState& c);

// Each returns true when the picture changed or the caller should push it now.
bool pen_press(CanvasState& c, CanvasPoint p);   // draw mode only: a new stroke with its dot
bool pen_move(CanvasState& c, CanvasPoint p);    // pen down only: extends the last stroke
bool pen_release(CanvasState& c);                // pen down only
bool undo_stroke(CanvasState& c);                // removes the last stroke, if any; rebuilds
void clear_strokes(CanvasState& c);              // no strokes, pen up; rebuilds
void toggle_draw_mode(CanvasState& c);           // off also lifts the pen; rebuilds

// Whether a move's change may be pushed at `now` (the 16 ms throttle), and noting a push.
bool repaint_due(const CanvasState& c, CanvasState::Clock::time_point now);
void mark_repainted(CanvasState& c, CanvasState::Clock::time_point now);

}  // namespace tavrino::overlays
