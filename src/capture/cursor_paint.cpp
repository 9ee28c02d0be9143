/*
 * Works out which frame pixels a cursor touches, blends it over them, and keeps a copy of what was
 * there so it can be put back. cursor_box() decides the clipped rectangle and paint_cursor() asks
 * it again, so saving the box for the same arguments covers what the blend may write. On a reused
 * image the order is restore, save, paint: saving before restoring would record the old cursor as
 * background.
 */
#include "capture/cursor_paint.hpp"

#include <algorithm>
#include <cstring>

namespace tavrino::capture {

bool cursor_in_reach(std::int32_t rel_x, std::int32_t rel_y, std::uint32_t width, std::uint32_t height) {
  // In 64 bits the added 32 cannot wrap. The limits are inclusive: a frame 1920 wide accepts x
  // from -32 to 1952.
  std::int64_t x = rel_x, y = rel_y;
  return !(y > std::int64_t{height} + kCursorBox || x > std::int64_t{width} + kCursorBox || x < -kCursorBox ||
           y < -kCursorBox);
}

std::optional<PixelBox> cursor_box(std::int32_t rel_x, std::int32_t rel_y, std::uint32_t width, std::uint32_t height,
                                   const CursorImage& cursor) {
  if (!cursor_in_reach(rel_x, rel_y, width, height)) return std::nullopt;
  // The pixel count is checked here so that paint_cursor() can index argb without checks of its
  // own.
  if (cursor.width <= 0 || cursor.height <= 0 ||
      cursor.argb.size() < static_cast<std::size_t>(cursor.width) * static_cast<std::size_t>(cursor.height))
    return std::nullopt;
  const std::int64_t box_x = std::int64_t{rel_x} - cursor.hot_x, box_y = std::int64_t{rel_y} - cursor.hot_y;
  const std::int64_t left = std::max<std::int64_t>(box_x, 0), top = std::max<std::int64_t>(box_y, 0);
  // With rel_x 5, hot_x 8 and a 24-wide image, box_x is -3, left 0 and right 21, so 21 columns
  // remain.
  const std::int64_t right = std::min<std::int64_t>(box_x + std::min(cursor.width, kCursorBox), width);
  const std::int64_t bottom = std::min<std::int64_t>(box_y + std::min(cursor.height, kCursorBox), height);
  if (right <= left || bottom <= top) return std::nullopt;
  return PixelBox{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                  static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)};
}

void paint_cursor(std::uint8_t* frame, std::size_t stride, std::uint32_t width, std::uint32_t height,
                  std::int32_t rel_x, std::int32_t rel_y, const CursorImage& cursor) {
  if (!frame) return;
  const auto box = cursor_box(rel_x, rel_y, width, height, cursor);
  if (!box) return;
  // Image pixel (cx, cy) lands on frame pixel (box_x + cx, box_y + cy).
  const std::int64_t box_x = std::int64_t{rel_x} - cursor.hot_x, box_y = std::int64_t{rel_y} - cursor.hot_y;
  for (std::int32_t fy = box->y; fy < box->y + box->height; ++fy) {
    const auto cy = static_cast<std::size_t>(fy - box_y);
    std::uint8_t* d = frame + static_cast<std::size_t>(fy) * stride + static_cast<std::size_t>(box->x) * 4;
    for (std::int32_t fx = box->x; fx < box->x + box->width; ++fx, d += 4) {
      const auto cx = static_cast<std::size_t>(fx - box_x);
      std::uint32_t s = cursor.argb[cy * static_cast<std::size_t>(cursor.width) + cx];
      std::uint32_t a = s >> 24;
      // Such a pixel would leave the frame as it is; one with zero alpha but some colour still
      // adds light.
      if (a == 0 && (s & 0xffffffu) == 0) continue;
      std::uint32_t keep = 255 - a;
      for (int c = 0; c < 3; ++c) {  // bytes blue, green, red = bits 0, 8, 16 of the ARGB word
        // Adding 127 rounds to nearest: colour 64 with alpha 128 over 200 gives 64 + 100 = 164.
        std::uint32_t v = ((s >> (8 * c)) & 0xffu) + (d[c] * keep + 127) / 255;
        d[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 255));
      }
    }
  }
}

void paint_cursor(std::uint8_t* frame, std::uint32_t width, std::uint32_t height, std::int32_t rel_x,
                  std::int32_t rel_y, const CursorImage& cursor) {
  paint_cursor(frame, std::size_t{width} * 4, width, height, rel_x, rel_y, cursor);
}

void CursorUnderlay::save(const std::uint8_t* image, std::size_t stride, const PixelBox& box) {
  // Cleared first, so a refused box leaves nothing to restore.
  box_.reset();
  if (!image || box.width <= 0 || box.height <= 0 || box.width > kCursorBox || box.height > kCursorBox) return;
  const auto row_bytes = static_cast<std::size_t>(box.width) * 4;
  for (std::int32_t r = 0; r < box.height; ++r)
    std::memcpy(pixels_.data() + static_cast<std::size_t>(r) * row_bytes,
                image + static_cast<std::size_t>(box.y + r) * stride + static_cast<std::size_t>(box.x) * 4, row_bytes);
  box_ = box;
}

void CursorUnderlay::restore(std::uint8_t* image, std::size_t stride) {
  if (!box_ || !image) return;
  const auto row_bytes = static_cast<std::size_t>(box_->width) * 4;
  for (std::int32_t r = 0; r < box_->height; ++r)
    std::memcpy(image + static_cast<std::size_t>(box_->y + r) * stride + static_cast<std::size_t>(box_->x) * 4,
                pixels_.data() + static_cast<std::size_t>(r) * row_bytes, row_bytes);
  // Dropped after use, so a second restore cannot overwrite newer pixels.
  box_.reset();
}

}  // namespace tavrino::capture
