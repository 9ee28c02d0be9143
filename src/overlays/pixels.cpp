/*
 * Allocates a picture's bytes, four per pixel and all zero, taking negative sizes as 0; resizing
 * discards the old picture even at equal size.
 */
#include "overlays/pixels.hpp"

#include <algorithm>

namespace tavrino::overlays {

PixelBuffer::PixelBuffer(int width, int height) { resize(width, height); }

void PixelBuffer::clear() { std::fill(bytes_.begin(), bytes_.end(), std::uint8_t{0}); }

void PixelBuffer::resize(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  bytes_.assign(static_cast<std::size_t>(width_) * height_ * 4, 0);
}

}  // namespace tavrino::overlays
