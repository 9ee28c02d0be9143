/*
 * Holds the region selector's rules as functions over a SelectorState, and paints its picture.
 * open_selector turns a given region into edges relative to the desktop. A press picks the drag
 * mode and saves the selection, motion derives new edges from that saved copy, and release ends
 * the drag. confirmed_region converts back to absolute coordinates with even sizes, while
 * paint_selector draws the same state with a size label on the monitor that suits the selection
 * best.
 */
#include "overlays/region_rules.hpp"

#include <algorithm>
#include <cstdlib>

#include "overlays/hud_paint.hpp"

namespace tavrino::overlays {

namespace {

// Like std::clamp, but a range that is empty (small desktop) gives its lower bound.
std::int64_t clamp_low(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::max(lo, std::min(v, hi)); }

bool near(int mx, int my, int cx, int cy) {
  return std::abs(mx - cx) <= k_corner_reach && std::abs(my - cy) <= k_corner_reach;
}

// A rectangle that a selection at the desktop's edge makes empty or inverted draws nothing.
void fill(PixelBuffer& pic, Rect r, Colour c) {
  if (r.width > 0 && r.height > 0) fill_rect(pic, r, c);
}

// Sizes up to the minimum become the minimum, then an odd size grows by one: with a smaller
// minimum, 301 gives 302.
std::int32_t raise_even(std::int32_t v) {
  if (v < k_min_selection + 1) v = k_min_selection;
  if (v % 2 != 0) ++v;
  return v;
}

}  // namespace

SelectorState open_selector(const capture::ScreenRect& d, const config::RegionRect& r,
                            const std::vector<capture::MonitorInfo>& monitors) {
  // The subtraction is done in 64 bits so that distant coordinates cannot overflow. On a
  // 1920-pixel-wide desktop left ends up in 20..1820, which leaves at least 100 pixels for the
  // width below.
  const std::int64_t left = clamp_low(std::int64_t{r.x} - d.x, 20, std::max<std::int64_t>(d.width - 100, 20));
  const std::int64_t top = clamp_low(std::int64_t{r.y} - d.y, 20, std::max<std::int64_t>(d.height - 100, 20));
  // Depends on left being clamped already; where less than 64 pixels remain, 64 wins.
  const std::int64_t width = clamp_low(r.width, 64, d.width - left);
  const std::int64_t height = clamp_low(r.height, 64, d.height - top);
  SelectorState s;
  s.desktop = d;
  for (const auto& m : monitors) s.monitors.push_back(Rect{m.x - d.x, m.y - d.y, m.width, m.height});
  s.sel = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(left + width),
           static_cast<std::int32_t>(top + height)};
  s.at_press = s.sel;
  return s;
}

void selector_press(SelectorState& s, int mx, int my) {
  const Selection& c = s.sel;
  // The copy must be taken before a new selection overwrites s.sel, which c refers to.
  s.at_press = c;
  s.anchor_x = mx;
  s.anchor_y = my;
  // Corners are tested before the interior because their reach extends into it; where corners of a
  // small selection overlap, the first match wins.
  if (near(mx, my, c.left, c.top))
    s.mode = DragMode::top_left;
  else if (near(mx, my, c.right, c.top))
    s.mode = DragMode::top_right;
  else if (near(mx, my, c.left, c.bottom))
    s.mode = DragMode::bottom_left;
  else if (near(mx, my, c.right, c.bottom))
    s.mode = DragMode::bottom_right;
  else if (mx >= c.left && mx <= c.right && my >= c.top && my <= c.bottom)
    s.mode = DragMode::move;
  else {
    s.mode = DragMode::new_selection;
    s.sel = {mx, my, mx + k_min_selection, my + k_min_selection};
  }
}

bool selector_motion(SelectorState& s, int mx, int my) {
  if (s.mode == DragMode::none) return false;
  // The desktop's width and height are themselves allowed, since right and bottom are exclusive
  // edges.
  mx = std::clamp(mx, 0, std::max(s.desktop.width, 0));
  my = std::clamp(my, 0, std::max(s.desktop.height, 0));
  // Working from the state at the press, not the last motion, lets a drag pushed past a limit come
  // back without drift.
  const Selection a = s.at_press;
  const int ax = s.anchor_x, ay = s.anchor_y;
  constexpr int m = k_min_selection;
  Selection& n = s.sel;
  switch (s.mode) {
    case DragMode::new_selection:
      n.left = std::min(mx, ax);
      n.top = std::min(my, ay);
      // The anchor stays an edge when dragging either way, unless the minimum size pushes right or
      // bottom further out.
      n.right = std::max(std::max(ax, mx), n.left + m);
      n.bottom = std::max(std::max(ay, my), n.top + m);
      break;
    case DragMode::move: {
      const int w = a.right - a.left, h = a.bottom - a.top;
      // Keeps the grabbed point under the pointer: left 100 grabbed at 150 and dragged to 200
      // gives left 150. The size stays fixed, and one larger than the desktop is pinned at 0.
      n.left = std::clamp(mx + a.left - ax, 0, std::max(s.desktop.width - w, 0));
      n.top = std::clamp(my + a.top - ay, 0, std::max(s.desktop.height - h, 0));
      n.right = n.left + w;
      n.bottom = n.top + h;
      break;
    }
    // Each corner mode writes only its two edges; the opposite two still hold their values from
    // the press and limit the drag to the minimum size.
    case DragMode::top_left:
      n.left = std::min(mx, a.right - m);
      n.top = std::min(my, a.bottom - m);
      break;
    case DragMode::top_right:
      n.right = std::max(mx, a.left + m);
      n.top = std::min(my, a.bottom - m);
      break;
    case DragMode::bottom_left:
      n.left = std::min(mx, a.right - m);
      n.bottom = std::max(my, a.top + m);
      break;
    case DragMode::bottom_right:
      n.right = std::max(mx, a.left + m);
      n.bottom = std::max(my, a.top + m);
      break;
    case DragMode::none:
      break;
  }
  return true;
}

