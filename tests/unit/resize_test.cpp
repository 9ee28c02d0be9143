// Crop + bilinear resize of BGRA frames: the fractional crop origin is honoured, channels are
// filtered independently (no alpha pre-multiplication), and bad buffers or crops give the
// render's error texts without touching the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "editor_engine/resize.hpp"

namespace tavrino::editor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Blue rises 3 per column, green 2 per row, red is constant, the fourth byte is a checkerboard.
Bytes ramp(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &b[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 3);
      p[1] = static_cast<std::uint8_t>(y * 2);
      p[2] = 77;
      p[3] = (x + y) % 2 ? 255 : 0;
    }
  return b;
}

const std::uint8_t* px(const Bytes& b, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  return &b[(std::size_t{y} * w + x) * 4];
}

TEST(Resize, FullFrameAtTheSameSizeIsACopy) {
  const Bytes src = ramp(64, 48);
  Bytes dst(src.size(), 1);
  BgraResizer r;
  ASSERT_TRUE(r.crop_resize({src, 64, 48}, {0, 0, 64, 48}, {dst, 64, 48}));
  EXPECT_EQ(dst, src);
}

TEST(Resize, BilinearUpscaleFollowsTheFractionalOrigin) {
  // Crop 32 × 24 starting at (left, top) out of a 64 × 48 ramp, doubled. Output pixel x has its
  // centre at source x' = left + (x + 0.5) / 2 - 0.5, and blue there is 3 × x' (green 2 × y');
  // interpolation of a linear ramp is exact up to rounding. Away from the crop's edges the
  // filter reads real neighbours, so a lost fraction shows as an offset of 3 × fraction.
  struct Case {
    double left, top;
  } cases[] = {{16, 12}, {16.5, 12.25}, {10.75, 3.5}, {31.9, 23.9}};
  BgraResizer r;
  const Bytes src = ramp(64, 48);
  for (const Case& c : cases) {
    Bytes dst(64 * 48 * 4);
    ASSERT_TRUE(r.crop_resize({src, 64, 48}, {c.left, c.top, 32, 24}, {dst, 64, 48}));
    for (std::uint32_t y = 2; y < 46; ++y)
      for (std::uint32_t x = 2; x < 62; ++x) {
        const double sx = c.left + (x + 0.5) / 2 - 0.5, sy = c.top + (y + 0.5) / 2 - 0.5;
        const std::uint8_t* p = px(dst, 64, x, y);
        ASSERT_NEAR(p[0], 3 * sx, 0.51 + 1e-3) << c.left << " at " << x << "," << y;
        ASSERT_NEAR(p[1], 2 * sy, 0.51 + 1e-3) << c.top << " at " << x << "," << y;
        ASSERT_EQ(p[2], 77);
      }
  }
}

TEST(Resize, ChannelsAreNotWeightedByTheFourthByte) {
  // Red is 200 where the fourth byte is 255 and 0 where it is 0 (a checkerboard). Filtered
  // independently, both take the same weights, so red stays 200 / 255 of the fourth byte and
  // lands in between at the flips; a resizer that pre-multiplies would weight red by the fourth
  // byte and give 200 wherever any neighbour is opaque.
  Bytes src = ramp(40, 40);
  for (std::size_t i = 0; i < src.size(); i += 4) src[i + 2] = src[i + 3] ? 200 : 0;
  Bytes dst(90 * 70 * 4);
  BgraResizer r;
  ASSERT_TRUE(r.crop_resize({src, 40, 40}, {3.3, 7.7, 21, 17}, {dst, 90, 70}));
  int mid = 0;
  for (std::size_t i = 0; i < dst.size(); i += 4) {
    ASSERT_NEAR(dst[i + 2], dst[i + 3] * 200.0 / 255, 1.01) << i / 4;
    mid += dst[i + 2] > 20 && dst[i + 2] < 180;
  }
  EXPECT_GT(mid, 0);
}

TEST(Resize, CropAtTheFarCornerReadsNothingOutside) {
  // The zoom clamps the crop to end exactly at the frame's edge; the filter clamps at the edge
  // instead of reading past it (the sanitizer build checks the reads).
  const Bytes src = ramp(64, 48);
  Bytes dst(64 * 48 * 4);
  BgraResizer r;
  ASSERT_TRUE(r.crop_resize({src, 64, 48}, {64 - 16, 48 - 16, 16, 16}, {dst, 64, 48}));
  // The last output pixel lies beyond the last source centre: clamped to the edge value.
  EXPECT_EQ(px(dst, 64, 63, 47)[0], 63 * 3);
  EXPECT_EQ(px(dst, 64, 63, 47)[1], 47 * 2);
}

