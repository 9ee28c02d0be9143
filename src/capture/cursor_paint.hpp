#pragma once
// Painting the mouse cursor into a frame: the same 32 x 32 box for every engine.
#include <cstdint>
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

// Whether a cursor at (rel_x, rel_y) relative to the frame's top-left is close enough to be
// drawn at all: no further than 32 pixels outside the frame on any side.
bool cursor_in_reach(std::int32_t rel_x, std::int32_t rel_y, std::uint32_t width, std::uint32_t height);

// Blends the cursor ("over", premultiplied) into the frame (width * height * 4 bytes, blue,
// green, red, unused) within the 32 x 32 box whose top-left frame pixel is
// (rel_x - hot_x, rel_y - hot_y); image pixels past 32 are cut. Does nothing out of reach.
void paint_cursor(std::uint8_t* frame, std::uint32_t width, std::uint32_t height, std::int32_t rel_x,
                  std::int32_t rel_y, const CursorImage& cursor);

}  // namespace tavrino::capture
