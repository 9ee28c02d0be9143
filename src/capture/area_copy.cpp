/*
 * Clips a capture area to the screen and copies 4-byte pixels row by row between images whose
 * strides may differ. The clip supplies the matching start points in both images and the size to
 * copy.
 */
#include "capture/area_copy.hpp"

#include <algorithm>
#include <cstring>

namespace tavrino::capture {

std::optional<AreaClip> clip_area(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                  std::int32_t screen_width, std::int32_t screen_height) {
  // 64-bit sums keep x + width from overflowing. For x = -100 and width 1920 on a 1920-wide
  // screen, left is 0 and right 1820, so frame_x is 100 and whole is false.
  const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + width, screen_width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + height, screen_height);
  // Right and bottom are exclusive, so an area merely touching an edge yields nothing.
  if (right <= left || bottom <= top) return std::nullopt;
  AreaClip c;
  c.screen_x = static_cast<std::int32_t>(left);
  c.screen_y = static_cast<std::int32_t>(top);
  c.frame_x = static_cast<std::int32_t>(left - x);
  c.frame_y = static_cast<std::int32_t>(top - y);
  c.width = static_cast<std::int32_t>(right - left);
  c.height = static_cast<std::int32_t>(bottom - top);
  c.whole = c.frame_x == 0 && c.frame_y == 0 && std::uint32_t(c.width) == width && std::uint32_t(c.height) == height;
  return c;
}

void copy_pixels(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst, std::size_t dst_stride,
                 std::int32_t width, std::int32_t rows) {
  if (!src || !dst || width <= 0) return;
  const std::size_t bytes = static_cast<std::size_t>(width) * 4;
  for (std::int32_t r = 0; r < rows; ++r)
    std::memcpy(dst + static_cast<std::size_t>(r) * dst_stride, src + static_cast<std::size_t>(r) * src_stride, bytes);
}

}  // namespace tavrino::capture
