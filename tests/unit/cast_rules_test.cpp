// The screen-cast grabber's pure rules: every stream pixel order into frame order, where a
// stream lands in the frame, how many rows a chunk holds, the cursor bitmap and its place.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/cast_rules.hpp"

namespace tavrino::capture {
namespace {

struct OrderCase {
  const char* name;
  std::uint32_t spa_format;
  PixelOrder order;
  std::array<int, 4> where;  // the memory position of blue, green, red and the fourth byte
};

class PixelOrders : public ::testing::TestWithParam<OrderCase> {};

// A row long enough for whole blocks and a remainder, every pixel different, converted from a
// bytewise reference; the odd start and stride keep the words unaligned.
TEST_P(PixelOrders, ConvertEveryPixelToBlueGreenRedUnused) {
  const OrderCase& c = GetParam();
  ASSERT_EQ(order_of_spa_format(c.spa_format), c.order);
  constexpr std::int32_t kWidth = 37, kRows = 3;
  constexpr std::size_t kSrcStride = kWidth * 4 + 12, kDstStride = kWidth * 4 + 4;
  std::vector<std::uint8_t> src(1 + kSrcStride * kRows), dst(1 + kDstStride * kRows, 0xCD), want = dst;
  for (std::int32_t y = 0; y < kRows; ++y)
    for (std::int32_t x = 0; x < kWidth; ++x) {
      const std::uint8_t b = static_cast<std::uint8_t>(x * 7 + y), g = static_cast<std::uint8_t>(0x40 + x),
                         r = static_cast<std::uint8_t>(0x80 + x * 3 + y), u = static_cast<std::uint8_t>(0xF0 ^ x);
      std::uint8_t* s = &src[1 + y * kSrcStride + x * 4];
      s[c.where[0]] = b;
      s[c.where[1]] = g;
      s[c.where[2]] = r;
      s[c.where[3]] = u;
      std::uint8_t* w = &want[1 + y * kDstStride + x * 4];
      w[0] = b, w[1] = g, w[2] = r, w[3] = u;
    }
  convert_rows(c.order, src.data() + 1, kSrcStride, dst.data() + 1, kDstStride, kWidth, kRows);
  for (std::int32_t y = 0; y < kRows; ++y)
    for (std::int32_t x = 0; x < kWidth; ++x)
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ(dst[1 + y * kDstStride + x * 4 + k], want[1 + y * kDstStride + x * 4 + k])
            << "pixel " << x << "," << y << " byte " << k;
  // Nothing past the rows' pixels is written.
  EXPECT_EQ(dst[1 + kWidth * 4], 0xCD);
  EXPECT_EQ(dst[0], 0xCD);
}

INSTANTIATE_TEST_SUITE_P(
    Cast, PixelOrders,
    ::testing::Values(OrderCase{"BGRx", k_spa_bgrx, PixelOrder::bgrx, {0, 1, 2, 3}},
                      OrderCase{"BGRA", k_spa_bgra, PixelOrder::bgra, {0, 1, 2, 3}},
                      OrderCase{"RGBx", k_spa_rgbx, PixelOrder::rgbx, {2, 1, 0, 3}},
                      OrderCase{"RGBA", k_spa_rgba, PixelOrder::rgba, {2, 1, 0, 3}},
                      OrderCase{"xRGB", k_spa_xrgb, PixelOrder::xrgb, {3, 2, 1, 0}},
                      OrderCase{"ARGB", k_spa_argb, PixelOrder::argb, {3, 2, 1, 0}},
                      OrderCase{"xBGR", k_spa_xbgr, PixelOrder::xbgr, {1, 2, 3, 0}},
                      OrderCase{"ABGR", k_spa_abgr, PixelOrder::abgr, {1, 2, 3, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelOrders, OtherFormatsAreRefused) {
  for (std::uint32_t f : {0u, 2u, 6u, 15u, 16u, 0xFFFFFFFFu}) EXPECT_FALSE(order_of_spa_format(f)) << f;
}

struct PlaceCase {
  const char* name;
  ScreenRect stream, area;
  std::optional<StreamPlace> place;
};

class StreamPlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(StreamPlaces, OverlapOfStreamAndFrame) {
  const PlaceCase& c = GetParam();
  EXPECT_EQ(place_stream(c.stream, c.area), c.place);
}

INSTANTIATE_TEST_SUITE_P(
    Cast, StreamPlaces,
    ::testing::Values(
        PlaceCase{"MonitorWhole", {0, 0, 640, 480}, {0, 0, 640, 480}, StreamPlace{0, 0, 0, 0, 640, 480, true}},
        PlaceCase{"SecondMonitorWhole", {640, 0, 800, 600}, {640, 0, 800, 600}, StreamPlace{0, 0, 0, 0, 800, 600, true}},
        PlaceCase{"RegionOfMonitor", {640, 0, 800, 600}, {700, 100, 200, 150}, StreamPlace{60, 100, 0, 0, 200, 150, true}},
        // All displays: each stream fills its own part of the frame.
        PlaceCase{"LeftOfTwo", {0, 0, 640, 480}, {0, 0, 1440, 600}, StreamPlace{0, 0, 0, 0, 640, 480, false}},
        PlaceCase{"RightOfTwo", {640, 0, 800, 600}, {0, 0, 1440, 600}, StreamPlace{0, 0, 640, 0, 800, 600, false}},
        // A region across the seam takes a part of each.
        PlaceCase{"AcrossSeamLeft", {0, 0, 640, 480}, {600, 400, 100, 100}, StreamPlace{600, 400, 0, 0, 40, 80, false}},
        PlaceCase{"AcrossSeamRight", {640, 0, 800, 600}, {600, 400, 100, 100}, StreamPlace{0, 400, 40, 0, 60, 100, false}},
        // A stream that shrank is cut; one that grew is cut at the frame.
        PlaceCase{"StreamShrank", {0, 0, 320, 240}, {0, 0, 640, 480}, StreamPlace{0, 0, 0, 0, 320, 240, false}},
        PlaceCase{"StreamGrew", {0, 0, 1024, 768}, {0, 0, 640, 480}, StreamPlace{0, 0, 0, 0, 640, 480, true}},
        PlaceCase{"NegativeDesktop", {-800, -100, 800, 600}, {-900, 0, 400, 400}, StreamPlace{0, 100, 100, 0, 300, 400, false}},
        PlaceCase{"NotMeeting", {0, 0, 640, 480}, {640, 0, 100, 100}, std::nullopt},
        PlaceCase{"TouchingOnly", {0, 0, 640, 480}, {0, 480, 640, 100}, std::nullopt},
        PlaceCase{"EmptyStream", {0, 0, 0, 0}, {0, 0, 640, 480}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct RowsCase {
  std::uint32_t size;
  std::int32_t stride, width, height, rows;
};

TEST(ChunkRows, WholeRowsTheChunkHolds) {
  const RowsCase cases[] = {
      {640 * 4 * 480, 640 * 4, 640, 480, 480},  // packed, complete
      {640 * 4 * 480, 0, 640, 480, 480},        // no stride given: packed
      {2560 * 479 + 640 * 4, 2560, 640, 480, 480},  // the last row without its padding
      {2816 * 480, 2816, 640, 480, 480},        // padded rows
      {2560 * 100, 2560, 640, 480, 100},        // short chunk: the rows it has
      {2560 * 480 * 2, 2560, 640, 480, 480},    // more than a picture: still the picture's rows
      {2000, 2560, 640, 480, 0},                // not even one row
      {2560 * 480, 2000, 640, 480, 0},          // stride below a row
      {0, 2560, 640, 480, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(readable_rows(c.size, c.stride, c.width, c.height), c.rows) << c.size << " " << c.stride;
}

struct BitmapCase {
  const char* name;
  std::uint32_t spa_format;
  CursorAlpha alpha;
  std::array<std::uint8_t, 4> pixel;  // the bitmap's first pixel, in memory
  std::uint32_t argb;                 // what the CursorImage holds for it
};

class CursorBitmaps : public ::testing::TestWithParam<BitmapCase> {};

// A 3 x 2 bitmap with padded rows: the first pixel as the case says, every other pixel
// transparent; the size, hot spot and every word of the image.
TEST_P(CursorBitmaps, BecomePremultipliedArgb) {
  const BitmapCase& c = GetParam();
  constexpr std::int32_t kStride = 16;
  std::vector<std::uint8_t> bytes(kStride * 2, 0);
  std::copy(c.pixel.begin(), c.pixel.end(), bytes.begin());
  const bool opaque_format = c.spa_format == k_spa_bgrx || c.spa_format == k_spa_rgbx;
  CursorImage out;
  ASSERT_TRUE(cursor_from_bitmap({c.spa_format, 3, 2, kStride, bytes.data(), bytes.size()}, 1, 2, c.alpha, out));
  EXPECT_EQ(out.width, 3);
  EXPECT_EQ(out.height, 2);
  EXPECT_EQ(out.hot_x, 1);
  EXPECT_EQ(out.hot_y, 2);
  ASSERT_EQ(out.argb.size(), 6u);
  EXPECT_EQ(out.argb[0], c.argb) << std::hex << out.argb[0];
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(out.argb[i], opaque_format ? 0xFF000000u : 0u) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cast, CursorBitmaps,
    ::testing::Values(
        // Mutter 43: RGBA, premultiplied (a white edge pixel of Adwaita's arrow).
        BitmapCase{"MutterRgbaPremultiplied", k_spa_rgba, CursorAlpha::premultiplied, {0x55, 0x55, 0x55, 0x98}, 0x98555555u},
        BitmapCase{"RgbaStraight", k_spa_rgba, CursorAlpha::straight, {0xFF, 0x80, 0x00, 0x80}, 0x80804000u},
        BitmapCase{"ArgbPremultiplied", k_spa_argb, CursorAlpha::premultiplied, {0x80, 0x40, 0x20, 0x10}, 0x80402010u},
        BitmapCase{"BgraPremultiplied", k_spa_bgra, CursorAlpha::premultiplied, {0x10, 0x20, 0x30, 0xFF}, 0xFF302010u},
        BitmapCase{"AbgrStraightOpaque", k_spa_abgr, CursorAlpha::straight, {0xFF, 0x01, 0x02, 0x03}, 0xFF030201u},
        BitmapCase{"BgrxIsOpaque", k_spa_bgrx, CursorAlpha::straight, {0x10, 0x20, 0x30, 0x00}, 0xFF302010u},
        BitmapCase{"RgbxIsOpaque", k_spa_rgbx, CursorAlpha::premultiplied, {0x10, 0x20, 0x30, 0x77}, 0xFF102030u}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CursorBitmaps, UnusableBitmapsLeaveTheImageAlone) {
  std::vector<std::uint8_t> bytes(512, 0xFF);
  struct Bad {
    const char* what;
    CursorBitmap bitmap;
  };
  const Bad cases[] = {
      {"unknown format", {0, 4, 4, 16, bytes.data(), bytes.size()}},
      {"empty", {k_spa_rgba, 0, 0, 0, bytes.data(), bytes.size()}},
      {"negative", {k_spa_rgba, -4, 4, 16, bytes.data(), bytes.size()}},
      {"stride below a row", {k_spa_rgba, 4, 4, 12, bytes.data(), bytes.size()}},
      {"fewer bytes than rows", {k_spa_rgba, 8, 8, 32, bytes.data(), 32 * 7 + 31}},
      {"no pixels", {k_spa_rgba, 4, 4, 16, nullptr, 64}},
  };
  for (const auto& c : cases) {
    CursorImage out{2, 1, 0, 0, {1u, 2u}};
    EXPECT_FALSE(cursor_from_bitmap(c.bitmap, 0, 0, CursorAlpha::premultiplied, out)) << c.what;
    EXPECT_EQ(out.width, 2) << c.what;
    EXPECT_EQ(out.argb, (std::vector<std::uint32_t>{1u, 2u})) << c.what;
  }
  // Exactly enough bytes: the last row needs no padding.
  CursorImage out;
  EXPECT_TRUE(cursor_from_bitmap({k_spa_rgba, 8, 8, 40, bytes.data(), 40 * 7 + 32}, 0, 0, CursorAlpha::premultiplied,
                                 out));
}

TEST(CastCursorPlace, StreamPositionToDesktopAndFrame) {
  struct Case {
    std::int32_t x, y;
    ScreenRect stream, area;
    std::pair<std::int32_t, std::int32_t> desktop, frame;
  };
  const Case cases[] = {
      {10, 20, {0, 0, 640, 480}, {0, 0, 640, 480}, {10, 20}, {10, 20}},
      {10, 20, {640, 0, 800, 600}, {0, 0, 1440, 600}, {650, 20}, {650, 20}},      // second of two displays
      {10, 20, {640, 0, 800, 600}, {700, 10, 200, 200}, {650, 20}, {-50, 10}},    // left of a region
      {5, 5, {-800, -100, 800, 600}, {-800, -100, 800, 600}, {-795, -95}, {5, 5}},
  };
  for (const auto& c : cases) {
    const auto desktop = cursor_on_desktop(c.x, c.y, c.stream);
    EXPECT_EQ(desktop, c.desktop);
    EXPECT_EQ(cursor_in_frame(desktop, c.area), c.frame);
  }
}

}  // namespace
}  // namespace tavrino::capture