void selector_release(SelectorState& s) { s.mode = DragMode::none; }

config::RegionRect confirmed_region(const SelectorState& s) {
  // Only the sizes are rounded, so the extra pixel goes to the right or bottom and the top left
  // corner stays put.
  return {s.sel.left + s.desktop.x, s.sel.top + s.desktop.y, static_cast<std::uint32_t>(raise_even(s.sel.right - s.sel.left)),
          static_cast<std::uint32_t>(raise_even(s.sel.bottom - s.sel.top))};
}

std::string selector_label(const SelectorState& s) {
  const int w = std::max(s.sel.right - s.sel.left, k_min_selection);
  const int h = std::max(s.sel.bottom - s.sel.top, k_min_selection);
  return std::to_string(w) + " × " + std::to_string(h) + " · Enter OK / Esc";
}

namespace {

// Length common to two half-open spans: 0..100 and 80..180 share 20, and spans that merely touch
// share 0.
std::int64_t shared(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return std::max<std::int64_t>(0, std::min(a + a_len, b + b_len) - std::max(a, b));
}
// Distance between two spans, 0 when they touch or overlap.
std::int64_t gap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return std::max<std::int64_t>({0, b - (a + a_len), a - (b + b_len)});
}

// Picks the monitor showing the largest area of the selection, the earlier one on a tie. If none
// shows any, the one with the smallest horizontal plus vertical gap is taken, and without monitors
// the whole desktop.
Rect label_monitor(const SelectorState& s) {
  const Selection& c = s.sel;
  const std::int64_t w = std::int64_t{c.right} - c.left, h = std::int64_t{c.bottom} - c.top;
  const Rect* best = nullptr;
  std::int64_t best_shown = 0;
  for (const Rect& m : s.monitors) {
    const std::int64_t shown = shared(c.left, w, m.x, m.width) * shared(c.top, h, m.y, m.height);
    if (shown > best_shown) best = &m, best_shown = shown;
  }
  if (best) return *best;
  std::int64_t best_gap = 0;
  for (const Rect& m : s.monitors) {
    const std::int64_t g = gap(c.left, w, m.x, m.width) + gap(c.top, h, m.y, m.height);
    if (!best || g < best_gap) best = &m, best_gap = g;
  }
  return best ? *best : Rect{0, 0, s.desktop.width, s.desktop.height};
}

}  // namespace

Rect label_box(const SelectorState& s) {
  constexpr std::int64_t width = 210, margin = 6;
  const Rect m = label_monitor(s);
  const std::int64_t top = std::int64_t{s.sel.top} - m.y;  // rows below the monitor's top
  // With 43 rows or more above the selection the label is 30 high and ends 6 rows above it: top
  // 100 gives 64..94. With less room it stays near the monitor's top, so top 10 gives 6..34, over
  // the selection.
  std::int64_t y0 = m.y + (top >= 43 ? top - 36 : margin);
  std::int64_t y1 = m.y + (top >= 41 ? top - 6 : 34);
  const std::int64_t right = std::int64_t{m.x} + m.width - margin, bottom = std::int64_t{m.y} + m.height - margin;
  // On a monitor spanning 0..1920 the right limit is 1914, so a selection starting at 1800 gets
  // its label at 1704..1914. A monitor too narrow for 210 pixels cuts the label's width.
  const std::int64_t x0 = std::max<std::int64_t>(std::min<std::int64_t>(s.sel.left, right - width), m.x);
  const std::int64_t x1 = std::min(x0 + width, right);
  // Reached when the selection starts below the monitor, for example: the label moves up by the
  // excess, but not above the monitor's top.
  if (y1 > bottom) {
    y0 = std::max<std::int64_t>(y0 - (y1 - bottom), m.y);
    y1 = bottom;
  }
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

PixelBuffer paint_selector(const SelectorState& s, const TextPainter& text) {
  PixelBuffer pic(s.desktop.width, s.desktop.height);
  const Selection& c = s.sel;
  // fill_rect overwrites instead of blending, so the order matters: the selection replaces the
  // veil, the handles cover the outline's corners, and the label goes over them all.
  fill(pic, {0, 0, pic.width(), pic.height()}, k_selector_veil);
  fill(pic, {c.left, c.top, c.right - c.left, c.bottom - c.top}, k_selector_clear);
  // The 2-pixel outline just outside the selection.
  fill(pic, {c.left - 2, c.top - 2, c.right - c.left + 4, 2}, k_selector_outline);
  fill(pic, {c.left - 2, c.bottom, c.right - c.left + 4, 2}, k_selector_outline);
  fill(pic, {c.left - 2, c.top, 2, c.bottom - c.top}, k_selector_outline);
  fill(pic, {c.right, c.top, 2, c.bottom - c.top}, k_selector_outline);
  for (int cx : {c.left, c.right})
    for (int cy : {c.top, c.bottom}) fill(pic, {cx - 6, cy - 6, 12, 12}, k_selector_handle);
  const Rect box = label_box(s);
  fill(pic, box, k_selector_label);
  // An empty painter leaves the label as a plain box.
  if (text && box.width > 0 && box.height > 0) text(pic, box, selector_label(s), 13, {255, 255, 255, 255});
  return pic;
}

}  // namespace tavrino::overlays
