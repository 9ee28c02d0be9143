#pragma once
// The pure rules of the screen-cast grabber (pipewire_grabber.cpp): stream pixels into frame
// order, where a stream lands in the frame, the cursor metadata into a CursorImage, and the
// cursor's place. No PipeWire here; the format values are PipeWire's (spa/param/video/raw.h),
// checked against its headers where they are used.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "capture/capture_types.hpp"
#include "capture/cursor_paint.hpp"

namespace tavrino::capture {

// The byte orders a stream may bring, as PipeWire names them: the bytes of one pixel in memory
// (BGRx is blue, green, red, unused, the frame's own order).
enum class PixelOrder : std::uint8_t { bgrx, bgra, rgbx, rgba, xrgb, argb, xbgr, abgr };

// PipeWire's video format values (enum spa_video_format) of those orders.
inline constexpr std::uint32_t k_spa_rgbx = 7, k_spa_bgrx = 8, k_spa_xrgb = 9, k_spa_xbgr = 10, k_spa_rgba = 11,
                               k_spa_bgra = 12, k_spa_argb = 13, k_spa_abgr = 14;

// Nothing for any other format.
std::optional<PixelOrder> order_of_spa_format(std::uint32_t spa_format);
bool has_alpha(PixelOrder order);

// `pixels` pixels from `src` (stream order) to `dst` (frame order: blue, green, red, then the
// fourth byte of the source pixel). The two may not overlap. Plain shifts over 32-bit words in
// blocks, so the compiler turns them into vector code; BGRx and BGRA are copies.
void convert_row(PixelOrder order, const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);
// `rows` rows of `width` pixels between two strided images.
void convert_rows(PixelOrder order, const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                  std::size_t dst_stride, std::int32_t width, std::int32_t rows);

// Where a stream's picture meets the frame: `width` x `height` pixels from (src_x, src_y) of the
// stream land at (dst_x, dst_y) of the frame. `whole`: they fill the whole frame.
struct StreamPlace {
  std::int32_t src_x = 0, src_y = 0;
  std::int32_t dst_x = 0, dst_y = 0;
  std::int32_t width = 0, height = 0;
  bool whole = false;
  bool operator==(const StreamPlace&) const = default;
};

// The stream at `stream` (its desktop top-left and its current size) against the frame's
// desktop rectangle `area`; nothing when they do not meet (as clip_area, with the stream as the
// screen).
std::optional<StreamPlace> place_stream(const ScreenRect& stream, const ScreenRect& area);

// How many whole rows of `width` pixels a buffer chunk holds: `size` bytes with rows `stride`
// bytes apart (0: packed), at most `height`. 0 when the stride is below a row.
std::int32_t readable_rows(std::uint32_t size, std::int32_t stride, std::int32_t width, std::int32_t height);

// A cursor bitmap as the stream's metadata carries it (struct spa_meta_bitmap): a format, the
// size, the stride, and the bytes after the pixels' start that the metadata holds.
struct CursorBitmap {
  std::uint32_t spa_format = 0;
  std::int32_t width = 0, height = 0;
  std::int32_t stride = 0;
  const std::uint8_t* pixels = nullptr;
  std::size_t bytes = 0;
};

// Whether colour values come multiplied by alpha already. Mutter 43 sends premultiplied RGBA:
// composited that way its bitmap gives exactly the cursor it draws into an embedded-cursor
// stream.
enum class CursorAlpha : std::uint8_t { premultiplied, straight };

// The bitmap as a CursorImage (premultiplied ARGB words) with the hot spot, written into `out`
// (its storage reused). False, leaving `out` alone, for an unknown format, an empty or negative
// size, a stride below a row, or fewer bytes than the rows need.
bool cursor_from_bitmap(const CursorBitmap& bitmap, std::int32_t hot_x, std::int32_t hot_y, CursorAlpha alpha,
                        CursorImage& out);

// The cursor's desktop position from its position in a stream placed at `stream`.
std::pair<std::int32_t, std::int32_t> cursor_on_desktop(std::int32_t stream_x, std::int32_t stream_y,
                                                        const ScreenRect& stream);
// The same position relative to the frame's top-left.
std::pair<std::int32_t, std::int32_t> cursor_in_frame(std::pair<std::int32_t, std::int32_t> desktop,
                                                      const ScreenRect& area);

}  // namespace tavrino::capture
