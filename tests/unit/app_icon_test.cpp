/*
 * Draws the application icon at sizes 64 and 32, idle and recording, and checks the returned bytes
 * as RGBA colours. A table of hand-worked pixels fixes single points, and each row is compared
 * only with the drawing of its own size. A second check scans whole pictures for two exact
 * colours, so a status dot or highlight drawn in the wrong state is found wherever it lands. Sizes
 * of zero or less must give an empty buffer.
 */
#include "main/app_icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace tavrino::app {
namespace {

using Rgba = std::array<int, 4>;

// Rows follow each other without padding, four bytes a pixel: at size 64, (7, 6) starts at byte (6
// * 64 + 7) * 4 = 1564. The index is not checked, so x and y must lie inside the picture.
Rgba pixel(const std::vector<std::uint8_t>& px, int size, int x, int y) {
  const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 4;
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

constexpr Rgba k_clear{0, 0, 0, 0};
constexpr Rgba k_white{255, 255, 255, 255};
// Close to k_highlight but not equal to it, so the centre dot is not counted when a test looks for
// the highlight by exact colour.
constexpr Rgba k_centre_normal{255, 238, 241, 255};
constexpr Rgba k_highlight{255, 240, 242, 255};
constexpr Rgba k_status{52, 211, 153, 255};

// In the gradient rows t is (x + y) / (2 * size), for example (7 + 6) / 128 = 13/128; the reason
// text goes into the failure trace.
struct Expected {
  int size;
  int x, y;
  Rgba normal, recording;
  const char* why;
};

// Values worked out by hand from the drawing rules. N = 64: c 2, margin 2, radius 14, centre 32,
// dot centre (49.2, 14.8). N = 32: c 1, margin 1, radius 7, centre 16, dot centre (24.6, 7.4).
const Expected k_pixels[] = {
    {64, 0, 0, k_clear, k_clear, "corner"},
    {64, 63, 63, k_clear, k_clear, "corner"},
    {64, 1, 32, k_clear, k_clear, "left margin"},
    {64, 6, 6, k_clear, k_clear, "top-left arc: 10^2 + 10^2 > 14^2"},
    {64, 7, 6, {248, 86, 103, 255}, {248, 86, 103, 255}, "top-left arc: 9^2 + 10^2 <= 14^2, t = 13/128"},
    {64, 2, 15, k_clear, k_clear, "left edge in the corner zone: 14^2 + 1^2 > 14^2"},
    {64, 57, 57, k_clear, k_clear, "bottom-right arc: 10^2 + 10^2 > 14^2"},
    {64, 57, 56, {197, 26, 65, 255}, {197, 26, 65, 255}, "bottom-right arc inside, t = 113/128"},
    {64, 32, 32, k_centre_normal, k_white, "centre dot"},
    {64, 32, 46, {215, 47, 78, 255}, {215, 47, 78, 255}, "d = 14, just inside the ring, t = 78/128"},
    {64, 32, 47, k_white, k_white, "d = 15, ring"},
    {64, 48, 32, k_white, k_white, "d = 16, ring"},
    {64, 49, 15, k_highlight, k_status, "on the dot centre"},
    {64, 49, 19, {220, 53, 82, 255}, k_status, "e = 4.2: status dot only, t = 68/128"},
    {32, 0, 0, k_clear, k_clear, "corner"},
    {32, 3, 3, k_clear, k_clear, "top-left arc: 5^2 + 5^2 > 7^2"},
    {32, 4, 3, {247, 85, 102, 255}, {247, 85, 102, 255}, "top-left arc: 4^2 + 5^2 <= 7^2, t = 7/64"},
    {32, 1, 7, k_clear, k_clear, "left edge in the corner zone"},
    {32, 16, 16, k_centre_normal, k_white, "centre dot"},
    {32, 20, 16, k_centre_normal, k_white, "d = 4, centre dot"},
    {32, 21, 16, {217, 50, 80, 255}, {217, 50, 80, 255}, "d = 5, gradient, t = 37/64"},
    {32, 24, 16, k_white, k_white, "d = 8, ring"},
    {32, 25, 7, k_highlight, k_status, "e = 0.57"},
    {32, 24, 9, {221, 54, 83, 255}, k_status, "e = 1.71: status dot only, t = 33/64"},
};

TEST(AppIcon, PixelsFollowTheDrawingRules) {
  for (int size : {64, 32}) {
    const auto normal = draw_app_icon(size, false);
    const auto recording = draw_app_icon(size, true);
    // Fatal on purpose: pixel() below would read past the end of a shorter buffer. Size 64 needs
    // 64 * 64 * 4 = 16384 bytes.
    ASSERT_EQ(normal.size(), static_cast<std::size_t>(size * size * 4));
    ASSERT_EQ(recording.size(), normal.size());
    for (const Expected& e : k_pixels) {
      if (e.size != size) continue;
      SCOPED_TRACE(std::to_string(size) + " (" + std::to_string(e.x) + "," + std::to_string(e.y) + ") " + e.why);
      EXPECT_EQ(pixel(normal, size, e.x, e.y), e.normal);
      EXPECT_EQ(pixel(recording, size, e.x, e.y), e.recording);
    }
  }
}

TEST(AppIcon, StatusDotGreenOnlyWhenRecordingAndHighlightOnlyWhenNot) {
  for (int size : {64, 32}) {
    SCOPED_TRACE(size);
    const auto normal = draw_app_icon(size, false);
    const auto recording = draw_app_icon(size, true);
    int green_in_normal = 0, green_in_recording = 0, highlight_in_normal = 0, highlight_in_recording = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        // The comparison adds 0 or 1, so each counter ends as the number of pixels with exactly
        // that colour.
        green_in_normal += pixel(normal, size, x, y) == k_status;
        green_in_recording += pixel(recording, size, x, y) == k_status;
        highlight_in_normal += pixel(normal, size, x, y) == k_highlight;
        highlight_in_recording += pixel(recording, size, x, y) == k_highlight;
      }
    }
    EXPECT_EQ(green_in_normal, 0);
    EXPECT_GT(green_in_recording, 0);
    EXPECT_GT(highlight_in_normal, 0);
    EXPECT_EQ(highlight_in_recording, 0);
  }
}

// The negative size matters as well as zero: turned into an unsigned length unchecked, -32 would
// become a huge number.
TEST(AppIcon, NonPositiveSizeGivesNoPixels) {
  EXPECT_TRUE(draw_app_icon(0, false).empty());
  EXPECT_TRUE(draw_app_icon(-32, true).empty());
}

}  // namespace
}  // namespace tavrino::app
