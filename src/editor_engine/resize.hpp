#pragma once
// Crop + resize of BGRA frames for the automatic zoom: a rectangle in fractional source pixels
// is scaled to the destination size with a bilinear (triangle) convolution filter, every byte
// of a pixel filtered on its own (no alpha pre-multiplication) and edges clamped.
//
// Backed by stb_image_resize, which takes the fractional source rectangle as it is (libswscale
// would only crop on whole pixels, so a slowly moving camera would step).
//
// A BgraResizer is used by one thread at a time; it keeps the filter's working memory between
// calls so that a render allocates it once. It never keeps the caller's buffers.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "editor_engine/zoom_rules.hpp"

namespace tavrino::editor {

struct ResizeError {
  enum class Stage { source, destination, operation };
  Stage stage = Stage::operation;
  std::string message;
  // The render's texts: "zoom src: ", "zoom dst: " or "zoom resize: " followed by the message.
  std::string text() const;
};

// A packed image: rows of width * 4 bytes back to back.
struct BgraImage {
  std::span<const std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;
};
struct BgraTarget {
  std::span<std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;
};

class BgraResizer {
 public:
  // Source errors: a side of 0, a side too large for the filter, or fewer than width * height * 4
  // bytes; the same for the destination; operation errors: a crop that is empty, not finite or
  // reaches outside the source, or the filter failing. The destination is untouched on error.
  std::expected<void, ResizeError> crop_resize(const BgraImage& src, const CropRect& crop, const BgraTarget& dst);

 private:
  std::vector<std::byte> scratch_;
};

}  // namespace tavrino::editor
