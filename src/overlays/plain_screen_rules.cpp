#include "overlays/plain_screen_rules.hpp"

#include <algorithm>
#include <utility>

namespace tavrino::overlays {

bool plain_shows(std::uint8_t alpha, int y) {
  if (alpha >= k_plain_solid_alpha) return true;
  return alpha >= k_plain_stipple_alpha && y % 2 == 0;
}

Colour unpremultiply(const std::uint8_t* p) {
  const int a = p[3];
  if (a == 0) return Colour{0, 0, 0, 0};
  // The pictures truncate c * a / 255: take the middle of the whole numbers c that give the byte
  // p (exact when opaque), 0 for 0 and 255 for a byte at or above the alpha.
  auto straight = [a](int p) {
    if (p <= 0) return std::uint8_t{0};
    if (p >= a) return std::uint8_t{255};
    const int lo = (p * 255 + a - 1) / a, hi = ((p + 1) * 255 + a - 1) / a - 1;
    return static_cast<std::uint8_t>(std::min((lo + hi) / 2, 255));
  };
  return Colour{static_cast<std::uint8_t>(a), straight(p[2]), straight(p[1]), straight(p[0])};
}

PlainPicture plain_picture(const PixelBuffer& pic) {
  PlainPicture out{PixelBuffer(pic.width(), pic.height()), {}};
  std::vector<std::pair<int, int>> runs, previous;
  std::size_t band_start = 0;  // first rectangle of the previous row's band
  for (int y = 0; y < pic.height(); ++y) {
    runs.clear();
    for (int x = 0; x < pic.width();) {
      if (!plain_shows(pic.at(x, y)[3], y)) {
        ++x;
        continue;
      }
      const int start = x;
      for (; x < pic.width() && plain_shows(pic.at(x, y)[3], y); ++x) {
        const std::uint8_t* p = pic.at(x, y);
        std::uint8_t* d = out.pixels.at(x, y);
        if (p[3] == 255) {
          std::copy_n(p, 4, d);  // most shown pixels: nothing to undo
          continue;
        }
        const Colour c = unpremultiply(p);
        d[0] = c.b, d[1] = c.g, d[2] = c.r, d[3] = 255;
      }
      runs.emplace_back(start, x - start);
    }
    if (y > 0 && runs == previous) {
      for (std::size_t i = band_start; i < out.shape.size(); ++i) ++out.shape[i].height;
      continue;
    }
    band_start = out.shape.size();
    for (auto [x, w] : runs) out.shape.push_back(Rect{x, y, w, 1});
    previous = runs;
  }
  return out;
}

}  // namespace tavrino::overlays
