/*
 * Decides, for a given time in milliseconds, how far a frame is zoomed, where its crop sits and
 * how click rings are painted into it. Stateless functions give the zoom factor, the focus and the
 * crop rectangle; ZoomPlanner joins them and carries the camera centre and the sample position
 * from one frame to the next. It therefore expects one next_frame call per frame, in time order.
 * Ring painting is separate from the planner and blends straight into a BGRA buffer.
 */
#include "editor_engine/zoom_rules.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrino::editor {

double clamp_zoom_scale(double scale) {
  // Written as a negated comparison so that NaN also ends up at the minimum.
  if (!(scale >= k_zoom_scale_min)) return k_zoom_scale_min;
  return std::min(scale, k_zoom_scale_max);
}

// Both halves meet at 0.5: an input of 0.25 gives 0.0625 and 0.75 gives 0.9375.
double ease_in_out_cubic(double u) {
  const double x = std::clamp(u, 0.0, 1.0);
  if (x < 0.5) return 4 * x * x * x;
  const double r = 2 - 2 * x;
  return 1 - r * r * r / 2;
}

// Overlapping windows do not add up: the largest factor wins, and 1 means no zoom. With zoom 2, a
// time halfway through the ramp-in eases to 0.5 and gives 1.5.
double zoom_factor_at(std::span<const ZoomWindow> windows, double t_ms, double zoom) {
  double m = 1;
  for (const ZoomWindow& w : windows) {
    if (!(w.start <= t_ms && t_ms <= w.end)) continue;
    double factor = zoom;
    if (t_ms < w.start + k_zoom_in_ms)
      factor = 1 + ease_in_out_cubic((t_ms - w.start) / k_zoom_in_ms) * (zoom - 1);
    else if (t_ms > w.end - k_zoom_out_ms)
      factor = 1 + ease_in_out_cubic((w.end - t_ms) / k_zoom_out_ms) * (zoom - 1);
    m = std::max(m, factor);
  }
  return m;
}

