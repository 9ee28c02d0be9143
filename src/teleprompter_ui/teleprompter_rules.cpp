/*
 * Computes the teleprompter's geometry, slider limits, script import and mode changes from its
 * arguments alone, keeping no state. Saved bounds hold a position in physical pixels but a canvas
 * size in logical ones: layout_windows scales that size up for the screen, and bounds_from_windows
 * divides it back for saving. The monitor functions build on the same layout: planned_area gives
 * the recorded area, teleprompter_extent the space the windows take, rects_meet compares two such
 * areas, and free_monitor with bounds_on_monitor find another place.
 */
#include "teleprompter_ui/teleprompter_rules.hpp"

#include <algorithm>
#include <cmath>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavrino::teleprompter {
namespace {

// Rounds to the nearest pixel, halves away from zero: 42 at scale 1.25 is 52.5 and gives 53.
int scaled(int logical, double s) { return static_cast<int>(std::lround(logical * s)); }

}  // namespace

double clamp_scale(double scale) {
  // Written as a negated comparison because every comparison with NaN is false; `scale < 1.0`
  // would let NaN through.
  if (!(scale >= 1.0)) return 1.0;  // also NaN
  return std::min(scale, 3.0);
}

// At scale 1.25 a 500 × 130 canvas becomes 625 × 163, the bar is 53 high and the gap 8, so the
// canvas starts at y + 61.
WindowPair layout_windows(int x, int y, int w, int h, double scale, const Rect& virtual_screen) {
  const double s = clamp_scale(scale);
  const int width = scaled(std::clamp(w, k_min_canvas_width, k_max_canvas_width), s);
  const int height = scaled(std::clamp(h, k_min_canvas_height, k_max_canvas_height), s);
  const int bar_height = scaled(k_bar_height, s);
  const int gap = scaled(k_gap, s);
  const Rect& v = virtual_screen;
  // On a 1920 wide screen starting at 0, x ends at 1700 at most. The inner max keeps the upper
  // bound from falling below the lower one on a screen narrower than 220, which std::clamp does
  // not allow.
  x = std::clamp(x, v.x, std::max(v.x, v.x + v.width - k_keep_visible_width));
  y = std::clamp(y, v.y, std::max(v.y, v.y + v.height - k_keep_visible_height));
  return {{x, y, width, bar_height}, {x, y + bar_height + gap, width, height}};
}

WindowPair provisional_windows(const WindowBounds& b) {
  const int width = std::max(480, b.width);
  // No scale is applied here; 48 is the unscaled bar height plus the gap, 42 + 6.
  return {{b.x, b.y, width, k_bar_height}, {b.x, b.y + 48, width, std::max(130, b.height)}};
}

Rect canvas_under_bar(const Rect& bar, const Rect& canvas, double scale) {
  const int gap = scaled(k_gap, clamp_scale(scale));
  return {bar.x, bar.y + bar.height + gap, std::max(100, canvas.width), std::max(100, canvas.height)};
}

// Undoes the scaling of layout_windows: 625 physical pixels at 1.25 are saved as 500. No upper
// limit is applied here, as layout_windows clamps the size again when it is used.
WindowBounds bounds_from_windows(const Rect& bar, const Rect& canvas, double scale) {
  const double s = clamp_scale(scale);
  const auto logical = [s](int physical, int least) {
    return std::max(least, static_cast<int>(std::lround(physical / s)));
  };
  return {bar.x, bar.y, logical(canvas.width, k_min_canvas_width),
          logical(canvas.height, k_min_canvas_height)};
}

std::uint32_t clamp_speed(std::uint32_t value) { return std::clamp<std::uint32_t>(value, 10, 220); }
std::uint32_t clamp_opacity(std::uint32_t value) { return std::clamp<std::uint32_t>(value, 15, 95); }
std::uint32_t clamp_font_size(std::uint32_t value) { return std::clamp<std::uint32_t>(value, 14, 38); }

bool script_blank(std::string_view text) { return util::trim(text).empty(); }

std::optional<std::string> script_after_import(std::string_view current, std::string_view file_bytes) {
  const std::string decoded = util::utf8_lossy(file_bytes);
  // `text` is a view into `decoded`, so `decoded` must live until the result has been copied out.
  std::string_view text = decoded;
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text.starts_with(bom)) text.remove_prefix(bom.size());
  // Trimming comes after the byte-order marks are dropped, since a mark is not ASCII white space
  // and would shield any blanks behind it.
  text = util::trim(text);
  if (text.empty()) return std::nullopt;
  const std::string_view kept = util::trim(current);
  if (kept.empty()) return std::string(text);
  std::string out;
  out.reserve(kept.size() + 2 + text.size());
  // A current script "a" and an imported "b" give "a", an empty line, then "b".
  out.append(kept).append("\n\n").append(text);
  return out;
}

