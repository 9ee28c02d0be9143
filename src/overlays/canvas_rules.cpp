/*
 * Keeps the pen's strokes as lists of points and paints them into a pixel picture. The strokes are
 * the lasting record and the picture is derived from them: a press or move adds a point and paints
 * just the new piece, while undo, clear and a mode change repaint from the lists through rebuild.
 * Both ways use draw_segment, so a rebuilt stroke matches the one drawn live.
 */
#include "overlays/canvas_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tavrino::overlays {

const std::array<CanvasPoint, 21>& pen_nib() {
  static const std::array<CanvasPoint, 21> nib = [] {
    std::array<CanvasPoint, 21> n{};
    std::size_t i = 0;
    // The four corners give 4 + 4 = 8 and drop out of the 25 candidates, leaving exactly the 21
    // the array holds; a larger bound would write past its end.
    for (int oy = -2; oy <= 2; ++oy)
      for (int ox = -2; ox <= 2; ++ox)
        if (ox * ox + oy * oy <= 5) n[i++] = {ox, oy};
    return n;
  }();
  return nib;
}

namespace {

void stamp(PixelBuffer& pic, int x, int y) {
  for (const CanvasPoint& o : pen_nib()) {
    const int px = x + o.x, py = y + o.y;
    if (!pic.contains(px, py)) continue;
    std::uint8_t* d = pic.at(px, py);
    d[0] = k_pen.b;
    d[1] = k_pen.g;
    d[2] = k_pen.r;
    d[3] = 255;
  }
}

void draw_stroke(PixelBuffer& pic, const Stroke& s) {
  // The loop below starts at the second point, so a single click needs this zero-length segment to
  // keep its dot after a rebuild.
  if (s.size() == 1) draw_segment(pic, s[0], s[0]);
  for (std::size_t i = 1; i < s.size(); ++i) draw_segment(pic, s[i - 1], s[i]);
}

}  // namespace

std::vector<CanvasPoint> segment_steps(CanvasPoint a, CanvasPoint b) {
  // 64-bit differences: points come from signed 16-bit event fields, but stay safe for any int.
  const std::int64_t dx = std::int64_t{b.x} - a.x, dy = std::int64_t{b.y} - a.y;
  // At least 1, since the loop divides by it. From (0,0) to (4,2) takes 4 steps: y runs 0, 0.5, 1,
  // 1.5, 2 and rounds to 0, 1, 1, 2, 2.
  const std::int64_t steps = std::max<std::int64_t>({std::llabs(dx), std::llabs(dy), 1});
  const float fx = static_cast<float>(a.x), fy = static_cast<float>(a.y);
  const float fdx = static_cast<float>(dx), fdy = static_cast<float>(dy), fsteps = static_cast<float>(steps);
  std::vector<CanvasPoint> out;
  out.reserve(static_cast<std::size_t>(steps) + 1);
  for (std::int64_t t = 0; t <= steps; ++t) {
    const float ft = static_cast<float>(t);
    out.push_back({static_cast<std::int32_t>(std::lround(fx + fdx * ft / fsteps)),
                   static_cast<std::int32_t>(std::lround(fy + fdy * ft / fsteps))});
  }
  return out;
}

void draw_segment(PixelBuffer& pic, CanvasPoint a, CanvasPoint b) {
  for (const CanvasPoint& p : segment_steps(a, b)) stamp(pic, p.x, p.y);
}

CanvasState make_canvas(int width, int height, bool veil) {
  CanvasState c;
  c.veil = veil;
  c.width = width;
  c.height = height;
  rebuild(c);
  return c;
}

void rebuild(CanvasState& c) {
  c.pixels.resize(std::max(c.width, 1), std::max(c.height, 1));
  if (c.draw_mode && c.veil) {
    auto bytes = c.pixels.bytes();
    for (std::size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 2;
  }
  // Strokes go on after the veil, which would otherwise lower their alpha to 2.
  for (const Stroke& s : c.strokes) draw_stroke(c.pixels, s);
}

bool pen_press(CanvasState& c, CanvasPoint p) {
  if (!c.draw_mode) return false;
  c.pen_down = true;
  c.strokes.push_back({p});
  draw_segment(c.pixels, p, p);
  return true;
}

bool pen_move(CanvasState& c, CanvasPoint p) {
  if (!c.pen_down || c.strokes.empty()) return false;
  Stroke& s = c.strokes.back();
  const CanvasPoint prev = s.back();
  s.push_back(p);
  draw_segment(c.pixels, prev, p);
  return true;
}

bool pen_release(CanvasState& c) {
  if (!c.pen_down) return false;
  c.pen_down = false;
  return true;
}

bool undo_stroke(CanvasState& c) {
  const bool removed = !c.strokes.empty();
  if (removed) c.strokes.pop_back();
  // A stroke still being drawn is gone: further moves must not start another one.
  if (removed) c.pen_down = false;
  rebuild(c);
  return removed;
}

void clear_strokes(CanvasState& c) {
  c.strokes.clear();
  c.pen_down = false;
  rebuild(c);
}

void toggle_draw_mode(CanvasState& c) {
  c.draw_mode = !c.draw_mode;
  if (!c.draw_mode) c.pen_down = false;
  rebuild(c);
}

bool repaint_due(const CanvasState& c, CanvasState::Clock::time_point now) {
  // After a push at 0 ms, a move at 10 ms is held back and one at 16 ms is due. A held-back move
  // is already in the picture, so the next push shows it.
  return !c.last_repaint || now - *c.last_repaint >= k_canvas_repaint_interval;
}

void mark_repainted(CanvasState& c, CanvasState::Clock::time_point now) { c.last_repaint = now; }

}  // namespace tavrino::overlays
