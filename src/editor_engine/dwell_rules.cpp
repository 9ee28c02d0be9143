#include "editor_engine/dwell_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tavrino::editor {

namespace {

double distance(const CursorSample& a, const CursorSample& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The path length of the steps that reached samples in (t_i - window, t_i].
double travel_before(std::span<const CursorSample> s, std::size_t i) {
  double travel = 0;
  for (std::size_t k = i; k > 0 && s[k].t_ms > s[i].t_ms - k_dwell_move_window_ms; --k)
    travel += distance(s[k], s[k - 1]);
  return travel;
}

}  // namespace

std::vector<CursorSample> find_cursor_rests(std::span<const CursorSample> s, double end_ms) {
  std::vector<CursorSample> rests;
  std::size_t i = 0;
  while (i < s.size()) {
    // The travel test first: it is cheap, and most samples are on the move.
    if (travel_before(s, i) < k_dwell_min_travel_px) {
      ++i;
      continue;
    }
    std::size_t last = i;  // the last sample of the rest
    while (last + 1 < s.size() && distance(s[last + 1], s[i]) <= k_dwell_radius_px) ++last;
    const double end = last + 1 < s.size() ? s[last + 1].t_ms : std::max(end_ms, s[last].t_ms);
    if (!(end - s[i].t_ms >= k_dwell_min_rest_ms)) {
      ++i;
      continue;
    }
    double x = 0, y = 0, held = 0;
    for (std::size_t k = i; k <= last; ++k) {
      const double until = k < last ? s[k + 1].t_ms : end;
      const double w = std::max(until - s[k].t_ms, 0.0);
      x += s[k].x * w;
      y += s[k].y * w;
      held += w;
    }
    // Times that run backwards (a hand-made file) weigh nothing; then the start's position.
    rests.push_back(held > 0 ? CursorSample{s[i].t_ms, x / held, y / held} : s[i]);
    i = last + 1;
  }
  return rests;
}

}  // namespace tavrino::editor
