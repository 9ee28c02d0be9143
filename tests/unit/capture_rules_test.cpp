// The portable capture rules: cutting an area out of a monitor image, the cursor's reach and
// blend, and the title and size rules of the window list.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/area_copy.hpp"
#include "capture/cursor_paint.hpp"
#include "capture/window_rules.hpp"

namespace tavrino::capture {
namespace {

// A monitor image whose pixel (x, y) holds x in byte 0, y in byte 1 and 0xEE in byte 3.
struct FakeMonitor {
  std::int32_t left, top, width, height;
  std::vector<std::uint8_t> pixels;
  FakeMonitor(std::int32_t l, std::int32_t t, std::int32_t w, std::int32_t h) : left(l), top(t), width(w), height(h) {
    pixels.resize(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        auto* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        p[3] = 0xEE;
      }
  }
  MonitorImage image() const { return {pixels.data(), static_cast<std::size_t>(width) * 4, left, top, width, height}; }
};

struct AreaCase {
  const char* name;
  std::int32_t x, y;
  std::uint32_t width, height;
  // The frame pixel (fx, fy) comes from monitor pixel (fx + sx, fy + sy) while fx < cols and
  // fy < rows; every other frame pixel keeps the marker.
  int sx, sy, cols, rows;
};

class AreaCopy : public ::testing::TestWithParam<AreaCase> {};

TEST_P(AreaCopy, CopiesTheCoveredPartAndKeepsTheRest) {
  const AreaCase& c = GetParam();
  FakeMonitor mon(100, 50, 40, 30);  // x 100..139, y 50..79
  std::vector<std::uint8_t> frame(std::size_t{c.width} * c.height * 4, 0xAB);
  copy_area_from_monitor(mon.image(), c.x, c.y, c.width, c.height, frame.data());
  for (std::uint32_t fy = 0; fy < c.height; ++fy)
    for (std::uint32_t fx = 0; fx < c.width; ++fx) {
      const auto* p = &frame[(std::size_t{fy} * c.width + fx) * 4];
      bool covered = static_cast<int>(fx) < c.cols && static_cast<int>(fy) < c.rows;
      if (covered) {
        ASSERT_EQ(p[0], fx + c.sx) << c.name << " at " << fx << "," << fy;
        ASSERT_EQ(p[1], fy + c.sy) << c.name << " at " << fx << "," << fy;
        ASSERT_EQ(p[3], 0xEE);
      } else {
        ASSERT_EQ(p[0], 0xAB) << c.name << " at " << fx << "," << fy;
        ASSERT_EQ(p[1], 0xAB);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, AreaCopy,
                         ::testing::Values(AreaCase{"whole_monitor", 100, 50, 40, 30, 0, 0, 40, 30},
                                           AreaCase{"offset_inside", 110, 60, 20, 10, 10, 10, 20, 10},
                                           AreaCase{"past_the_right_edge", 130, 50, 20, 4, 30, 0, 10, 4},
                                           AreaCase{"past_the_bottom", 100, 70, 8, 16, 0, 20, 8, 10},
                                           AreaCase{"past_right_and_bottom", 136, 76, 8, 8, 36, 26, 4, 4},
                                           // Offsets below 0 are taken as 0: the area is not shifted.
                                           AreaCase{"left_of_and_above_the_monitor", 90, 40, 8, 6, 0, 0, 8, 6},
                                           AreaCase{"offset_at_the_monitor_width", 140, 50, 8, 4, 0, 0, 0, 0},
                                           AreaCase{"offset_past_the_monitor_width", 150, 50, 8, 4, 0, 0, 0, 0},
                                           AreaCase{"offset_past_the_last_row", 100, 90, 8, 4, 0, 0, 0, 0}),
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
