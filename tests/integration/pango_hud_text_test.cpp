// The desktop's text painter with the real pango, cairo and fontconfig: white text lands inside
// its box, centred, with the alpha fix applied, and never outside the box.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "overlays/hud_paint.hpp"
#include "overlays/pango_hud_text.hpp"

namespace tavrino::overlays {
namespace {

bool bright(const std::uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200 && p[3] >= 230; }

struct Ink {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
};

Ink bright_ink(const PixelBuffer& pic) {
  Ink ink;
  for (int y = 0; y < pic.height(); ++y)
    for (int x = 0; x < pic.width(); ++x)
      if (bright(pic.at(x, y))) {
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
        ++ink.count;
      }
  return ink;
}

bool inside(Rect box, int x, int y) { return x >= box.x && y >= box.y && x < box.x + box.width && y < box.y + box.height; }

struct TextCase {
  const char* text;
  Rect box;
  int px;
};

TEST(PangoHudText, WhiteTextCentredInItsBoxAndNothingOutside) {
  const TextPainter paint = pango_hud_text_painter();
  const TextCase cases[] = {
      {"Ctrl + Shift + S", {30, 20, 214, 42}, 16},
      {"3", {0, 0, 112, 112}, 52},
      {"\xE2\x9C\x8E Draw", {192, 7, 79, 30}, 13},
      // Far wider than its box: cut at the box's sides.
      {"Ctrl + Alt + Shift + Win + Backspace and then some more", {40, 10, 60, 30}, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PixelBuffer pic(300, 130);
    paint(pic, c.box, c.text, c.px, Colour{255, 255, 255, 255});
    for (int y = 0; y < pic.height(); ++y)
      for (int x = 0; x < pic.width(); ++x) {
        const std::uint8_t* p = pic.at(x, y);
        if (!inside(c.box, x, y)) {
          ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) << "outside the box at " << x << "," << y;
          continue;
        }
        // The alpha fix leaves no faint pixel with visible colour.
        bool coloured = p[0] || p[1] || p[2], strong = p[0] > 20 || p[1] > 20 || p[2] > 20;
        ASSERT_FALSE(p[3] == 0 && coloured) << x << "," << y;
        ASSERT_FALSE(p[3] > 0 && p[3] < 230 && strong) << x << "," << y;
      }
    const Ink ink = bright_ink(pic);
    ASSERT_GT(ink.count, 10);
    // Glyph ink sits within the line's box; allow a few pixels for the face's ascent and
    // descent not being equal.
    const double ink_cx = (ink.left + ink.right + 1) / 2.0, ink_cy = (ink.top + ink.bottom + 1) / 2.0;
    const double box_cx = c.box.x + c.box.width / 2.0, box_cy = c.box.y + c.box.height / 2.0;
    EXPECT_NEAR(ink_cx, box_cx, c.box.width >= 100 ? 4.0 : 30.0);
    EXPECT_NEAR(ink_cy, box_cy, std::max(3.0, c.px * 0.2));
    EXPECT_LE(ink.bottom - ink.top + 1, c.px);
    EXPECT_GE(ink.bottom - ink.top + 1, c.px / 2);
  }
}

TEST(PangoHudText, CountdownDigitOverTheRoundedSquare) {
  PixelBuffer pic = countdown_picture(2, pango_hud_text_painter());
  const Ink ink = bright_ink(pic);
  ASSERT_GT(ink.count, 100);
  EXPECT_GT(ink.left, 28);
  EXPECT_LT(ink.right, 112 - 28);
  // Corners stay clear; the fill stays where the digit is not.
  const std::uint8_t* corner = pic.at(0, 0);
  EXPECT_EQ(corner[3], 0);
  const std::uint8_t* fill = pic.at(10, 56);
  EXPECT_EQ((std::array<int, 4>{fill[0], fill[1], fill[2], fill[3]}), (std::array<int, 4>{25, 25, 27, 232}));
}

TEST(PangoHudText, ColouredTextKeepsItsColour) {
  PixelBuffer pic(120, 40);
  pango_hud_text_painter()(pic, Rect{0, 0, 120, 40}, "HHHH", 20, Colour{255, 255, 0, 0});
  int red = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) {
      const std::uint8_t* p = pic.at(x, y);
      ASSERT_EQ(p[0], 0);
      ASSERT_EQ(p[1], 0);
      red += p[2] > 200 && p[3] >= 230;
    }
  EXPECT_GT(red, 50);
}

}  // namespace
}  // namespace tavrino::overlays
