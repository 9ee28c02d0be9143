// What an overlay shows on a screen without a compositing manager: which pixels make the shape,
// the straight colours they show, and the rows a translucent veil keeps.
#include "overlays/plain_screen_rules.hpp"

#include <gtest/gtest.h>

#include <array>

#include "overlays/hud_paint.hpp"
#include "overlays/region_rules.hpp"

namespace tavrino::overlays {
namespace {

void put(PixelBuffer& pic, int x, int y, std::array<std::uint8_t, 4> bgra) {
  std::copy(bgra.begin(), bgra.end(), pic.at(x, y));
}
std::array<int, 4> pixel(const PixelBuffer& pic, int x, int y) {
  const std::uint8_t* p = pic.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

TEST(PlainScreen, AlphaDecidesWhichRowsShowAPixel) {
  struct Case {
    int alpha;
    bool even_row, odd_row;
  };
  const Case cases[] = {
      {0, false, false},   {2, false, false},  // the inside of a selection, the canvas veil
      {47, false, false},  {48, true, false},  // a faint rim is left out, a veil keeps every other row
      {120, true, false},  {127, true, false}, {128, true, true},
      {210, true, true},   {255, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain_shows(static_cast<std::uint8_t>(c.alpha), 10), c.even_row) << c.alpha;
    EXPECT_EQ(plain_shows(static_cast<std::uint8_t>(c.alpha), 11), c.odd_row) << c.alpha;
  }
}

TEST(PlainScreen, UnpremultipliesToTheIntendedColour) {
  struct Case {
    std::array<std::uint8_t, 4> bgra;
    Colour want;
  };
  const Case cases[] = {
      // The ring's blue (56, 189, 248) at its peak alpha 210, as the ring picture stores it.
      {{204, 155, 46, 210}, {210, 56, 189, 248}},
      {{72, 29, 245, 255}, {255, 245, 29, 72}},  // opaque stays as it is
      {{0, 0, 0, 120}, {120, 0, 0, 0}},          // the veil is black
      {{10, 35, 46, 48}, {48, 247, 188, 56}},    // the ring at alpha 48: within a step of (248, 189, 56)
      {{1, 0, 1, 2}, {2, 191, 0, 191}},
      {{9, 9, 9, 4}, {4, 255, 255, 255}},        // bytes past the alpha count as the alpha
      {{5, 5, 5, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(unpremultiply(c.bgra.data()), c.want) << int(c.bgra[3]);
}

TEST(PlainScreen, RingShowsOnlyItsOwnColour) {
  // Every shown pixel of either ring is its colour, within what the picture's truncated bytes
  // allow (a few steps at the lowest alpha shown): no darker rim round the band.
  for (bool right : {false, true}) {
    const PlainPicture plain = plain_picture(ring_picture(right));
    const std::array<int, 4> colour = right ? std::array<int, 4>{36, 191, 251, 255} : std::array<int, 4>{248, 189, 56, 255};
    int shown = 0;
    for (int y = 0; y < k_ring_size; ++y)
      for (int x = 0; x < k_ring_size; ++x) {
        const auto p = pixel(plain.pixels, x, y);
        if (p[3] == 0) continue;
        ++shown;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], colour[i], 6) << x << "," << y;
      }
    EXPECT_GT(shown, 250) << "the band is there";
    // The band's middle (radius 22) is shown on every row.
    EXPECT_EQ(pixel(plain.pixels, 36 + 21, 36)[3], 255);
    EXPECT_EQ(pixel(plain.pixels, 36 + 21, 37)[3], 255);
    // The centre and the corners are not.
    EXPECT_EQ(pixel(plain.pixels, 36, 36)[3], 0);
    EXPECT_EQ(pixel(plain.pixels, 0, 0)[3], 0);
  }
}

TEST(PlainScreen, ShapeIsRunsPerRowWithEqualRowsMerged) {
  PixelBuffer pic(8, 6);
  // Rows 0-2: an opaque box at columns 1-3 and a pixel at 6; row 3 empty; rows 4-5: a veil
  // (alpha 120) over columns 0-7, kept on row 4 only.
  for (int y = 0; y < 3; ++y) {
    for (int x = 1; x <= 3; ++x) put(pic, x, y, {10, 20, 30, 255});
    put(pic, 6, y, {0, 0, 200, 200});
  }
  for (int y = 4; y < 6; ++y)
    for (int x = 0; x < 8; ++x) put(pic, x, y, {0, 0, 0, 120});
  const PlainPicture plain = plain_picture(pic);
  const std::vector<Rect> want{{1, 0, 3, 3}, {6, 0, 1, 3}, {0, 4, 8, 1}};
  EXPECT_EQ(plain.shape, want);
  EXPECT_EQ(pixel(plain.pixels, 2, 1), (std::array<int, 4>{10, 20, 30, 255}));
  EXPECT_EQ(pixel(plain.pixels, 6, 2), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(plain.pixels, 5, 4), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(plain.pixels, 5, 5), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(plain.pixels, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(plain_picture(PixelBuffer(5, 5)).shape.empty());
}

TEST(PlainScreen, SelectorVeilLetsTheScreenThroughAndTheSelectionStaysClear) {
  SelectorState s;
  s.desktop = {0, 0, 400, 300};
  s.sel = {100, 100, 300, 200};
  const PlainPicture plain = plain_picture(paint_selector(s, {}));
  // The veil: black on even rows, nothing on odd ones; the selection: nothing at all.
  EXPECT_EQ(pixel(plain.pixels, 50, 250), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(plain.pixels, 50, 251)[3], 0);
  for (int y = 120; y < 124; ++y) EXPECT_EQ(pixel(plain.pixels, 200, y)[3], 0) << y;
  // The outline keeps every row and its own red.
  EXPECT_EQ(pixel(plain.pixels, 99, 151), (std::array<int, 4>{94, 77, 255, 255}));
  EXPECT_EQ(pixel(plain.pixels, 99, 150), (std::array<int, 4>{94, 77, 255, 255}));
}

}  // namespace
}  // namespace tavrino::overlays