ModeStep next_sync_mode(SyncMode current, bool addon_ready) {
  switch (current) {
    case SyncMode::voice_vad:
      if (addon_ready) return {SyncMode::speech_follow, false};
      return {SyncMode::timed, true};
    case SyncMode::speech_follow:
      return {SyncMode::timed, false};
    case SyncMode::timed:
      // Timed leaves the switch and moves on to voice_vad below.
      break;
  }
  return {SyncMode::voice_vad, false};
}

std::string_view voice_state_name(VoiceState s) {
  switch (s) {
    case VoiceState::waiting: return "waiting";
    case VoiceState::speaking: return "speaking";
    case VoiceState::loading: return "loading";
    case VoiceState::idle: break;
  }
  return "idle";
}

// Without scrolling no worker runs, whatever the mode; timed mode needs none even while scrolling.
VoiceDecision decide_voice_mode(bool scrolling, SyncMode mode) {
  if (scrolling && mode == SyncMode::voice_vad)
    return {VoiceWorker::voice_activity, VoiceState::waiting, true, false};
  if (scrolling && mode == SyncMode::speech_follow)
    return {VoiceWorker::speech, VoiceState::loading, false, true};
  return {VoiceWorker::none, VoiceState::idle, true, false};
}

std::optional<Rect> planned_area(const config::AppConfig& cfg, const std::vector<capture::MonitorInfo>& monitors,
                                 const Rect& virtual_screen) {
  switch (cfg.capture_mode) {
    case config::CaptureMode::window:
      return std::nullopt;
    case config::CaptureMode::region: {
      const auto& r = cfg.region;
      // The unsigned sizes are capped at 2^30 so that the conversion to int cannot turn a huge
      // value negative.
      return Rect{r.x, r.y, static_cast<int>(std::min<std::uint32_t>(r.width, 1u << 30)),
                  static_cast<int>(std::min<std::uint32_t>(r.height, 1u << 30))};
    }
    case config::CaptureMode::fullscreen:
      break;
  }
  // Tested first because a negative index must not reach the cast to size_t, and front() needs a
  // non-empty list.
  if (cfg.screen_index < 0 || monitors.empty()) return virtual_screen;
  const auto& m = static_cast<std::size_t>(cfg.screen_index) < monitors.size()
                      ? monitors[static_cast<std::size_t>(cfg.screen_index)]
                      : monitors.front();
  return Rect{m.x, m.y, m.width, m.height};
}

bool rects_meet(const Rect& a, const Rect& b) {
  // Edges are summed in 64 bits, as x plus a width of up to 2^30 could overflow an int.
  const auto right = [](const Rect& r) { return std::int64_t{r.x} + r.width; };
  const auto bottom = [](const Rect& r) { return std::int64_t{r.y} + r.height; };
  // Strict comparisons mean that touching edges do not meet: a monitor covering x 0 to 1919 and
  // one starting at 1920 share no pixel. An empty rectangle meets nothing.
  return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < right(b) && b.x < right(a) &&
         a.y < bottom(b) && b.y < bottom(a);
}

Rect teleprompter_extent(const WindowBounds& bounds, double scale) {
  // The made-up screen starts at the bounds' own corner, so the layout does not shift the
  // position. At scale 1, a 500 × 130 canvas gives an extent of 500 × 178.
  const WindowPair p = layout_windows(bounds.x, bounds.y, bounds.width, bounds.height, scale,
                                      Rect{bounds.x, bounds.y, 1 << 20, 1 << 20});
  const int right = std::max(p.bar.x + p.bar.width, p.canvas.x + p.canvas.width);
  const int bottom = std::max(p.bar.y + p.bar.height, p.canvas.y + p.canvas.height);
  return Rect{p.bar.x, p.bar.y, right - p.bar.x, bottom - p.bar.y};
}

std::optional<std::uint32_t> free_monitor(const std::vector<capture::MonitorInfo>& monitors, const Rect& area) {
  // Returns the monitor's own `index` field, not its position in the list.
  for (const auto& m : monitors)
    if (!rects_meet(Rect{m.x, m.y, m.width, m.height}, area)) return m.index;
  return std::nullopt;
}

WindowBounds bounds_on_monitor(const WindowBounds& bounds, const capture::MonitorInfo& monitor) {
  constexpr int inset = 48;
  WindowBounds b = bounds;
  // Only the position changes; the inset is in physical pixels and is not scaled.
  b.x = monitor.x + inset;
  b.y = monitor.y + inset;
  return b;
}

}  // namespace tavrino::teleprompter
