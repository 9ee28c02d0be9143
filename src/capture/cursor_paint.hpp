#pragma once
// Painting the mouse cursor into a frame: the same 32 x 32 box for every engine, and the pixels
// it covered kept aside so that an image reused for the next frame can be cleaned first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrino::capture {

// A cursor image: premultiplied ARGB (alpha in the top byte), rows top-down, hot spot in image
// pixels.
struct CursorImage {
  std::int32_t width = 0, height = 0;
  std::int32_t hot_x = 0, hot_y = 0;
  std::vector<std::uint32_t> argb;
};

inline constexpr std::int32_t kCursorBox = 32;

// A rectangle of frame pixels.
struct PixelBox {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelBox&) const = default;
};

// Whether a cursor at (rel_x, rel_y) relative to the frame's top-left is close enough to be
// drawn at all: no further than 32 pixels outside the frame on any side.
bool cursor_in_reach(std::int32_t rel_x, std::int32_t rel_y, std::uint32_t width, std::uint32_t height);

// The frame pixels painting the cursor at (rel_x, rel_y) may change: its box (the image cut at
// 32 x 32, top-left at (rel_x - hot_x, rel_y - hot_y)) clipped to the frame; nothing when out of
// reach, off the frame or without a usable image.
std::optional<PixelBox> cursor_box(std::int32_t rel_x, std::int32_t rel_y, std::uint32_t width, std::uint32_t height,
                                   const CursorImage& cursor);

// Blends the cursor ("over", premultiplied) into the frame (rows `stride` bytes apart, bytes
// blue, green, red, unused) within cursor_box(). Does nothing out of reach.
void paint_cursor(std::uint8_t* frame, std::size_t stride, std::uint32_t width, std::uint32_t height,
                  std::int32_t rel_x, std::int32_t rel_y, const CursorImage& cursor);
// The same for a packed frame (stride width * 4).
void paint_cursor(std::uint8_t* frame, std::uint32_t width, std::uint32_t height, std::int32_t rel_x,
                  std::int32_t rel_y, const CursorImage& cursor);

// The pixels under one painted cursor box. A grabber that keeps its image between frames saves
// them before painting and restores them before the image is used again, so a cursor that moves
// over an unchanged screen leaves no trail.
class CursorUnderlay {
 public:
  // Keeps the pixels of `box` (at most 32 x 32, inside the image).
  void save(const std::uint8_t* image, std::size_t stride, const PixelBox& box);
  // Puts the kept pixels back, once; does nothing when none are kept.
  void restore(std::uint8_t* image, std::size_t stride);
  bool empty() const { return !box_; }

 private:
  std::optional<PixelBox> box_;
  std::array<std::uint8_t, kCursorBox * kCursorBox * 4> pixels_{};
};

}  // namespace tavrino::capture
