#pragma once
// Crop + resize of BGRA frames for the automatic zoom: a rectangle in fractional source pixels
// is scaled to the destination size with a bilinear (triangle) convolution filter, every byte
// of a pixel filtered on its own (no alpha pre-multiplication) and edges clamped.
//
// An enlargement on both axes (the zoom's case: the crop is never larger than the frame) takes a
// fixed-point two-tap path of our own: the same sample positions as the convolution (destination
// centre dx + 0.5 maps to left + (dx + 0.5) * crop_w / dst_w in the source, taps clamped to the
// frame), weights with 8 bits horizontally and 15 vertically, so a byte differs from the float
// filter by rounding only (at most 1). Anything else (the GIF's reduction) goes to
// stb_image_resize. Both take the fractional source rectangle as it is (libswscale would only
// crop on whole pixels, so a slowly moving camera would step).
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

  // The same operation always through stb_image_resize, the reference of the two-tap path.
  std::expected<void, ResizeError> crop_resize_convolution(const BgraImage& src, const CropRect& crop,
                                                           const BgraTarget& dst);

 private:
  std::expected<void, ResizeError> check(const BgraImage& src, const CropRect& crop, const BgraTarget& dst) const;
  void enlarge(const BgraImage& src, const CropRect& crop, const BgraTarget& dst);

  std::vector<std::byte> scratch_;
  // The two-tap path: per destination column both taps (pixels from the first column used) and
  // the second's weight; one source row widened to 16 bits a byte; two horizontally filtered
  // source rows (bytes x 256, four to a word) and which rows they hold.
  std::vector<std::uint32_t> tap0_, tap1_;
  std::vector<std::uint16_t> weight_;
  std::vector<std::uint16_t> wide_;
  std::vector<std::uint16_t> rows_[2];
  std::int64_t row_of_[2] = {-1, -1};
};

}  // namespace tavrino::editor