namespace {

std::optional<std::size_t> latest_click_within(std::span<const ClickEvent> clicks, double t_ms, double before,
                                               double after) {
  // Scans from the back, so where several clicks cover the time the last in the list wins.
  for (std::size_t i = clicks.size(); i-- > 0;) {
    const double t = clicks[i].t_ms;
    if (t - before <= t_ms && t_ms <= t + after) return i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> click_focus_index(std::span<const ClickEvent> clicks, double t_ms) {
  return latest_click_within(clicks, t_ms, k_focus_before_ms, k_focus_after_ms);
}

std::optional<std::size_t> ring_click_index(std::span<const ClickEvent> clicks, double t_ms) {
  return latest_click_within(clicks, t_ms, 0, k_ring_life_ms);
}

// The caller keeps `cursor` between calls, so rising times only walk on from the previous sample.
// The walk relies on samples sorted by time. Times outside the recorded range hold the first or
// last position.
std::optional<Point> cursor_position_at(std::span<const CursorSample> samples, double t_ms, std::size_t& cursor) {
  if (samples.empty()) return std::nullopt;
  std::size_t i = std::min(cursor, samples.size() - 1);
  while (i + 1 < samples.size() && samples[i + 1].t_ms <= t_ms) ++i;
  while (i > 0 && samples[i].t_ms > t_ms) --i;
  cursor = i;
  const CursorSample& a = samples[i];
  if (i + 1 == samples.size()) return Point{a.x, a.y};
  const CursorSample& b = samples[i + 1];
  // The divisor is at least 1 ms, so samples sharing a timestamp cannot divide by zero.
  const double f = std::clamp((t_ms - a.t_ms) / std::max(b.t_ms - a.t_ms, 1.0), 0.0, 1.0);
  return Point{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
}

CropRect crop_for(std::uint32_t width, std::uint32_t height, double m, Point centre) {
  const double w = width, h = height;
  // The 16-pixel floor would reach past a frame narrower than that; the frame is the limit.
  const double cw = std::min(std::max(std::round(w / m), k_min_crop), w);
  const double ch = std::min(std::max(std::round(h / m), k_min_crop), h);
  // The crop is pushed back inside the frame rather than shrunk. For 1920 × 1080 at factor 2 and
  // centre (100, 540), it is 960 × 540 with x raised from -380 to 0 and y at 270.
  return CropRect{std::clamp(centre.x - cw / 2, 0.0, std::max(w - cw, 0.0)),
                  std::clamp(centre.y - ch / 2, 0.0, std::max(h - ch, 0.0)), cw, ch};
}

ZoomPlanner::ZoomPlanner(std::uint32_t width, std::uint32_t height, double zoom_scale, std::vector<ClickEvent> focus_points,
                         std::vector<CursorSample> samples, std::vector<ZoomWindow> windows)
    : width_(width),
      height_(height),
      zoom_(clamp_zoom_scale(zoom_scale)),
      focus_points_(std::move(focus_points)),
      samples_(std::move(samples)),
      windows_(std::move(windows)),
      centre_{width / 2.0, height / 2.0} {}

std::optional<Point> ZoomPlanner::focus_at(double t_ms) {
  if (auto i = click_focus_index(focus_points_, t_ms)) return Point{focus_points_[*i].x, focus_points_[*i].y};
  return cursor_position_at(samples_, t_ms, sample_cursor_);
}

// The easing steps are per call, not per millisecond, so skipped or repeated calls change the
// camera path. The crop is filled in only when the frame is zoomed.
FramePlan ZoomPlanner::next_frame(double t_ms) {
  FramePlan plan;
  plan.factor = zoom_factor_at(windows_, t_ms, zoom_);
  const std::optional<Point> focus = focus_at(t_ms);
  const Point mid{width_ / 2.0, height_ / 2.0};
  plan.zoomed = plan.factor > k_zoomed_above;
  if (plan.zoomed) {
    const Point target = focus.value_or(mid);
    centre_.x += (target.x - centre_.x) * k_follow_step;
    centre_.y += (target.y - centre_.y) * k_follow_step;
    plan.crop = crop_for(width_, height_, plan.factor, centre_);
  } else {
    // Drifts back to the middle between windows, so the next zoom starts from wherever this return
    // has got to.
    centre_.x += (mid.x - centre_.x) * k_return_step;
    centre_.y += (mid.y - centre_.y) * k_return_step;
  }
  plan.centre = centre_;
  return plan;
}

// Grows from 8 to 36 pixels over the ring's life.
double ring_radius(double age_ms) { return 8 + 28 * age_ms / k_ring_life_ms; }

// Fades linearly with age and within 3 pixels either side of the radius. At half life the opacity
// is 0.425 on the line itself.
double ring_opacity(double age_ms, double distance, double radius) {
  return 0.85 * (1 - age_ms / k_ring_life_ms) * (1 - std::min(std::abs(distance - radius) / 3, 1.0));
}

Rgb ring_colour(const ClickEvent& click) {
  if (click.button == "right") return Rgb{251, 191, 36};
  return Rgb{56, 189, 248};
}

namespace {

std::uint8_t blend(std::uint8_t old, std::uint8_t colour, double a) {
  const double v = colour * a + old * (1 - a);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

void paint_ring(std::uint8_t* frame, std::int64_t width, std::int64_t height, const ClickEvent& click, double age) {
  const double r = ring_radius(age);
  const double inner = std::max(r - 3.5, 0.0), outer = r + 2;
  const auto cx = static_cast<std::int64_t>(std::round(click.x));
  const auto cy = static_cast<std::int64_t>(std::round(click.y));
  // Must cover `outer`: a radius of 36 gives a reach of 39 against an outer edge of 38.
  const auto reach = static_cast<std::int64_t>(std::ceil(r)) + 3;
  const Rgb c = ring_colour(click);
  for (std::int64_t dy = -reach; dy <= reach; ++dy) {
    const std::int64_t py = cy + dy;
    if (py < 0 || py >= height) continue;
    for (std::int64_t dx = -reach; dx <= reach; ++dx) {
      const std::int64_t px = cx + dx;
      if (px < 0 || px >= width) continue;
      const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
      if (d < inner || d > outer) continue;
      const double a = ring_opacity(age, d, r);
      if (a <= 0.01) continue;
      std::uint8_t* p = frame + (py * width + px) * 4;
      // Bytes are in B, G, R order; alpha is left as it was.
      p[0] = blend(p[0], c.b, a);
      p[1] = blend(p[1], c.g, a);
      p[2] = blend(p[2], c.r, a);
    }
  }
}

}  // namespace

void paint_click_rings(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                       std::span<const ClickEvent> clicks, double t_ms) {
  // Dividing the size avoids overflow in width × height × 4; a buffer too short for the frame is
  // left unpainted.
  if (frame.size() / 4 / std::max<std::uint64_t>(width, 1) < height) return;
  for (const ClickEvent& click : clicks) {
    const double age = t_ms - click.t_ms;
    // Mapped clicks lie inside the frame; a position that is not finite cannot be drawn.
    if (!(age >= 0 && age <= k_ring_life_ms) || !std::isfinite(click.x) || !std::isfinite(click.y)) continue;
    paint_ring(frame.data(), width, height, click, age);
  }
}

// Never below 1, since frame_progress divides by it.
double render_total_ms(double duration_sec) { return std::max(duration_sec * 1000, 1.0); }

// Rendering fills 0 to 85: 30 s into 60 s gives 42. NaN and negative times report 0.
int frame_progress(double t_ms, double total_ms) {
  const double p = t_ms / total_ms * 85;
  if (!(p > 0)) return 0;
  return static_cast<int>(std::min(p, 85.0));
}

}  // namespace tavrino::editor
