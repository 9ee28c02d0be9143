#include "editor_engine/resize.hpp"

#include <cmath>
#include <limits>

namespace {

// stb asks for its working memory once per call; the resizer hands it the same block each time.
void* scratch_block(void* context, std::size_t size) {
  auto& scratch = *static_cast<std::vector<std::byte>*>(context);
  if (scratch.size() < size) scratch.resize(size);
  return scratch.data();
}

}  // namespace

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#define STBIR_MALLOC(size, context) scratch_block((context), (size))
#define STBIR_FREE(ptr, context) ((void)(ptr), (void)(context))
#include <stb/stb_image_resize.h>

namespace tavrino::editor {

std::string ResizeError::text() const {
  switch (stage) {
    case Stage::source: return "zoom src: " + message;
    case Stage::destination: return "zoom dst: " + message;
    case Stage::operation: break;
  }
  return "zoom resize: " + message;
}

namespace {

// The filter indexes rows and strides with int.
constexpr std::uint64_t k_max_side = std::numeric_limits<int>::max() / 4;

std::expected<void, std::string> check_image(std::size_t len, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0)
    return std::unexpected("empty image (" + std::to_string(width) + " x " + std::to_string(height) + ")");
  if (width > k_max_side || height > k_max_side)
    return std::unexpected("image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
  const std::uint64_t need = std::uint64_t{width} * height * 4;
  if (len < need)
    return std::unexpected("buffer of " + std::to_string(len) + " bytes is smaller than " + std::to_string(width) +
                           " x " + std::to_string(height) + " x 4");
  return {};
}

}  // namespace

std::expected<void, ResizeError> BgraResizer::crop_resize(const BgraImage& src, const CropRect& crop,
                                                          const BgraTarget& dst) {
  if (auto ok = check_image(src.bytes.size(), src.width, src.height); !ok)
    return std::unexpected(ResizeError{ResizeError::Stage::source, ok.error()});
  if (auto ok = check_image(dst.bytes.size(), dst.width, dst.height); !ok)
    return std::unexpected(ResizeError{ResizeError::Stage::destination, ok.error()});

  const bool finite = std::isfinite(crop.left) && std::isfinite(crop.top) && std::isfinite(crop.width) &&
                      std::isfinite(crop.height);
  if (!finite || crop.width <= 0 || crop.height <= 0 || crop.left < 0 || crop.top < 0 ||
      crop.left + crop.width > src.width || crop.top + crop.height > src.height)
    return std::unexpected(ResizeError{ResizeError::Stage::operation,
                                       "crop " + std::to_string(crop.width) + " x " + std::to_string(crop.height) +
                                           " at " + std::to_string(crop.left) + ", " + std::to_string(crop.top) +
                                           " is not inside the " + std::to_string(src.width) + " x " +
                                           std::to_string(src.height) + " source"});

  const double w = src.width, h = src.height;
  const int sw = static_cast<int>(src.width), sh = static_cast<int>(src.height);
  const int dw = static_cast<int>(dst.width), dh = static_cast<int>(dst.height);
  const int ok = stbir_resize_region(
      src.bytes.data(), sw, sh, sw * 4, dst.bytes.data(), dw, dh, dw * 4, STBIR_TYPE_UINT8, 4, STBIR_ALPHA_CHANNEL_NONE,
      0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR,
      &scratch_, static_cast<float>(crop.left / w), static_cast<float>(crop.top / h),
      static_cast<float>((crop.left + crop.width) / w), static_cast<float>((crop.top + crop.height) / h));
  if (!ok) return std::unexpected(ResizeError{ResizeError::Stage::operation, "the filter could not run"});
  return {};
}

}  // namespace tavrino::editor
