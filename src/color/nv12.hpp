#pragma once
// BGRA frames to NV12 (BT.601 studio range, integer arithmetic). These coefficients define the
// colours of every file the program writes. Pure functions: any thread, no allocation once the
// output has its size.
//
// Layout: W = width & ~1, H = height & ~1; Y plane of W x H bytes, then H/2 rows of W bytes of
// interleaved U, V (one pair per 2 x 2 block). An odd last column or row of the source is
// dropped.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrino::color {

// A BGRA image someone else owns: `height` rows of `width` pixels, rows `stride` bytes apart
// (at least width * 4), bytes blue, green, red, unused.
struct BgraView {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0, height = 0;
};

// Packed source (rows width * 4 bytes apart, even when the width is odd) into one vector: Y at
// stride W, UV right after it at stride W. Fills `out` (resized to W * H * 3 / 2). Returns false
// and leaves `out` untouched when `src_len` is shorter than width * height * 4.
bool bgra_to_nv12(const std::uint8_t* src, std::size_t src_len, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& out);

// Straight from a strided image (a captured frame where it lies) into caller-owned planes:
// Y rows `y_stride` bytes apart, UV rows `uv_stride` bytes apart; only the W bytes of each row
// are written. Returns false, writing nothing, when the source stride is below width * 4, a
// plane stride below W or a pointer null (an empty W x H picture is always fine).
bool bgra_to_nv12(const BgraView& src, std::uint8_t* y, std::size_t y_stride, std::uint8_t* uv,
                  std::size_t uv_stride);

// The plain one-pixel-at-a-time forms of the same formula; the fast paths must match them byte
// for byte.
bool bgra_to_nv12_scalar(const std::uint8_t* src, std::size_t src_len, std::uint32_t width, std::uint32_t height,
                         std::vector<std::uint8_t>& out);
bool bgra_to_nv12_scalar(const BgraView& src, std::uint8_t* y, std::size_t y_stride, std::uint8_t* uv,
                         std::size_t uv_stride);

}  // namespace tavrino::color
