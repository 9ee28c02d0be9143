// The floating bar: where it goes over the recorded area, what a press at each column does, the
// time it shows.
#include "overlays/floating_bar_rules.hpp"

#include "overlays/caption_rules.hpp"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

namespace tavrino::overlays {
namespace {

// A 1920 x 1080 primary, a 1280 x 1024 monitor to its left and a 1280 x 720 one above it.
const std::vector<capture::MonitorInfo> k_monitors{{0, "A", 0, 0, 1920, 1080, true},
                                                   {1, "L", -1280, 0, 1280, 1024, false},
                                                   {2, "U", 200, -720, 1280, 720, false}};

TEST(FloatingBarRules, SitsCentredNearTheTopOfTheRecordedArea) {
  struct Case {
    const char* name;
    capture::ScreenRect area;
    bool canvas;
    capture::ScreenRect expected;
  };
  const Case cases[] = {
      {"full HD screen", {0, 0, 1920, 1080}, true, {764, 16, 392, 44}},
      {"window, small bar", {100, 200, 800, 600}, false, {374, 216, 252, 44}},
      {"area above the desktop", {0, -100, 1920, 1080}, true, {764, 12, 392, 44}},
      {"y + 16 = 13 stays", {0, -3, 1920, 1080}, true, {764, 13, 392, 44}},
      {"y + 16 = 12 goes to 12", {0, -4, 1920, 1080}, true, {764, 12, 392, 44}},
      {"monitor left of the primary", {-1280, 0, 1280, 1024}, true, {-836, 16, 392, 44}},
      {"monitor above the primary", {200, -720, 1280, 720}, true, {644, -704, 392, 44}},
      {"area starting above the upper monitor", {200, -800, 1280, 720}, false, {714, -708, 252, 44}},
      // Narrower than the bar: the quotient truncates toward zero, as integer division does.
      {"area narrower than the bar", {500, 500, 101, 200}, false, {425, 516, 252, 44}},
  };
  for (const Case& c : cases) EXPECT_EQ(bar_rect(c.area, c.canvas, k_monitors), c.expected) << c.name;
}

// However far the area reaches past the monitors, the whole bar stays on one of them: the one
// showing most of the area, else the nearest.
TEST(FloatingBarRules, StaysWholeOnAMonitor) {
  struct Case {
    const char* name;
    capture::ScreenRect area;
    capture::ScreenRect expected;
  };
  const Case cases[] = {
      {"narrow area at the left edge", {0, 0, 101, 200}, {0, 16, 392, 44}},
      {"window mostly past the right edge", {1800, 100, 600, 400}, {1528, 116, 392, 44}},
      {"window near the bottom", {300, 1060, 600, 400}, {404, 1036, 392, 44}},
      {"mostly on the left monitor", {-900, 500, 1000, 300}, {-596, 516, 392, 44}},
      {"mostly on the primary", {-100, 500, 1000, 300}, {204, 516, 392, 44}},
      {"in the gap under the left monitor", {-1000, 1050, 300, 200}, {-1046, 980, 392, 44}},
      {"far off to the right", {5000, 5000, 100, 100}, {1528, 1036, 392, 44}},
      {"far off to the top left", {-5000, -5000, 100, 100}, {-1280, 12, 392, 44}},
      {"widths past 2^31", {0, 0, INT32_MAX, INT32_MAX}, {1528, 16, 392, 44}},
  };
  for (const Case& c : cases) EXPECT_EQ(bar_rect(c.area, true, k_monitors), c.expected) << c.name;
  // Without monitors the area alone decides, as on a desktop whose top is row 0.
  EXPECT_EQ(bar_rect({5000, 5000, 100, 300}, true, {}), (capture::ScreenRect{4854, 5016, 392, 44}));
  EXPECT_EQ(bar_rect({0, -100, 1920, 1080}, true, {}), (capture::ScreenRect{764, 12, 392, 44}));
  // A monitor smaller than the bar keeps its top-left corner.
  EXPECT_EQ(bar_rect({0, 0, 320, 32}, true, {{0, "tiny", 0, 0, 320, 32, true}}), (capture::ScreenRect{0, 0, 392, 44}));
}

// The caption is recorded and the bar is not: on an area too short for both, the bar leaves the
// caption's lane (caption_lane, where captions of any width go) and sits outside the area.
TEST(FloatingBarRules, NeverCoversTheCaption) {
  struct Case {
    const char* name;
    capture::ScreenRect area;
    bool canvas;
    capture::ScreenRect expected;
  };
  const Case cases[] = {
      {"tall enough: 16 below the top", {100, 300, 800, 128}, true, {304, 316, 392, 44}},
      {"one row short: 8 above the area", {100, 300, 800, 127}, true, {304, 248, 392, 44}},
      {"strip 64 high", {600, 500, 640, 64}, false, {794, 448, 252, 44}},
      {"strip 10 high", {600, 500, 640, 10}, true, {724, 448, 392, 44}},
      {"at the monitor's top: below the area", {0, 0, 1920, 100}, true, {764, 108, 392, 44}},
      {"upper monitor's top: below the area", {200, -720, 1280, 90}, true, {644, -622, 392, 44}},
      {"short monitor: below the area, kept on it", {0, 0, 1920, 100}, false, {834, 86, 252, 44}},
      {"narrow strip at the left edge", {0, 500, 101, 64}, true, {0, 448, 392, 44}},
      // The lane's middle lies far right of the monitor: clear of the bar kept on it.
      {"area past the 32-bit range", {0, 1000, INT32_MAX, 60}, true, {1528, 1016, 392, 44}},
  };
  const std::vector<capture::MonitorInfo> short_monitor{{0, "S", 0, 0, 1920, 130, true}};
  for (const Case& c : cases) {
    const bool on_short = std::string(c.name).starts_with("short monitor");
    const capture::ScreenRect bar = bar_rect(c.area, c.canvas, on_short ? short_monitor : k_monitors);
    EXPECT_EQ(bar, c.expected) << c.name;
    const capture::ScreenRect lane = caption_lane(c.area);
    const bool apart = bar.y + bar.height <= lane.y || lane.y + lane.height <= bar.y ||
                       std::int64_t{bar.x} + bar.width <= lane.x || std::int64_t{lane.x} + lane.width <= bar.x;
    EXPECT_TRUE(apart) << c.name;
  }
  // A monitor too short for the bar and a caption side by side: the usual place.
  EXPECT_EQ(bar_rect({0, 0, 320, 60}, false, {{0, "tiny", 0, 0, 320, 60, true}}), (capture::ScreenRect{34, 16, 252, 44}));
}

TEST(FloatingBarRules, PressesActByColumn) {
  using A = BarAction;
  struct Case {
    int x;
    A small, with_canvas;
  };
  const Case cases[] = {
      {-20, A::drag, A::drag},  // a press left of the bar while it follows the pointer
      {0, A::drag, A::drag},
      {127, A::drag, A::drag},
      {128, A::pause_resume, A::pause_resume},
      {188, A::pause_resume, A::pause_resume},
      {189, A::none, A::none},
      {190, A::stop, A::toggle_draw},
      {248, A::stop, A::toggle_draw},
      {249, A::none, A::toggle_draw},
      {272, A::none, A::toggle_draw},
      {273, A::none, A::none},
      {275, A::none, A::none},
      {276, A::none, A::clear},
      {324, A::none, A::clear},
      {325, A::none, A::none},
      {327, A::none, A::none},
      {328, A::none, A::stop},
      {388, A::none, A::stop},
      {389, A::none, A::none},
      {500, A::none, A::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bar_hit(c.x, false), c.small) << "small bar, x = " << c.x;
    EXPECT_EQ(bar_hit(c.x, true), c.with_canvas) << "bar with canvas, x = " << c.x;
  }
}

TEST(FloatingBarRules, ElapsedTimeHasTwoDigitsEachAndMinutesPast99) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "00:00"}, {9, "00:09"}, {59, "00:59"}, {60, "01:00"}, {3599, "59:59"}, {3600, "60:00"}, {6000, "100:00"},
      {6039, "100:39"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(elapsed_text(seconds), text) << seconds;
}

// The text painter is the desktop's font engine; here it only notes what it was asked to draw.
struct TextCall {
  Rect box;
  std::string text;
  int px;
  Colour colour;
  bool operator==(const TextCall&) const = default;
};

struct NotedText {
  std::vector<TextCall> calls;
  TextPainter painter() {
    return [this](PixelBuffer&, Rect box, std::string_view text, int px, Colour c) {
      calls.push_back({box, std::string(text), px, c});
    };
  }
};

using Bgra = std::array<int, 4>;
Bgra pixel(const PixelBuffer& pic, int x, int y) {
  const std::uint8_t* p = pic.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

TEST(FloatingBarPicture, ButtonsDotAndBackgroundPerState) {
  // Premultiplied B, G, R, A. The background 242/(30, 28, 28): (26, 26, 28, 242); the grey
  // pill 220/(76, 72, 72) over it: 26 * 35/255 + 72 * 220/255 = 65.7, ...; truncated.
  constexpr Bgra background{26, 26, 28, 242};
  constexpr Bgra grey_pill{65, 65, 69, 253};
  constexpr Bgra amber_pill{10, 151, 241, 254};
  constexpr Bgra blue_pill{255, 122, 0, 255};
  constexpr Bgra stop{72, 29, 225, 255};
  constexpr Bgra half_stop{49, 27, 126, 248};
  constexpr Bgra red_dot{58, 69, 255, 255};
  constexpr Bgra amber_dot{10, 159, 255, 255};
  struct Probe {
    int x, y;
    Bgra expected;
  };
  struct Case {
    const char* name;
    BarState state;
    int width;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"small bar recording",
       {.elapsed_seconds = 5, .paused = false, .draw_mode = false, .has_canvas = false},
       252,
       {{60, 3, background}, {20, 21, red_dot}, {158, 22, grey_pill}, {189, 22, background}, {218, 22, stop},
        // Rows 7 and 36 are the pill's own rounded edge, half covered even mid-button.
        {218, 8, stop}, {218, 35, stop}, {218, 7, half_stop}, {218, 36, half_stop}, {218, 6, background},
        {218, 37, background}}},
      {"small bar paused",
       {.elapsed_seconds = 5, .paused = true, .draw_mode = false, .has_canvas = false},
       252,
       {{20, 21, amber_dot}, {158, 22, amber_pill}, {218, 22, stop}}},
      {"with canvas, not drawing",
       {.elapsed_seconds = 65, .paused = false, .draw_mode = false, .has_canvas = true},
       392,
       {{158, 22, grey_pill}, {231, 22, grey_pill}, {271, 22, background}, {299, 22, grey_pill}, {325, 22, background},
        {356, 22, stop}, {387, 22, background}}},
      {"with canvas, drawing",
       {.elapsed_seconds = 65, .paused = false, .draw_mode = true, .has_canvas = true},
       392,
       {{231, 22, blue_pill}, {299, 22, grey_pill}}},
  };
  for (const Case& c : cases) {
    const PixelBuffer pic = paint_bar(c.state, {});
    ASSERT_EQ(pic.width(), c.width) << c.name;
    ASSERT_EQ(pic.height(), 44) << c.name;
    for (const Probe& p : c.probes)
      EXPECT_EQ(pixel(pic, p.x, p.y), p.expected) << c.name << " at " << p.x << "," << p.y;
    // The rounded ends leave the corners clear.
    EXPECT_EQ(pixel(pic, 0, 0), (Bgra{0, 0, 0, 0})) << c.name;
    EXPECT_EQ(pixel(pic, c.width - 1, 43), (Bgra{0, 0, 0, 0})) << c.name;
  }
}

TEST(FloatingBarPicture, TextsGoIntoTheirBoxes) {
  constexpr Colour white{255, 255, 255, 255};
  constexpr Colour light{255, 247, 245, 245};
  struct Case {
    const char* name;
    BarState state;
    std::vector<TextCall> calls;
  };
  const Case cases[] = {
      {"small bar",
       {.elapsed_seconds = 65, .paused = false, .draw_mode = false, .has_canvas = false},
       {{{32, 0, 90, 44}, "01:05", 15, light}, {{130, 7, 57, 30}, "⏸", 14, white}, {{192, 7, 53, 30}, "■", 14, white}}},
      {"with canvas, paused",
       {.elapsed_seconds = 6000, .paused = true, .draw_mode = true, .has_canvas = true},
       {{{32, 0, 90, 44}, "100:00", 15, light},
        {{130, 7, 57, 30}, "▶", 14, white},
        {{192, 7, 79, 30}, "✎ Draw", 13, white},
        {{276, 7, 47, 30}, "✕", 14, light},
        {{328, 7, 57, 30}, "■", 14, white}}},
  };
  for (const Case& c : cases) {
    NotedText noted;
    paint_bar(c.state, noted.painter());
    EXPECT_EQ(noted.calls, c.calls) << c.name;
  }
}

}  // namespace
}  // namespace tavrino::overlays