TEST(Resize, EnlargementMatchesTheConvolutionFilter) {
  // The zoom's enlargements take the two-tap fixed-point path; the convolution filter is the
  // reference. Noise is the hardest case (every neighbour differs by up to 255), the crops are
  // fractional, touch the edges or are as large as the destination.
  const std::uint32_t sw = 97, sh = 61;
  Bytes src(std::size_t{sw} * sh * 4);
  std::mt19937 rng(11);
  for (auto& b : src) b = static_cast<std::uint8_t>(rng());
  struct Case {
    CropRect crop;
    std::uint32_t dw, dh;
  } cases[] = {
      {{13.37, 5.81, 41.6, 27.3}, 97, 61},   // the zoom: a crop back to the frame's size
      {{0, 0, 84.3, 53.04}, 97, 61},         // a slight zoom at the top left
      {{80.9, 44.2, 16.1, 16.8}, 97, 61},    // the smallest crop at the far corner
      {{0, 0, 97, 61}, 97, 61},              // the whole frame, same size
      {{2.5, 3.25, 30, 20}, 150, 20},        // enlarged across only
      {{7.1, 0.4, 50.2, 33.3}, 201, 130},    // to another size
  };
  BgraResizer r;
  for (const Case& c : cases) {
    Bytes fast(std::size_t{c.dw} * c.dh * 4), reference(fast.size());
    ASSERT_TRUE(r.crop_resize({src, sw, sh}, c.crop, {fast, c.dw, c.dh}));
    ASSERT_TRUE(r.crop_resize_convolution({src, sw, sh}, c.crop, {reference, c.dw, c.dh}));
    int worst = 0;
    for (std::size_t i = 0; i < fast.size(); ++i) worst = std::max(worst, std::abs(fast[i] - reference[i]));
    EXPECT_LE(worst, 1) << c.crop.left << "," << c.crop.top << " " << c.crop.width << "x" << c.crop.height;
  }
}

TEST(Resize, ErrorsNameTheirStageAndLeaveTheDestinationAlone) {
  const Bytes src = ramp(32, 32);
  using Stage = ResizeError::Stage;
  struct Case {
    const char* name;
    std::size_t src_len;
    std::uint32_t sw, sh;
    CropRect crop;
    std::size_t dst_len;
    std::uint32_t dw, dh;
    Stage stage;
    const char* prefix;
  } cases[] = {
      {"short source", 32 * 32 * 4 - 1, 32, 32, {0, 0, 16, 16}, 32 * 32 * 4, 32, 32, Stage::source, "zoom src: "},
      {"empty source", 0, 0, 32, {0, 0, 16, 16}, 32 * 32 * 4, 32, 32, Stage::source, "zoom src: "},
      {"short destination", 32 * 32 * 4, 32, 32, {0, 0, 16, 16}, 100, 32, 32, Stage::destination, "zoom dst: "},
      {"empty destination", 32 * 32 * 4, 32, 32, {0, 0, 16, 16}, 32 * 32 * 4, 32, 0, Stage::destination,
       "zoom dst: "},
      {"crop past the right", 32 * 32 * 4, 32, 32, {16.5, 0, 16, 16}, 32 * 32 * 4, 32, 32, Stage::operation,
       "zoom resize: "},
      {"crop above the top", 32 * 32 * 4, 32, 32, {0, -0.1, 16, 16}, 32 * 32 * 4, 32, 32, Stage::operation,
       "zoom resize: "},
      {"empty crop", 32 * 32 * 4, 32, 32, {4, 4, 0, 16}, 32 * 32 * 4, 32, 32, Stage::operation, "zoom resize: "},
      {"crop not finite", 32 * 32 * 4, 32, 32, {NAN, 4, 8, 8}, 32 * 32 * 4, 32, 32, Stage::operation,
       "zoom resize: "},
  };
  BgraResizer r;
  for (const Case& c : cases) {
    Bytes dst(32 * 32 * 4, 9);
    const auto res = r.crop_resize({std::span(src).first(c.src_len), c.sw, c.sh}, c.crop,
                                   {std::span(dst).first(c.dst_len), c.dw, c.dh});
    ASSERT_FALSE(res) << c.name;
    EXPECT_EQ(res.error().stage, c.stage) << c.name;
    EXPECT_TRUE(res.error().text().starts_with(c.prefix)) << c.name << ": " << res.error().text();
    EXPECT_GT(res.error().text().size(), std::string(c.prefix).size()) << c.name;
    EXPECT_EQ(dst, Bytes(32 * 32 * 4, 9)) << c.name;
  }
}

TEST(Resize, OneResizerServesChangingSizes) {
  // A render reuses one resizer while the crop grows and shrinks with the ramps; results must
  // not depend on what it did before.
  const Bytes src = ramp(64, 48);
  BgraResizer reused;
  for (double m : {1.2, 2.8, 1.6, 2.8}) {
    const CropRect crop = crop_for(64, 48, m, {20.3, 30.7});
    Bytes a(64 * 48 * 4), b(64 * 48 * 4);
    ASSERT_TRUE(reused.crop_resize({src, 64, 48}, crop, {a, 64, 48}));
    BgraResizer fresh;
    ASSERT_TRUE(fresh.crop_resize({src, 64, 48}, crop, {b, 64, 48}));
    EXPECT_EQ(a, b) << m;
  }
}

}  // namespace
}  // namespace tavrino::editor
