// The portable capture rules: where an area meets the screen, the cursor's reach, blend and
// clean-up, and the title and size rules of the window list.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "capture/area_copy.hpp"
#include "capture/cursor_paint.hpp"
#include "capture/window_rules.hpp"

namespace tavrino::capture {
namespace {

// A screen image whose pixel (x, y) holds x in byte 0, y in byte 1 and 0xEE in byte 3.
struct FakeScreen {
  static constexpr std::int32_t kWidth = 40, kHeight = 30;
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 4);
  FakeScreen() {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        auto* p = &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        p[3] = 0xEE;
      }
  }
};

struct AreaCase {
  const char* name;
  std::int32_t x, y;
  std::uint32_t width, height;
  std::optional<AreaClip> clip;
};

class AreaCopy : public ::testing::TestWithParam<AreaCase> {};

// What both area engines do: read the clipped part of the screen and put it at its place in the
// frame, every other frame pixel keeping what it held.
TEST_P(AreaCopy, CopiesTheVisiblePartInPlaceAndKeepsTheRest) {
  const AreaCase& c = GetParam();
  const auto clip = clip_area(c.x, c.y, c.width, c.height, FakeScreen::kWidth, FakeScreen::kHeight);
  ASSERT_EQ(clip, c.clip);
  FakeScreen screen;
  std::vector<std::uint8_t> frame(std::size_t{c.width} * c.height * 4, 0xAB);
  const std::size_t stride = std::size_t{c.width} * 4, screen_stride = std::size_t{FakeScreen::kWidth} * 4;
  if (clip)
    copy_pixels(screen.pixels.data() + static_cast<std::size_t>(clip->screen_y) * screen_stride +
                    static_cast<std::size_t>(clip->screen_x) * 4,
                screen_stride,
                frame.data() + static_cast<std::size_t>(clip->frame_y) * stride +
                    static_cast<std::size_t>(clip->frame_x) * 4,
                stride, clip->width, clip->height);
  for (std::uint32_t fy = 0; fy < c.height; ++fy)
    for (std::uint32_t fx = 0; fx < c.width; ++fx) {
      const auto* p = &frame[(std::size_t{fy} * c.width + fx) * 4];
      const std::int64_t sx = std::int64_t{c.x} + fx, sy = std::int64_t{c.y} + fy;
      if (sx >= 0 && sy >= 0 && sx < FakeScreen::kWidth && sy < FakeScreen::kHeight) {
        ASSERT_EQ(p[0], sx) << c.name << " at " << fx << "," << fy;
        ASSERT_EQ(p[1], sy) << c.name << " at " << fx << "," << fy;
        ASSERT_EQ(p[3], 0xEE);
      } else {
        ASSERT_EQ(p[0], 0xAB) << c.name << " at " << fx << "," << fy;
        ASSERT_EQ(p[1], 0xAB);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AreaCopy,
    ::testing::Values(AreaCase{"whole_screen", 0, 0, 40, 30, AreaClip{0, 0, 0, 0, 40, 30, true}},
                      AreaCase{"inside", 10, 10, 20, 10, AreaClip{10, 10, 0, 0, 20, 10, true}},
                      AreaCase{"past_the_right_edge", 30, 0, 20, 4, AreaClip{30, 0, 0, 0, 10, 4, false}},
                      AreaCase{"past_the_bottom", 0, 20, 8, 16, AreaClip{0, 20, 0, 0, 8, 10, false}},
                      AreaCase{"past_right_and_bottom", 36, 26, 8, 8, AreaClip{36, 26, 0, 0, 4, 4, false}},
                      // The visible part keeps its place: the frame is not shifted.
                      AreaCase{"left_of_and_above_the_screen", -10, -6, 16, 12, AreaClip{0, 0, 10, 6, 6, 6, false}},
                      AreaCase{"larger_than_the_screen", -2, -1, 44, 32, AreaClip{0, 0, 2, 1, 40, 30, false}},
                      AreaCase{"at_the_right_edge", 40, 0, 8, 4, std::nullopt},
                      AreaCase{"past_the_last_row", 0, 30, 8, 4, std::nullopt},
                      AreaCase{"ending_at_the_left_edge", -8, 0, 8, 4, std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct ReachCase {
  const char* name;
  std::int32_t rel_x, rel_y;
  bool in_reach;
};

class CursorReach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(CursorReach, AllowsUpTo32PixelsOutside) {
  const ReachCase& c = GetParam();
  EXPECT_EQ(cursor_in_reach(c.rel_x, c.rel_y, 100, 80), c.in_reach);
}

INSTANTIATE_TEST_SUITE_P(Rules, CursorReach,
                         ::testing::Values(ReachCase{"inside", 50, 40, true}, ReachCase{"left_32", -32, 10, true},
                                           ReachCase{"left_33", -33, 10, false}, ReachCase{"above_32", 10, -32, true},
                                           ReachCase{"above_33", 10, -33, false}, ReachCase{"right_32", 132, 10, true},
                                           ReachCase{"right_33", 133, 10, false}, ReachCase{"below_32", 10, 112, true},
                                           ReachCase{"below_33", 10, 113, false}),
                         [](const auto& info) { return info.param.name; });

class CursorPaint : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kW = 64, kH = 48;
  std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(kW * kH * 4, 0x40);

  // A cursor of one opaque white pixel at (px, py) in an otherwise transparent w x h image.
  static CursorImage dot(int w, int h, int px, int py, int hot_x, int hot_y) {
    CursorImage c{w, h, hot_x, hot_y, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, 0)};
    c.argb[static_cast<std::size_t>(py) * w + px] = 0xffffffff;
    return c;
  }
  std::vector<std::pair<int, int>> changed() const {
    std::vector<std::pair<int, int>> out;
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x)
        if (frame[(y * kW + x) * 4] != 0x40) out.emplace_back(x, y);
    return out;
  }
  using Points = std::vector<std::pair<int, int>>;
};

TEST_F(CursorPaint, PlacesTheImageAtTheHotSpotOffset) {
  paint_cursor(frame.data(), kW, kH, 20, 10, dot(32, 32, 5, 7, 3, 2));
  EXPECT_EQ(changed(), (Points{{22, 15}}));
}

TEST_F(CursorPaint, ClipsAtTheFrameEdges) {
  // Box top-left (-2, -3): image pixel (2, 3) lands on frame pixel (0, 0), (1, 1) is outside.
  CursorImage c = dot(32, 32, 2, 3, 0, 0);
  c.argb[1 * 32 + 1] = 0xffffffff;
  paint_cursor(frame.data(), kW, kH, -2, -3, c);
  EXPECT_EQ(changed(), (Points{{0, 0}}));
  // Near the bottom-right corner, only the box part inside the frame is drawn.
  CursorImage d = dot(32, 32, 1, 1, 0, 0);
  d.argb[3 * 32 + 3] = 0xffffffff;
  paint_cursor(frame.data(), kW, kH, kW - 2, kH - 2, d);
  EXPECT_EQ(changed(), (Points{{0, 0}, {kW - 1, kH - 1}}));
}

TEST_F(CursorPaint, CutsImagesLargerThanTheBox) {
  CursorImage c = dot(40, 40, 32, 0, 0, 0);  // column 32 is past the box
  c.argb[31] = 0xffffffff;
  c.argb[32 * 40 + 0] = 0xffffffff;  // row 32 too
  paint_cursor(frame.data(), kW, kH, 0, 0, c);
  EXPECT_EQ(changed(), (Points{{31, 0}}));
}

TEST_F(CursorPaint, DrawsTheBoxPartInsideTheFrameAtTheReachEdges) {
  // A large hot spot puts the box far left of the cursor: at 32 to the right it still shows,
  // at 33 nothing is drawn.
  paint_cursor(frame.data(), kW, kH, kW + 32, 5, dot(40, 40, 0, 0, 38, 0));
  EXPECT_EQ(changed(), (Points{{kW - 6, 5}}));
  paint_cursor(frame.data(), kW, kH, kW + 33, 6, dot(40, 40, 0, 0, 38, 0));
  paint_cursor(frame.data(), kW, kH, -33, 8, dot(32, 32, 31, 0, 0, 0));
  EXPECT_EQ(changed(), (Points{{kW - 6, 5}}));
  // 31 to the left, the box's last column reaches frame column 0; at 32 it lies just outside.
  paint_cursor(frame.data(), kW, kH, -31, 9, dot(32, 32, 31, 0, 0, 0));
  paint_cursor(frame.data(), kW, kH, -32, 10, dot(32, 32, 31, 0, 0, 0));
  EXPECT_EQ(changed(), (Points{{kW - 6, 5}, {0, 9}}));
}

// A grabber keeps its image between frames and paints the cursor into it each time: the pixels
// under the box must come back exactly, on a strided image, wherever the box was cut.
TEST(CursorUnderlay, RestoringLeavesNoTrailOnAReusedImage) {
  constexpr std::uint32_t kW = 50, kH = 40;
  constexpr std::size_t kStride = kW * 4 + 24;  // rows padded, as a shared image may be
  std::mt19937 rng(3);
  std::vector<std::uint8_t> clean(kStride * kH);
  for (auto& b : clean) b = static_cast<std::uint8_t>(rng());
  CursorImage arrow{20, 36, 2, 1, std::vector<std::uint32_t>(20 * 36)};
  for (auto& p : arrow.argb) p = (rng() & 1) ? 0xff000000u | (rng() & 0xffffff) : 0x80402010u;

  std::vector<std::uint8_t> image = clean;
  CursorUnderlay under;
  EXPECT_TRUE(under.empty());
  under.restore(image.data(), kStride);  // nothing kept: nothing happens
  EXPECT_EQ(image, clean);
  // Inside, cut at each edge, then half outside at the reach limits.
  const std::pair<int, int> places[] = {{20, 10}, {0, 0}, {kW - 3, kH - 3}, {-10, 20}, {25, -20}, {kW + 1, 5}};
  for (auto [x, y] : places) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    auto box = cursor_box(x, y, kW, kH, arrow);
    ASSERT_TRUE(box);
    EXPECT_LE(box->width, kCursorBox);
    EXPECT_LE(box->height, kCursorBox);
    under.save(image.data(), kStride, *box);
    paint_cursor(image.data(), kStride, kW, kH, x, y, arrow);
    // Exactly what the packed form paints, the padding never touched; and since putting the box
    // back gives the clean image, nothing was painted outside the box.
    std::vector<std::uint8_t> packed(kW * kH * 4), expected(kW * kH * 4);
    for (std::uint32_t r = 0; r < kH; ++r) {
      std::copy_n(clean.begin() + r * kStride, kW * 4, expected.begin() + r * kW * 4);
      std::copy_n(image.begin() + r * kStride, kW * 4, packed.begin() + r * kW * 4);
      EXPECT_TRUE(std::equal(image.begin() + r * kStride + kW * 4, image.begin() + (r + 1) * kStride,
                             clean.begin() + r * kStride + kW * 4));
    }
    paint_cursor(expected.data(), kW, kH, x, y, arrow);
    EXPECT_EQ(packed, expected);
    under.restore(image.data(), kStride);
    EXPECT_EQ(image, clean);
    EXPECT_TRUE(under.empty());
  }
  // Out of reach or without an image: no box at all.
  EXPECT_FALSE(cursor_box(-33, 5, kW, kH, arrow));
  EXPECT_FALSE(cursor_box(5, 5, kW, kH, CursorImage{}));
  // A large hot spot can put the whole box off the frame while the cursor is in reach.
  EXPECT_FALSE(cursor_box(kW + 30, 5, kW, kH, CursorImage{4, 4, 0, 0, std::vector<std::uint32_t>(16, ~0u)}));
}

TEST(CursorBlend, IsPremultipliedOver) {
  struct Case {
    std::uint32_t argb;
    std::uint8_t below[3];
    std::uint8_t expected[3];  // blue, green, red
  };
  const Case cases[] = {
      {0xff102030, {200, 100, 50}, {0x30, 0x20, 0x10}},  // opaque replaces
      {0x00000000, {200, 100, 50}, {200, 100, 50}},      // transparent keeps
      {0x80404040, {200, 100, 50}, {0x40 + 100, 0x40 + 50, 0x40 + 25}},
      {0x80800000, {0, 0, 255}, {0, 0, 255}},  // sums clamp at 255
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> frame = {c.below[0], c.below[1], c.below[2], 0x11};
    paint_cursor(frame.data(), 1, 1, 0, 0, CursorImage{1, 1, 0, 0, {c.argb}});
    EXPECT_EQ(frame, (std::vector<std::uint8_t>{c.expected[0], c.expected[1], c.expected[2], 0x11}))
        << std::hex << c.argb;
  }
}

TEST(WindowRules, TitleAndSize) {
  EXPECT_TRUE(title_is_listable("Editor"));
  EXPECT_TRUE(title_is_listable("tavrino notes"));  // case-sensitive
  EXPECT_TRUE(title_is_listable("Program Manager 2"));
  EXPECT_FALSE(title_is_listable(""));
  EXPECT_FALSE(title_is_listable("Program Manager"));
  EXPECT_FALSE(title_is_listable("Tavrino"));
  EXPECT_FALSE(title_is_listable("Tavrino Teleprompter"));
  EXPECT_TRUE(size_is_listable(120, 120));
  EXPECT_FALSE(size_is_listable(119, 200));
  EXPECT_FALSE(size_is_listable(200, 119));
}

}  // namespace
}  // namespace tavrino::capture
