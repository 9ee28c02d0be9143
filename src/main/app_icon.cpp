#include "main/app_icon.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tavrino::app {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb k_ring{255, 255, 255};
constexpr Rgb k_centre_normal{255, 238, 241};
constexpr Rgb k_centre_recording{255, 255, 255};
constexpr Rgb k_highlight{255, 240, 242};
constexpr Rgb k_status{52, 211, 153};

// Body gradient from (255, 94, 108) at the top-left to (190, 18, 60) at the bottom-right.
std::uint8_t mix(double t, double from, double to) {
  return static_cast<std::uint8_t>(std::clamp((1 - t) * from + t * to, 0.0, 255.0));
}

Rgb gradient(int x, int y, int n) {
  const double t = std::clamp(static_cast<double>(x + y) / (2.0 * n), 0.0, 1.0);
  return {mix(t, 255, 190), mix(t, 94, 18), mix(t, 108, 60)};
}

double distance(int x, int y, double cx, double cy) {
  const double dx = x - cx, dy = y - cy;
  return std::sqrt(dx * dx + dy * dy);
}

// Inside the square inset by m with corners rounded to radius r.
bool inside_body(int x, int y, int n, int m, int r) {
  if (x < m || x >= n - m || y < m || y >= n - m) return false;
  const bool left = x < m + r, right = x >= n - m - r;
  const bool top = y < m + r, bottom = y >= n - m - r;
  if (!(left || right) || !(top || bottom)) return true;
  const int dx = left ? m + r - x : x - (n - m - r) + 1;
  const int dy = top ? m + r - y : y - (n - m - r) + 1;
  return dx * dx + dy * dy <= r * r;
}

}  // namespace

std::vector<std::uint8_t> draw_app_icon(int size, bool recording) {
  if (size <= 0) return {};
  const int n = size;
  const double c = n / 32.0;
  const int m = static_cast<int>(std::lround(c));
  const int r = static_cast<int>(std::lround(7.2 * c));
  const double f = n / 2.0;
  const double dot_x = f + 8.6 * c, dot_y = f - 8.6 * c;
  const double dot_radius = (recording ? 2.4 : 1.4) * c;
  const Rgb dot_colour = recording ? k_status : k_highlight;

  const auto un = static_cast<std::size_t>(n);
  std::vector<std::uint8_t> px(un * un * 4, 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (!inside_body(x, y, n, m, r)) continue;
      const double d = distance(x, y, f, f);
      Rgb colour;
      if (d <= 4.2 * c)
        colour = recording ? k_centre_recording : k_centre_normal;
      else if (d >= 7.2 * c && d <= 9.4 * c)
        colour = k_ring;
      else
        colour = gradient(x, y, n);
      if (distance(x, y, dot_x, dot_y) <= dot_radius) colour = dot_colour;

      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * un + static_cast<std::size_t>(x)) * 4];
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
      p[3] = 255;
    }
  }
  return px;
}

}  // namespace tavrino::app
