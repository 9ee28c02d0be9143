#include "capture/cast_rules.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "capture/area_copy.hpp"

namespace tavrino::capture {

namespace {

// The word forms below read a pixel's four bytes as one little-endian word (byte 0 lowest).
static_assert(std::endian::native == std::endian::little, "pixel words assume a little-endian machine");

// Memory R, G, B, x: swap bytes 0 and 2.
inline std::uint32_t from_rgbx(std::uint32_t w) {
  return (w & 0xff00ff00u) | ((w >> 16) & 0xffu) | ((w & 0xffu) << 16);
}
// Memory x, B, G, R: one byte down, the first byte to the top.
inline std::uint32_t from_xbgr(std::uint32_t w) { return (w >> 8) | (w << 24); }


// Fixed-size blocks: the inner loop has a known count, so -O2 (whose cheap vector cost model
// refuses loops that need a scalar remainder) turns it into vector code.
// x, R, G, B (all four bytes reversed) is the rotation followed by the red-blue swap, as two
// steps over the block: written as one expression the compiler makes it a byte-swap
// instruction, which has no vector form before SSSE3 and goes one pixel at a time.
template <std::uint32_t (*F)(std::uint32_t), std::uint32_t (*G)(std::uint32_t) = nullptr>
void map_words(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
  constexpr std::size_t k_block = 16;
  std::size_t i = 0;
  for (; i + k_block <= pixels; i += k_block) {
    std::uint32_t w[k_block];
    std::memcpy(w, src + i * 4, sizeof w);
    for (std::size_t j = 0; j < k_block; ++j) w[j] = F(w[j]);
    if constexpr (G != nullptr)
      for (std::size_t j = 0; j < k_block; ++j) w[j] = G(w[j]);
    std::memcpy(dst + i * 4, w, sizeof w);
  }
  for (; i < pixels; ++i) {
    std::uint32_t w;
    std::memcpy(&w, src + i * 4, 4);
    w = F(w);
    if constexpr (G != nullptr) w = G(w);
    std::memcpy(dst + i * 4, &w, 4);
  }
}

inline std::uint32_t premultiply(std::uint32_t c, std::uint32_t a) { return (c * a + 127) / 255; }

}  // namespace

std::optional<PixelOrder> order_of_spa_format(std::uint32_t spa_format) {
  switch (spa_format) {
    case k_spa_bgrx: return PixelOrder::bgrx;
    case k_spa_bgra: return PixelOrder::bgra;
    case k_spa_rgbx: return PixelOrder::rgbx;
    case k_spa_rgba: return PixelOrder::rgba;
    case k_spa_xrgb: return PixelOrder::xrgb;
    case k_spa_argb: return PixelOrder::argb;
    case k_spa_xbgr: return PixelOrder::xbgr;
    case k_spa_abgr: return PixelOrder::abgr;
    default: return std::nullopt;
  }
}

bool has_alpha(PixelOrder order) {
  return order == PixelOrder::bgra || order == PixelOrder::rgba || order == PixelOrder::argb ||
         order == PixelOrder::abgr;
}

void convert_row(PixelOrder order, const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
  switch (order) {
    case PixelOrder::bgrx:
    case PixelOrder::bgra:
      std::memcpy(dst, src, pixels * 4);
      break;
    case PixelOrder::rgbx:
    case PixelOrder::rgba:
      map_words<from_rgbx>(src, dst, pixels);
      break;
    case PixelOrder::xrgb:
    case PixelOrder::argb:
      map_words<from_xbgr, from_rgbx>(src, dst, pixels);
      break;
    case PixelOrder::xbgr:
    case PixelOrder::abgr:
      map_words<from_xbgr>(src, dst, pixels);
      break;
  }
}

void convert_rows(PixelOrder order, const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                  std::size_t dst_stride, std::int32_t width, std::int32_t rows) {
  if (!src || !dst || width <= 0) return;
  const auto n = static_cast<std::size_t>(width);
  if (order == PixelOrder::bgrx || order == PixelOrder::bgra) {
    copy_pixels(src, src_stride, dst, dst_stride, width, rows);
    return;
  }
  for (std::int32_t r = 0; r < rows; ++r)
    convert_row(order, src + static_cast<std::size_t>(r) * src_stride, dst + static_cast<std::size_t>(r) * dst_stride,
                n);
}

std::optional<StreamPlace> place_stream(const ScreenRect& stream, const ScreenRect& area) {
  if (stream.width <= 0 || stream.height <= 0 || area.width <= 0 || area.height <= 0) return std::nullopt;
  // The area in the stream's own pixels, clipped to the stream as clip_area clips to a screen.
  const std::int64_t rel_x = std::int64_t{area.x} - stream.x, rel_y = std::int64_t{area.y} - stream.y;
  if (rel_x < INT32_MIN || rel_x > INT32_MAX || rel_y < INT32_MIN || rel_y > INT32_MAX) return std::nullopt;
  const auto clip = clip_area(static_cast<std::int32_t>(rel_x), static_cast<std::int32_t>(rel_y),
                              static_cast<std::uint32_t>(area.width), static_cast<std::uint32_t>(area.height),
                              stream.width, stream.height);
  if (!clip) return std::nullopt;
  return StreamPlace{clip->screen_x, clip->screen_y, clip->frame_x, clip->frame_y,
                     clip->width,    clip->height,   clip->whole};
}

std::int32_t readable_rows(std::uint32_t size, std::int32_t stride, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const std::int64_t row = std::int64_t{width} * 4;
  const std::int64_t step = stride == 0 ? row : stride;
  if (step < row) return 0;
  if (size < row) return 0;
  // The last row needs only its own pixels, not a whole stride.
  const std::int64_t rows = (std::int64_t{size} - row) / step + 1;
  return static_cast<std::int32_t>(std::min<std::int64_t>(rows, height));
}

bool cursor_from_bitmap(const CursorBitmap& bitmap, std::int32_t hot_x, std::int32_t hot_y, CursorAlpha alpha,
                        CursorImage& out) {
  const auto order = order_of_spa_format(bitmap.spa_format);
  if (!order || !bitmap.pixels || bitmap.width <= 0 || bitmap.height <= 0) return false;
  const std::int64_t row = std::int64_t{bitmap.width} * 4;
  if (bitmap.stride < row) return false;
  if (std::int64_t{bitmap.stride} * (bitmap.height - 1) + row > static_cast<std::int64_t>(bitmap.bytes)) return false;
  const bool with_alpha = has_alpha(*order);
  const auto w = static_cast<std::size_t>(bitmap.width), h = static_cast<std::size_t>(bitmap.height);
  out.width = bitmap.width;
  out.height = bitmap.height;
  out.hot_x = hot_x;
  out.hot_y = hot_y;
  out.argb.resize(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    std::uint32_t* d = out.argb.data() + y * w;
    convert_row(*order, bitmap.pixels + y * static_cast<std::size_t>(bitmap.stride),
                reinterpret_cast<std::uint8_t*>(d), w);
    for (std::size_t x = 0; x < w; ++x) {
      // Frame order bytes are blue, green, red, then the source's fourth byte: the ARGB word.
      std::uint32_t v = d[x];
      if (!with_alpha) {
        d[x] = v | 0xff000000u;
        continue;
      }
      if (alpha == CursorAlpha::straight) {
        const std::uint32_t a = v >> 24;
        v = a << 24 | premultiply((v >> 16) & 0xffu, a) << 16 | premultiply((v >> 8) & 0xffu, a) << 8 |
            premultiply(v & 0xffu, a);
      }
      d[x] = v;
    }
  }
  return true;
}

std::pair<std::int32_t, std::int32_t> cursor_on_desktop(std::int32_t stream_x, std::int32_t stream_y,
                                                        const ScreenRect& stream) {
  return {stream.x + stream_x, stream.y + stream_y};
}

std::pair<std::int32_t, std::int32_t> cursor_in_frame(std::pair<std::int32_t, std::int32_t> desktop,
                                                      const ScreenRect& area) {
  return {desktop.first - area.x, desktop.second - area.y};
}

}  // namespace tavrino::capture
