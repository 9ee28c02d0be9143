#include "capture/cursor_paint.hpp"

#include <algorithm>

namespace tavrino::capture {

bool cursor_in_reach(std::int32_t rel_x, std::int32_t rel_y, std::uint32_t width, std::uint32_t height) {
  std::int64_t x = rel_x, y = rel_y;
  return !(y > std::int64_t{height} + kCursorBox || x > std::int64_t{width} + kCursorBox || x < -kCursorBox ||
           y < -kCursorBox);
}

void paint_cursor(std::uint8_t* frame, std::uint32_t width, std::uint32_t height, std::int32_t rel_x,
                  std::int32_t rel_y, const CursorImage& cursor) {
  if (!frame || !cursor_in_reach(rel_x, rel_y, width, height)) return;
  if (cursor.width <= 0 || cursor.height <= 0 ||
      cursor.argb.size() < static_cast<std::size_t>(cursor.width) * static_cast<std::size_t>(cursor.height))
    return;
  std::int64_t box_x = std::int64_t{rel_x} - cursor.hot_x;
  std::int64_t box_y = std::int64_t{rel_y} - cursor.hot_y;
  std::int32_t cols = std::min(cursor.width, kCursorBox), rows = std::min(cursor.height, kCursorBox);
  for (std::int32_t cy = 0; cy < rows; ++cy) {
    std::int64_t fy = box_y + cy;
    if (fy < 0 || fy >= height) continue;
    for (std::int32_t cx = 0; cx < cols; ++cx) {
      std::int64_t fx = box_x + cx;
      if (fx < 0 || fx >= width) continue;
      std::uint32_t s = cursor.argb[static_cast<std::size_t>(cy) * static_cast<std::size_t>(cursor.width) +
                                    static_cast<std::size_t>(cx)];
      std::uint32_t a = s >> 24;
      if (a == 0 && (s & 0xffffffu) == 0) continue;
      std::uint8_t* d = frame + (static_cast<std::size_t>(fy) * width + static_cast<std::size_t>(fx)) * 4;
      std::uint32_t keep = 255 - a;
      for (int c = 0; c < 3; ++c) {  // bytes blue, green, red = bits 0, 8, 16 of the ARGB word
        std::uint32_t v = ((s >> (8 * c)) & 0xffu) + (d[c] * keep + 127) / 255;
        d[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 255));
      }
    }
  }
}

}  // namespace tavrino::capture
