#include "main/placement.hpp"

#include <algorithm>
#include <cmath>

namespace tavrino::app {

Rect fit_window_rect(const Rect& window, double scale, int width, int height,
                     const std::vector<capture::MonitorInfo>& monitors) {
  if (!(scale > 0)) scale = 1;
  scale = std::clamp(scale, 1.0, 3.0);
  const int w0 = static_cast<int>(std::lround(width * scale));
  const int h0 = static_cast<int>(std::lround(height * scale));

  const int cx = (window.x + (window.x + window.width)) / 2;
  const int cy = (window.y + (window.y + window.height)) / 2;
  capture::MonitorInfo mon = monitors.empty() ? capture::MonitorInfo{0, "Display 1", 0, 0, 1920, 1080, true}
                                              : monitors.front();
  for (const auto& m : monitors) {
    if (cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height) {
      mon = m;
      break;
    }
  }

  const int w_limit = mon.width >= 441 ? mon.width - 40 : 400;
  const int w = std::min(w0, w_limit);
  const int x = std::clamp(window.x, mon.x + 12, std::max(mon.x + 12, mon.x + mon.width - w - 12));
  const int h_limit = mon.height >= 553 ? mon.height - 72 : 480;
  const int h = std::min(h0, h_limit);
  const int y = std::clamp(window.y, mon.y + 12, std::max(mon.y + 12, mon.y + mon.height - h - 48));
  return Rect{x, y, w, h};
}

}  // namespace tavrino::app
