#pragma once
// The automatic zoom as rules: how far the picture is zoomed at an instant (the click windows
// with their eased ramps), where it looks (the latest click near that instant, else the cursor
// path), the smoothed camera that follows that point, the crop rectangle inside the frame, and
// the click rings painted into the frame before it is cropped.
//
// Everything here is pure or owns only plain values: callable from any thread; a ZoomPlanner
// belongs to one render job and is stepped once per decoded frame, so its smoothing follows the
// source frame rate.
//
// Inputs are the events already mapped into video pixels (clicks inside the frame, cursor
// samples clamped into it), the focus points (zoom_focus_points: the clicks, and the cursor's
// rests where clicks are unknown) and the click windows built over those points. Rings are
// painted for real clicks only.
//
// The editor page previews the same zoom with CSS transforms and must agree with this file. It
// mirrors: ease_in_out_cubic, zoom_factor_at (same ramps, ramp-in tested first, largest factor
// of the windows containing the instant), click_focus_index (latest focus point from 250 ms
// before to 1700 ms after it, over the focus points the host sends, rests included: the rest
// rule itself runs here only) and ring_click_index, the crop clamp of crop_for (origin
// = centre - size / 2 kept inside the frame), the zoomed threshold, cursor_position_at and the
// ZoomPlanner's camera: the page replays it frame by frame at the source's frame rate (in
// fractions of the frame), so the preview looks where the render will.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "editor_engine/editor_rules.hpp"
#include "recorder/event_log.hpp"

namespace tavrino::editor {

using recorder::ClickEvent;
using recorder::CursorSample;

inline constexpr double k_zoom_scale_min = 1.15;
inline constexpr double k_zoom_scale_max = 2.8;
inline constexpr double k_zoom_in_ms = 240;     // ramp at the start of a window
inline constexpr double k_zoom_out_ms = 380;    // ramp at the end of a window
inline constexpr double k_zoomed_above = 1.005;  // factors at or below this encode the frame as is
inline constexpr double k_focus_before_ms = 250;
inline constexpr double k_focus_after_ms = 1700;
inline constexpr double k_follow_step = 0.24;   // of the remaining distance, per frame, zoomed
inline constexpr double k_return_step = 0.2;    // towards the frame centre, per frame, not zoomed
inline constexpr double k_min_crop = 16;
inline constexpr double k_ring_life_ms = 450;

// [start, end] in milliseconds, as the click windows give them.
// The zoom windows are the click windows of the shared editor rules.
using ZoomWindow = ClickWindow;

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// The requested scale into 1.15..2.8 (a NaN, which no JSON number gives, counts as the least).
double clamp_zoom_scale(double scale);

// 4u³ below one half, 1 - (2 - 2u)³ / 2 from there; u is clamped to 0..1 first.
double ease_in_out_cubic(double u);

// 1 outside every window; inside one, `zoom` in its middle and the eased ramps over its first
// 240 ms and last 380 ms (ramp-in first, so a window shorter than 620 ms ramps in and then
// follows the ramp-out curve); the largest over the windows containing t.
double zoom_factor_at(std::span<const ZoomWindow> windows, double t_ms, double zoom);

// The latest click (by stored order) with t_ms - 250 <= t <= t_ms + 1700.
std::optional<std::size_t> click_focus_index(std::span<const ClickEvent> clicks, double t_ms);

// The latest click with t_ms <= t <= t_ms + 450: the one whose ring the page shows.
std::optional<std::size_t> ring_click_index(std::span<const ClickEvent> clicks, double t_ms);

// The cursor position at t, interpolated between the samples around it; `cursor` is the index
// carried from the previous call (0 at first), moved forward past samples at or before t and
// back from samples after it. Before the first sample it is the first position, after the last
// the last. Nothing without samples.
std::optional<Point> cursor_position_at(std::span<const CursorSample> samples, double t_ms, std::size_t& cursor);

// A source rectangle in frame pixels; the origin keeps its fraction.
struct CropRect {
  double left = 0, top = 0, width = 0, height = 0;
  bool operator==(const CropRect&) const = default;
};

// The rectangle a frame of width × height shows at factor m around `centre`: each side
// round(side / m) (halves away from zero), at least 16 but never more than the frame, placed
// centre - size / 2 and clamped so that it stays inside the frame.
CropRect crop_for(std::uint32_t width, std::uint32_t height, double m, Point centre);

// What to do with one frame.
struct FramePlan {
  double factor = 1;
  bool zoomed = false;   // factor above 1.005: resize `crop` to the full frame
  CropRect crop;         // meaningful only when zoomed
  Point centre;          // the camera after this frame
};

// The camera of one render: starts at the frame centre; each frame it moves 24 % of the way to
// the focus (the latest focus point near the instant, as click_focus_index picks it, else the
// cursor; the frame centre when there is neither) while zoomed, and 20 % of the way back to the
// frame centre otherwise.
class ZoomPlanner {
 public:
  ZoomPlanner(std::uint32_t width, std::uint32_t height, double zoom_scale, std::vector<ClickEvent> focus_points,
              std::vector<CursorSample> samples, std::vector<ZoomWindow> windows);

  // Call once per decoded frame, in decoding order, with the frame's time in milliseconds.
  FramePlan next_frame(double t_ms);

  double zoom() const { return zoom_; }

 private:
  std::optional<Point> focus_at(double t_ms);

  std::uint32_t width_, height_;
  double zoom_;
  std::vector<ClickEvent> focus_points_;
  std::vector<CursorSample> samples_;
  std::vector<ZoomWindow> windows_;
  Point centre_;
  std::size_t sample_cursor_ = 0;
};

// Ring geometry and colour for a click `age_ms` old (0..450); radius 8 growing to 36.
double ring_radius(double age_ms);
// 0.85 × (1 - age / 450) × (1 - min(|distance - radius| / 3, 1)).
double ring_opacity(double age_ms, double distance, double radius);
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
// Amber for "right", light blue for any other button.
Rgb ring_colour(const ClickEvent& click);

// Blends the ring of every click 0..450 ms old at t (in stored order) into a packed BGRA frame
// (rows width * 4 bytes apart): pixels from radius - 3.5 (not below 0) to radius + 2 from the
// rounded click position, inside the frame, with an opacity above 0.01. Blue, green and red
// become colour × a + old × (1 - a), truncated; the fourth byte is left alone. Does nothing when
// `frame` is shorter than width * height * 4 bytes.
void paint_click_rings(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                       std::span<const ClickEvent> clicks, double t_ms);

// The job's clock: total = max(duration × 1000, 1) ms; progress while rendering frames is
// t / total × 85, clamped to 0..85 and truncated.
double render_total_ms(double duration_sec);
int frame_progress(double t_ms, double total_ms);

}  // namespace tavrino::editor
