#include "editor_engine/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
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

std::expected<void, ResizeError> BgraResizer::check(const BgraImage& src, const CropRect& crop,
                                                    const BgraTarget& dst) const {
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
  return {};
}

std::expected<void, ResizeError> BgraResizer::crop_resize(const BgraImage& src, const CropRect& crop,
                                                          const BgraTarget& dst) {
  if (auto ok = check(src, crop, dst); !ok) return ok;
  // The triangle filter is two taps wide wherever it does not shrink.
  if (crop.width > dst.width || crop.height > dst.height) return crop_resize_convolution(src, crop, dst);
  enlarge(src, crop, dst);
  return {};
}

std::expected<void, ResizeError> BgraResizer::crop_resize_convolution(const BgraImage& src, const CropRect& crop,
                                                                      const BgraTarget& dst) {
  if (auto ok = check(src, crop, dst); !ok) return ok;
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

namespace {

constexpr int k_h_bits = 8;   // horizontal weights: a byte times 256 still fits 16 bits
constexpr int k_v_bits = 15;  // vertical weights, applied to rows kept as bytes x 256

// The two source samples around destination sample d of an axis, clamped to 0..size - 1, and the
// second one's weight out of 1 << bits.
struct Taps {
  std::int64_t first, second;
  std::uint32_t weight;
};
Taps taps_at(double origin, double step, std::uint32_t d, std::uint32_t size, int bits) {
  const double s = origin + (d + 0.5) * step - 0.5;
  const double whole = std::floor(s);
  auto first = static_cast<std::int64_t>(whole);
  auto weight = static_cast<std::uint32_t>(std::lround((s - whole) * (1 << bits)));
  if (weight == 1u << bits) {
    ++first;
    weight = 0;
  }
  const std::int64_t last = std::int64_t{size} - 1;
  return {std::clamp<std::int64_t>(first, 0, last), std::clamp<std::int64_t>(first + 1, 0, last), weight};
}

// One source row filtered across into bytes x 256. The row's pixels are first widened to four
// 16-bit lanes of a 64-bit word; one multiplication then weighs all four channels of a tap at
// once (a lane never carries: 255 x 256 < 65536, and the two weights add up to 256).
void filter_row(const std::uint8_t* row, std::size_t count, std::uint16_t* wide, const std::uint32_t* tap0,
                const std::uint32_t* tap1, const std::uint16_t* weight, std::uint32_t width, std::uint16_t* out) {
  for (std::size_t i = 0; i < count * 4; ++i) wide[i] = row[i];
  auto pixel = [&](std::uint32_t at) {
    std::uint64_t v;
    std::memcpy(&v, wide + std::size_t{at} * 4, sizeof v);
    return v;
  };
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint64_t w1 = weight[x], w0 = (1u << k_h_bits) - w1;
    const std::uint64_t v = pixel(tap0[x]) * w0 + pixel(tap1[x]) * w1;
    std::memcpy(out + std::size_t{x} * 4, &v, sizeof v);
  }
}

// Two filtered rows mixed down into destination bytes, in 16-bit arithmetic throughout: each
// product keeps its high half (bytes x 128), the rounding adds half of the last step. Kept out of
// line: inlined, the vectoriser loses the high-half multiplication.
[[gnu::noinline]] void blend_rows(const std::uint16_t* __restrict r0, const std::uint16_t* __restrict r1, std::uint16_t w1,
                                  std::size_t n, std::uint8_t* __restrict out) {
  const auto w0 = static_cast<std::uint16_t>((1u << k_v_bits) - w1);
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = static_cast<std::uint16_t>((std::uint32_t{r0[i]} * w0) >> 16);
    const auto b = static_cast<std::uint16_t>((std::uint32_t{r1[i]} * w1) >> 16);
    out[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(a + b + (1u << (k_v_bits - 9))) >> (k_v_bits - 8));
  }
}

}  // namespace

void BgraResizer::enlarge(const BgraImage& src, const CropRect& crop, const BgraTarget& dst) {
  const std::uint32_t dw = dst.width, dh = dst.height;
  tap0_.resize(dw);
  tap1_.resize(dw);
  weight_.resize(dw);
  const double step_x = crop.width / dw, step_y = crop.height / dh;
  const std::int64_t first_column = taps_at(crop.left, step_x, 0, src.width, k_h_bits).first;
  for (std::uint32_t x = 0; x < dw; ++x) {
    const Taps t = taps_at(crop.left, step_x, x, src.width, k_h_bits);
    tap0_[x] = static_cast<std::uint32_t>(t.first - first_column);
    tap1_[x] = static_cast<std::uint32_t>(t.second - first_column);
    weight_[x] = static_cast<std::uint16_t>(t.weight);
  }
  // The columns the taps reach, widened per row.
  const std::size_t columns = tap1_[dw - 1] + std::size_t{1};
  wide_.resize(columns * 4);
  for (auto& r : rows_) r.resize(std::size_t{dw} * 4);
  row_of_[0] = row_of_[1] = -1;

  const std::size_t src_row_bytes = std::size_t{src.width} * 4;
  const std::uint8_t* origin = src.bytes.data() + static_cast<std::size_t>(first_column) * 4;
  // Consecutive destination rows share their source rows: keep the last two filtered.
  auto filtered = [&](std::int64_t row, std::int64_t keep) -> const std::uint16_t* {
    for (int s = 0; s < 2; ++s)
      if (row_of_[s] == row) return rows_[s].data();
    const int s = row_of_[0] == keep ? 1 : 0;
    filter_row(origin + static_cast<std::size_t>(row) * src_row_bytes, columns, wide_.data(), tap0_.data(), tap1_.data(),
               weight_.data(), dw, rows_[s].data());
    row_of_[s] = row;
    return rows_[s].data();
  };
  const std::size_t row_bytes = std::size_t{dw} * 4;
  for (std::uint32_t y = 0; y < dh; ++y) {
    const Taps t = taps_at(crop.top, step_y, y, src.height, k_v_bits);
    const std::uint16_t* r0 = filtered(t.first, t.second);
    const std::uint16_t* r1 = filtered(t.second, t.first);
    blend_rows(r0, r1, static_cast<std::uint16_t>(t.weight), row_bytes, dst.bytes.data() + y * row_bytes);
  }
}

}  // namespace tavrino::editor
