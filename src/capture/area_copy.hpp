#pragma once
// Where a capture area meets the screen (the root window, every monitor included), and copying
// the part that does into the frame. Both area engines read exactly that part; frame pixels
// past the screen's edge keep what they held.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tavrino::capture {

struct AreaClip {
  std::int32_t screen_x = 0, screen_y = 0;  // top-left of the visible part on the screen
  std::int32_t frame_x = 0, frame_y = 0;    // the same pixel in the frame
  std::int32_t width = 0, height = 0;
  bool whole = false;  // the area lies entirely on the screen
  bool operator==(const AreaClip&) const = default;
};

// The part of the area (x, y, width, height) on a screen_width x screen_height screen, or
// nothing when no pixel of it is on the screen. The visible part keeps its place in the frame.
std::optional<AreaClip> clip_area(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                  std::int32_t screen_width, std::int32_t screen_height);

// Copies `rows` rows of `width` 4-byte pixels between two strided images.
void copy_pixels(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst, std::size_t dst_stride,
                 std::int32_t width, std::int32_t rows);

}  // namespace tavrino::capture
