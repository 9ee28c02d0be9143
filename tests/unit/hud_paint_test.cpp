// The recording overlays' pictures and their shapes, pixel for pixel: rounded box corners and
// edge band, pills and dots blended over what is there, the alpha fix after text, border bars,
// countdown, caption size and place, click ring.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "overlays/hud_paint.hpp"

namespace tavrino::overlays {
namespace {

using Bgra = std::array<int, 4>;

// Bytes are stored blue, green, red, alpha. They are widened to int so that a failed comparison
// prints numbers rather than characters.
Bgra pixel(const PixelBuffer& pic, int x, int y) {
  const std::uint8_t* p = pic.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// Stores the bytes as given, without premultiplying, so a test can set up states such as colour
// with zero alpha.
void set_pixel(PixelBuffer& pic, int x, int y, Bgra v) {
  std::uint8_t* p = pic.at(x, y);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v[i]);
}

// Records what a picture asks to have written, and what the picture held at the box's centre
// then (so the text is shown to go over the finished box).
struct TextCall {
  Rect box;
  std::string text;
  int px_height;
  Colour colour;
  Bgra under_centre;
};

struct RecordingText {
  std::vector<TextCall> calls;
  // The painter keeps a pointer to this recorder, so the recorder must outlive it and stay where
  // it is. It draws nothing itself, which leaves the box's pixels as they were for the checks that
  // follow. The text is copied because a string_view may not outlast the call.
  TextPainter painter() {
    return [this](PixelBuffer& pic, Rect box, std::string_view text, int px, Colour colour) {
      calls.push_back({box, std::string(text), px, colour, pixel(pic, box.x + box.width / 2, box.y + box.height / 2)});
    };
  }
};

// Colour lists alpha first, then red, green and blue, while pixels are premultiplied and start
// with blue. This fill therefore reads back as {27, 25, 25, 230}: 30 * 230 / 255 is 27.06 and 28 *
// 230 / 255 is 25.25, both cut to whole numbers.
constexpr Colour k_caption_fill{230, 28, 28, 30};
constexpr Colour k_caption_edge{70, 255, 255, 255};

struct PixelCase {
  int x, y;
  Bgra expected;
};

// --- Rounded box ---

TEST(RoundedRect, CaptionBoxCornersEdgeBandAndFill) {
  PixelBuffer pic(126, 42);
  render_rounded_rect(pic, 14, k_caption_fill, k_caption_edge);
  // The expected values follow coverage = radius - g, limited to 0..1, where g is the distance
  // from the pixel's centre to the corner arc's centre, or to the line joining those centres along
  // a side. At (4,4) g is 13.43, so coverage is 0.565 and 70 * 0.565 gives 39. The top row has g =
  // 13.5, hence 35. The edge colour applies from g = 12.5 outwards.
  const PixelCase cases[] = {
      {0, 0, {0, 0, 0, 0}},            // outside the corner arc
      {3, 4, {0, 0, 0, 0}},            // just outside the arc (g = 14.16)
      {4, 4, {39, 39, 39, 39}},        // just inside it: edge at partial coverage
      {48, 0, {35, 35, 35, 35}},       // top row: edge at half coverage
      {48, 1, {70, 70, 70, 70}},       // second row: edge, full coverage (g = r - 1.5 exactly)
      {48, 2, {27, 25, 25, 230}},      // third row: fill
      {0, 21, {35, 35, 35, 35}},       // left column
      {1, 21, {70, 70, 70, 70}},
      {2, 21, {27, 25, 25, 230}},
      {125, 21, {35, 35, 35, 35}},     // right column
      {124, 21, {70, 70, 70, 70}},
      {63, 41, {35, 35, 35, 35}},      // bottom row
      {63, 21, {27, 25, 25, 230}},     // centre
  };
  for (const auto& c : cases) EXPECT_EQ(pixel(pic, c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(RoundedRect, WithoutEdgeTheRimIsFill) {
  PixelBuffer pic(126, 42);
  render_rounded_rect(pic, 14, k_caption_fill, std::nullopt);
  // Half of alpha 230 is 115, and blue becomes 30 * 115 / 255 = 13.5, stored as 13.
  EXPECT_EQ(pixel(pic, 48, 0), (Bgra{13, 12, 12, 115}));
  EXPECT_EQ(pixel(pic, 48, 1), (Bgra{27, 25, 25, 230}));
}

TEST(RoundedRect, WritesOverWhatWasThere) {
  PixelBuffer pic(126, 42);
  for (int y = 0; y < 42; ++y)
    for (int x = 0; x < 126; ++x) set_pixel(pic, x, y, {9, 9, 9, 9});
  render_rounded_rect(pic, 14, k_caption_fill, k_caption_edge);
  // Replaced, not blended: blending the half-covered edge over the 9s would give about 43 instead
  // of 35.
  EXPECT_EQ(pixel(pic, 48, 0), (Bgra{35, 35, 35, 35}));
  // Outside the shape nothing is written: a cleared picture stays transparent there.
  EXPECT_EQ(pixel(pic, 0, 0), (Bgra{9, 9, 9, 9}));
}

// --- Pill and dot ---

TEST(BlendPill, BlendsInsideTheBoxOnly) {
  const Colour grey{220, 76, 72, 72};
  // The box covers columns 10 to 49 and rows 5 to 34, which puts columns 9 and 50 just outside.
  const Rect box{10, 5, 40, 30};
  PixelBuffer clear(60, 40);
  blend_pill(clear, box, 12, grey);
  PixelBuffer dark(60, 40);
  fill_rect(dark, Rect{0, 0, 60, 40}, Colour{255, 30, 28, 28});
  blend_pill(dark, box, 12, grey);

  // Over the dark background the old colour keeps the share the pill leaves free. Inside, blue is
  // 72 * 220 / 255 + 28 * 35 / 255 = 65.9, stored as 65. In the half-covered first column alpha is
  // 110, which gives 31.1 + 15.9 = 46.98, stored as 46. Results are cut, not rounded.
  struct Case {
    int x, y;
    Bgra over_clear, over_dark;
  } cases[] = {
      {30, 20, {62, 62, 65, 220}, {65, 65, 69, 255}},  // inside: coverage 220/255
      {11, 20, {62, 62, 65, 220}, {65, 65, 69, 255}},  // second column of the box
      {10, 20, {31, 31, 32, 110}, {46, 46, 49, 255}},  // first column: half coverage
      {10, 5, {0, 0, 0, 0}, {28, 28, 30, 255}},        // the box's corner: untouched
      {13, 8, {0, 0, 0, 0}, {28, 28, 30, 255}},        // on the arc, coverage 0
      {9, 20, {0, 0, 0, 0}, {28, 28, 30, 255}},        // left of the box
      {50, 20, {0, 0, 0, 0}, {28, 28, 30, 255}},       // right of the box
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixel(clear, c.x, c.y), c.over_clear) << c.x << "," << c.y;
    EXPECT_EQ(pixel(dark, c.x, c.y), c.over_dark) << c.x << "," << c.y;
  }
}

TEST(BlendPill, OpaqueColourReplacesAndBoxMayLeaveThePicture) {
  PixelBuffer pic(20, 25);
  // The box runs from -10 to 49 across and from -10 to 19 down, so the picture shows its inside
  // and a straight stretch of its bottom edge. The rounded corners lie clear of the pixels
  // checked.
  blend_pill(pic, Rect{-10, -10, 60, 30}, 12, Colour{255, 0, 122, 255});
  EXPECT_EQ(pixel(pic, 5, 5), (Bgra{255, 122, 0, 255}));
  EXPECT_EQ(pixel(pic, 19, 18), (Bgra{255, 122, 0, 255}));
  EXPECT_EQ(pixel(pic, 19, 19), (Bgra{127, 61, 0, 127}));  // the box's last row: half coverage
  EXPECT_EQ(pixel(pic, 19, 20), (Bgra{0, 0, 0, 0}));       // below the box
}

TEST(BlendDot, CoverageFallsOffAtTheRadius) {
  PixelBuffer pic(40, 40);
  // The centre is the point (21, 22), a corner between pixels and not the middle of one. Pixel
  // centres lie half a unit further on, so columns 17 and 24 are equally far away, at 3.5 across
  // and 0.5 down.
  blend_dot(pic, 21, 22, 4.5, Colour{255, 255, 69, 58});
  const PixelCase cases[] = {
      {21, 22, {58, 69, 255, 255}},  // centre
      {24, 22, {55, 66, 245, 245}},  // distance 3.54: coverage 0.964
      {17, 22, {55, 66, 245, 245}},
      {25, 22, {0, 0, 0, 0}},        // distance 4.53: beyond the radius
      {16, 22, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(pixel(pic, c.x, c.y), c.expected) << c.x << "," << c.y;
  // Counts the whole disc: each quadrant has 15 pixel centres closer than 4.5, and four of them
  // make 60. A dot shifted by half a pixel or given another radius would change the total.
  int touched = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) touched += pixel(pic, x, y)[3] > 0;
  EXPECT_EQ(touched, 60);
}

TEST(BlendDot, BlendsOverTheBackgroundAndClipsAtTheEdge) {
  PixelBuffer pic(10, 10);
  fill_rect(pic, Rect{0, 0, 10, 10}, Colour{255, 30, 28, 28});
  // Centred on the picture's top-left corner, so three quarters of the dot fall outside and must
  // be skipped.
  blend_dot(pic, 0, 0, 4.5, Colour{255, 255, 69, 58});
  EXPECT_EQ(pixel(pic, 0, 0), (Bgra{58, 69, 255, 255}));
  // 28 * (1 - 0.964) + 0.964 * 58, and so on.
  EXPECT_EQ(pixel(pic, 3, 0), (Bgra{56, 67, 247, 255}));
  EXPECT_EQ(pixel(pic, 9, 9), (Bgra{28, 28, 30, 255}));
}

// --- Fill and alpha fix ---

TEST(FillRect, PremultipliesAndClips) {
  PixelBuffer pic(5, 4);
  // The rectangle spans columns 3 to 12 and rows -2 to 1, of which columns 3 and 4 in rows 0 and 1
  // are inside the picture. Blue is stored as 94 * 235 / 255 = 86.6, cut to 86.
  fill_rect(pic, Rect{3, -2, 10, 4}, Colour{235, 255, 77, 94});
  EXPECT_EQ(pixel(pic, 3, 0), (Bgra{86, 70, 235, 235}));
  EXPECT_EQ(pixel(pic, 4, 1), (Bgra{86, 70, 235, 235}));
  EXPECT_EQ(pixel(pic, 2, 0), (Bgra{0, 0, 0, 0}));
  EXPECT_EQ(pixel(pic, 3, 2), (Bgra{0, 0, 0, 0}));
  fill_rect(pic, Rect{-1, -1, -5, 3}, Colour{255, 1, 1, 1});  // negative size: nothing
  EXPECT_EQ(pixel(pic, 0, 0), (Bgra{0, 0, 0, 0}));
}

// Colour with zero alpha becomes opaque. With some alpha, a pixel that has a colour byte above 20
// is raised to at least 230, and a higher alpha is kept. Darker faint pixels and empty ones stay
// as they are. The colour bytes themselves do not change in any of the cases.
TEST(AlphaFix, TheThreeAlphaRangesInsideTheBoxOnly) {
  struct Case {
    const char* what;
    Bgra before, after;
  } cases[] = {
      {"nothing drawn", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"colour without alpha", {10, 0, 0, 0}, {10, 0, 0, 255}},
      {"colour without alpha, one red", {0, 0, 1, 0}, {0, 0, 1, 255}},
      {"faint bright", {30, 0, 0, 100}, {30, 0, 0, 230}},
      {"faint, every byte 20 or less", {20, 20, 20, 100}, {20, 20, 20, 100}},
      {"alpha 1", {0, 21, 0, 1}, {0, 21, 0, 230}},
      {"alpha 240 kept (already above 230)", {30, 30, 30, 240}, {30, 30, 30, 240}},
      {"alpha 244", {0, 0, 200, 244}, {0, 0, 200, 244}},
      {"alpha 245 unchanged", {200, 200, 200, 245}, {200, 200, 200, 245}},
      {"opaque", {255, 255, 255, 255}, {255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    PixelBuffer pic(4, 3);
    // The same pixel goes inside the box and into column 3, the first one beyond its width of 3,
    // so each case also checks the limit.
    set_pixel(pic, 1, 1, c.before);
    set_pixel(pic, 3, 1, c.before);  // outside the box
    alpha_fix(pic, Rect{0, 0, 3, 3});
    EXPECT_EQ(pixel(pic, 1, 1), c.after) << c.what;
    EXPECT_EQ(pixel(pic, 3, 1), c.before) << c.what;
  }
}

// --- Border ---

// True when every pixel of the picture is the colour on the four bars and transparent elsewhere.
::testing::AssertionResult bars_only(const PixelBuffer& pic, int width, int height, Bgra colour) {
  // Stops at the first wrong pixel and names it. A separate expectation per pixel would mean over
  // two million for the 1920 x 1080 area.
  for (int y = 0; y < pic.height(); ++y)
    for (int x = 0; x < pic.width(); ++x) {
      // `width` and `height` belong to the area, not to the picture, which is 6 larger each way.
      // For an area 4 wide the right bar starts at column 7.
      bool bar = y < 3 || x < 3 || y >= height + 3 || x >= width + 3;
      Bgra want = bar ? colour : Bgra{0, 0, 0, 0};
      if (pixel(pic, x, y) != want) return ::testing::AssertionFailure() << "pixel " << x << "," << y;
    }
  return ::testing::AssertionSuccess();
}

TEST(Border, FourBarsOutsideTheArea) {
  // Both colours are premultiplied at alpha 235; the last argument of border_picture chooses
  // between them.
  const Bgra red{86, 70, 235, 235}, amber{10, 145, 225, 235};
  PixelBuffer rec = border_picture(4, 2, false);
  ASSERT_EQ(rec.width(), 10);
  ASSERT_EQ(rec.height(), 8);
  EXPECT_TRUE(bars_only(rec, 4, 2, red));
  // The recorded area itself: rows 3-4, columns 3-6.
  EXPECT_EQ(pixel(rec, 3, 3), (Bgra{0, 0, 0, 0}));
  EXPECT_EQ(pixel(rec, 6, 4), (Bgra{0, 0, 0, 0}));
  // The first column of the right bar and the first row of the bottom bar, each touching the area.
  EXPECT_EQ(pixel(rec, 7, 4), red);
  EXPECT_EQ(pixel(rec, 6, 5), red);

  PixelBuffer paused = border_picture(1920, 1080, true);
  ASSERT_EQ(paused.width(), 1926);
  ASSERT_EQ(paused.height(), 1086);
  EXPECT_TRUE(bars_only(paused, 1920, 1080, amber));
}

TEST(Border, EmptyAndNegativeAreas) {
  // With no area between them the bars meet and fill the whole 6 x 6 picture.
  PixelBuffer zero = border_picture(0, 0, false);
  ASSERT_EQ(zero.width(), 6);
  ASSERT_EQ(zero.height(), 6);
  EXPECT_TRUE(bars_only(zero, 0, 0, Bgra{86, 70, 235, 235}));

  // The picture's size is still the area plus 6, but not below 0: -1 gives 5 and -10 gives 0.
  // Nothing is drawn when either side is negative, even where the other would leave room for bars.
  struct Case {
    int width, height, pic_width, pic_height;
  } negative[] = {{-1, 5, 5, 11}, {5, -1, 11, 5}, {-3, -3, 3, 3}, {-10, 4, 0, 10}};
  for (const auto& c : negative) {
    PixelBuffer pic = border_picture(c.width, c.height, false);
    EXPECT_EQ(pic.width(), c.pic_width);
    EXPECT_EQ(pic.height(), c.pic_height);
    for (auto b : pic.bytes()) ASSERT_EQ(b, 0) << c.width << "x" << c.height;
  }
}

// --- Countdown ---

TEST(Countdown, RoundedSquareThenTheNumberInWhite) {
  RecordingText text;
  PixelBuffer pic = countdown_picture(3, text.painter());
  ASSERT_EQ(pic.width(), 112);
  ASSERT_EQ(pic.height(), 112);
  // The same coverage rule with another edge colour. The outermost row has half coverage, 95 of
  // 190, and the second row all of it. At (8,8) the arc leaves 80 of 190, while its neighbour at
  // (7,8) gets nothing.
  const PixelCase cases[] = {
      {0, 0, {0, 0, 0, 0}},        {111, 111, {0, 0, 0, 0}},   // corners
      {7, 8, {0, 0, 0, 0}},        {8, 8, {29, 24, 80, 80}},   // either side of the arc
      {56, 0, {35, 28, 95, 95}},   {56, 1, {70, 57, 190, 190}},  // edge band
      {111, 56, {35, 28, 95, 95}}, {56, 2, {25, 25, 27, 232}},   // fill
      {56, 56, {25, 25, 27, 232}},
  };
  for (const auto& c : cases) EXPECT_EQ(pixel(pic, c.x, c.y), c.expected) << c.x << "," << c.y;

  ASSERT_EQ(text.calls.size(), 1u);
  EXPECT_EQ(text.calls[0].box, (Rect{0, 0, 112, 112}));
  EXPECT_EQ(text.calls[0].text, "3");
  EXPECT_EQ(text.calls[0].px_height, 52);
  EXPECT_EQ(text.calls[0].colour, (Colour{255, 255, 255, 255}));
  // The centre already held the finished fill when the text was requested, so the box is painted
  // first.
  EXPECT_EQ(text.calls[0].under_centre, (Bgra{25, 25, 27, 232}));

  // The largest 32-bit value must print as an unsigned number and not as -1.
  countdown_picture(4294967295u, text.painter());
  EXPECT_EQ(text.calls.back().text, "4294967295");
}

// --- Caption ---

TEST(Caption, WidthFromCodePoints) {
  // The widths follow 11 per code point plus 38, kept between 96 and 360. Seven characters give
  // 115 and sixteen give 214. Five give 93, which is raised to 96, and thirty give 368, which is
  // capped. Counting bytes instead of code points would make the pencil caption 126 wide, not 104.
  struct Case {
    std::string text;
    int width;
  } cases[] = {
      {"", 96},
      {"A", 96},                                // one character: the minimum
      {"Space", 96},                            // 93 -> 96
      {"Ctrl + ", 115},                         // 7 characters
      {"Ctrl + Shift + S", 214},
      {"\xC3\xA9", 96},                         // one code point, two bytes
      {"\xE2\x9C\x8E Draw", 104},             // 6 code points, 8 bytes
      {std::string(29, 'x'), 357},
      {std::string(30, 'x'), 360},
      {std::string(40, 'x'), 360},              // capped
      {std::string(100000, 'x'), 360},
  };
  for (const auto& c : cases) EXPECT_EQ(caption_width(c.text), c.width) << c.text.size() << " bytes";
}

TEST(Caption, PlacedNearTheBottomOrBelowTheTopOfShortAreas) {
  // The caption is centred across the area, and its top sits 68 above the area's bottom, which
  // leaves 26 below its own 42. It is never closer than 8 to the area's top: a height of 77 gives
  // 9, 76 gives 8, and anything shorter stays at 8 even if the caption then reaches past the area.
  // Spare width is halved towards zero, so 5 gives 2 and -46 gives -23.
  struct Case {
    const char* what;
    capture::ScreenRect area;
    std::string text;
    capture::ScreenRect expected;
  } cases[] = {
      {"full screen", {0, 0, 1920, 1080}, "A", {912, 1012, 96, 42}},
      {"monitor left of the primary", {-1920, -200, 1920, 1080}, "Ctrl + Shift + S", {-1067, 812, 214, 42}},
      {"odd spare width", {0, 0, 101, 500}, "A", {2, 432, 96, 42}},
      {"area 76 high", {100, 200, 640, 76}, "A", {372, 208, 96, 42}},
      {"area 70 high: 8 below the top", {100, 200, 640, 70}, "A", {372, 208, 96, 42}},
      {"area 10 high", {100, 200, 640, 10}, "A", {372, 208, 96, 42}},
      {"area 77 high", {100, 200, 640, 77}, "A", {372, 209, 96, 42}},
      {"narrower than the caption", {0, 0, 50, 100}, "A", {-23, 32, 96, 42}},
  };
  for (const auto& c : cases) EXPECT_EQ(caption_rect(c.text, c.area), c.expected) << c.what;
}

TEST(Caption, PictureIsTheBoxThenTheText) {
  RecordingText text;
  PixelBuffer pic = caption_picture("Ctrl + C", text.painter());
  // Eight characters give 8 * 11 + 38 = 126, the box size used in the rounded box tests, so the
  // same edge and fill values return here.
  ASSERT_EQ(pic.width(), 126);
  ASSERT_EQ(pic.height(), 42);
  EXPECT_EQ(pixel(pic, 0, 0), (Bgra{0, 0, 0, 0}));
  EXPECT_EQ(pixel(pic, 48, 0), (Bgra{35, 35, 35, 35}));
  EXPECT_EQ(pixel(pic, 48, 2), (Bgra{27, 25, 25, 230}));
  ASSERT_EQ(text.calls.size(), 1u);
  EXPECT_EQ(text.calls[0].box, (Rect{0, 0, 126, 42}));
  EXPECT_EQ(text.calls[0].text, "Ctrl + C");
  EXPECT_EQ(text.calls[0].px_height, 16);
  EXPECT_EQ(text.calls[0].colour, (Colour{255, 245, 245, 247}));
  EXPECT_EQ(text.calls[0].under_centre, (Bgra{27, 25, 25, 230}));

  // The picture obeys the same cap as caption_width.
  EXPECT_EQ(caption_picture(std::string(40, 'x'), text.painter()).width(), 360);
}

// --- Click ring ---

TEST(Ring, PixelsAtTheRadiusAndAtTheCutOff) {
  PixelBuffer right = ring_picture(true);
  PixelBuffer left = ring_picture(false);
  ASSERT_EQ(right.width(), 72);
  ASSERT_EQ(right.height(), 72);
  // Alpha falls in a straight line from 210 on the radius of 22 to 0 at 2.4 away from it, inside
  // and outside alike. Pixel (57,36) is 0.494 off, so 210 * (1 - 0.494 / 2.4) = 166.8 is stored as
  // 166. The two rings differ in colour only; their alphas are equal.
  struct Case {
    int x, y;
    Bgra amber, blue;
  } cases[] = {
      {51, 51, {28, 152, 199, 203}, {197, 150, 44, 203}},  // distance 21.92: nearly the peak
      {57, 36, {23, 124, 164, 166}, {162, 123, 36, 166}},  // 21.51
      {58, 36, {23, 124, 163, 165}, {161, 122, 36, 165}},  // 22.51
      {56, 36, {11, 59, 78, 79}, {77, 58, 17, 79}},        // 20.51
      {59, 36, {11, 58, 77, 78}, {76, 58, 17, 78}},        // 23.51
      {16, 21, {1, 6, 8, 8}, {8, 6, 1, 8}},                // 2.30 off the radius: faint
      {13, 26, {0, 0, 0, 0}, {0, 0, 0, 0}},                // 2.42 off: past the cut-off
      {55, 36, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {60, 36, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {36, 36, {0, 0, 0, 0}, {0, 0, 0, 0}},                // centre
      {0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixel(right, c.x, c.y), c.amber) << c.x << "," << c.y;
    EXPECT_EQ(pixel(left, c.x, c.y), c.blue) << c.x << "," << c.y;
  }
}

TEST(Ring, OnlyTheBandAroundRadius22IsDrawnAndNeverAbove210) {
  PixelBuffer pic = ring_picture(false);
  int drawn = 0, peak = 0;
  for (int y = 0; y < 72; ++y)
    for (int x = 0; x < 72; ++x) {
      // Distance of the pixel's centre from the circle, measured from the middle of the 72 x 72
      // picture.
      double d = std::abs(std::hypot(x + 0.5 - 36, y + 0.5 - 36) - 22);
      int a = pixel(pic, x, y)[3];
      if (d >= 2.4) {
        EXPECT_EQ(a, 0) << x << "," << y;
      }
      // Pixels between 2.3 and 2.4 off are left out of both checks, because their alpha can be cut
      // to 0: at 2.39 it would be 0.9.
      if (d < 2.3) {
        EXPECT_GT(a, 0) << x << "," << y;
      }
      drawn += a > 0;
      peak = std::max(peak, a);
    }
  // No pixel centre lies exactly on the radius, so the highest alpha drawn stays a little below
  // 210.
  EXPECT_EQ(peak, 207);
  // The exact count also pins down the pixels in the gap that the two checks above leave open.
  EXPECT_EQ(drawn, 652);
}

}  // namespace
}  // namespace tavrino::overlays
