// The floating bar: where it goes over the recorded area, what a press at each column does, the
// time it shows.
#include "overlays/floating_bar_rules.hpp"

#include <gtest/gtest.h>

namespace tavrino::overlays {
namespace {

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
      // Narrower than the bar: the quotient truncates toward zero, as integer division does.
      {"area narrower than the bar", {0, 0, 101, 64}, false, {-75, 16, 252, 44}},
  };
  for (const Case& c : cases) EXPECT_EQ(bar_rect(c.area, c.canvas), c.expected) << c.name;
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

}  // namespace
}  // namespace tavrino::overlays
