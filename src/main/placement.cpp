#include "main/placement.hpp"

#include <algorithm>
#include <cmath>

namespace tavrino::app {

namespace {

// Floor division, so that negative positions (monitors left of or above the primary) round the
// same way as positive ones.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// `pos` as the 12-pixel margin rules place it, then pulled back onto the monitor when the
// monitor is too small for those margins.
int place_on(int pos, int mon_pos, int mon_size, int size, int far_margin) {
  const int near_edge = mon_pos + 12;
  pos = std::clamp(pos, near_edge, std::max(near_edge, mon_pos + mon_size - size - far_margin));
  return std::max(mon_pos, std::min(pos, mon_pos + mon_size - size));
}

}  // namespace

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

  // Below 441 x 553 the fixed 400 x 480 limits would be larger than the monitor itself.
  const int w_limit = mon.width >= 441 ? mon.width - 40 : 400;
  const int w = std::min({w0, w_limit, mon.width});
  const int x = place_on(window.x, mon.x, mon.width, w, 12);
  const int h_limit = mon.height >= 553 ? mon.height - 72 : 480;
  const int h = std::min({h0, h_limit, mon.height});
  const int y = place_on(window.y, mon.y, mon.height, h, 48);
  return Rect{x, y, w, h};
}

double dpi_scale_from_xft(double xft_dpi) { return xft_dpi > 0 ? xft_dpi / 96.0 : 1.0; }

DesktopScale desktop_scale(double xft_dpi, int window_scale, double font_dpi) {
  const int g = std::max(1, window_scale);
  const double scale = std::clamp(std::max(dpi_scale_from_xft(xft_dpi), static_cast<double>(g)), 1.0, 3.0);
  return DesktopScale{scale, g, page_zoom_for(scale, g, font_dpi)};
}

double page_zoom_for(double scale, int window_scale, double font_dpi) {
  const double webkit_zoom = font_dpi > 0 ? font_dpi / 96.0 : 1.0;
  return (scale > 0 ? scale : 1.0) / std::max(1, window_scale) / webkit_zoom;
}

Rect to_toolkit_units(const Rect& physical, int window_scale) {
  const int s = std::max(1, window_scale);
  return Rect{floor_div(physical.x, s), floor_div(physical.y, s), std::max(1, physical.width / s),
              std::max(1, physical.height / s)};
}

Rect to_physical_pixels(const Rect& toolkit, int window_scale) {
  const int s = std::max(1, window_scale);
  return Rect{toolkit.x * s, toolkit.y * s, toolkit.width * s, toolkit.height * s};
}

}  // namespace tavrino::app
