#pragma once
// The pictures every overlay is drawn into: top-down rows of premultiplied blue, green, red,
// alpha bytes (cairo's ARGB32 on a little-endian machine, and what an ARGB X visual shows).
// Pure data; any thread.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace tavrino::overlays {

// A straight (not premultiplied) colour: alpha and red, green, blue in 0..255.
struct Colour {
  std::uint8_t a = 255, r = 0, g = 0, b = 0;
  bool operator==(const Colour&) const = default;
};

// Pixels within a picture: columns x .. x + width - 1, rows y .. y + height - 1.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Fully transparent; negative sizes count as 0.
  PixelBuffer(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  // The four bytes (B, G, R, A) of a pixel; the caller keeps x and y inside the picture.
  std::uint8_t* at(int x, int y) { return &bytes_[(static_cast<std::size_t>(y) * width_ + x) * 4]; }
  const std::uint8_t* at(int x, int y) const { return &bytes_[(static_cast<std::size_t>(y) * width_ + x) * 4]; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  std::span<std::uint8_t> bytes() { return bytes_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  int stride() const { return width_ * 4; }
  void clear();                      // every byte 0
  void resize(int width, int height);  // and clear

 private:
  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// Draws `text` as one line of bold UI type `px_height` pixels high, centred in both directions
// in `box`, in `colour` (its alpha ignored: opaque text), then applies the alpha fix (hud_paint)
// to `box`. The desktop's implementation uses pango and cairo (pango_hud_text.cpp); pictures
// take it as a parameter so that their shapes can be tested without fonts.
using TextPainter = std::function<void(PixelBuffer&, Rect box, std::string_view text, int px_height, Colour colour)>;

}  // namespace tavrino::overlays
