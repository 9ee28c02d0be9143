// The teleprompter's pure rules: window layout and saved bounds at each DPI scale, slider
// clamps, the script import, the mode cycle and the voice-mode decision.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "teleprompter_ui/teleprompter_rules.hpp"

namespace tavrino::teleprompter {
namespace {

// Checks the teleprompter's rules as plain functions from values to values, with no window or
// microphone. Layout turns the saved logical size into a bar and a canvas in screen pixels, and
// bounds_from_windows goes the other way, so the two have to agree at every scale tested. The
// other tests cover the slider limits, the script import, the choice of sync mode and voice
// worker, and the monitor left free by a recording.
const Rect k_screen{0, 0, 1920, 1080};

TEST(TeleprompterLayout, SizesGapAndClamps) {
  struct Case {
    const char* what;
    int x, y, w, h;
    double scale;
    Rect screen;
    WindowPair want;
  };
  // Size limits of 500 to 1400 by 130 to 720 apply before scaling, so a width of 300 becomes 750
  // at 150 %. The bar's height of 42 and the gap of 6 are scaled and rounded one by one: at 125 %
  // they give 53 and 8, which puts the canvas at 48 + 53 + 8 = 109. Off the bottom right, the
  // position is pulled back until 220 by 120 pixels remain on the screen; when the screen is
  // smaller than that, its top left corner wins.
  const Case cases[] = {
      {"100 %", 240, 48, 640, 240, 1.0, k_screen, {{240, 48, 640, 42}, {240, 96, 640, 240}}},
      {"150 %", 240, 48, 640, 240, 1.5, k_screen, {{240, 48, 960, 63}, {240, 120, 960, 360}}},
      {"125 % rounds halves up", 240, 48, 640, 240, 1.25, k_screen,
       {{240, 48, 800, 53}, {240, 109, 800, 300}}},
      {"too small at 100 %", 0, 0, 300, 50, 1.0, k_screen, {{0, 0, 500, 42}, {0, 48, 500, 130}}},
      {"too small at 150 %", 0, 0, 300, 50, 1.5, k_screen, {{0, 0, 750, 63}, {0, 72, 750, 195}}},
      {"too large", 0, 0, 2000, 1000, 1.0, k_screen, {{0, 0, 1400, 42}, {0, 48, 1400, 720}}},
      {"unset DPI counts as 1", 10, 10, 640, 240, 0.0, k_screen,
       {{10, 10, 640, 42}, {10, 58, 640, 240}}},
      {"scale capped at 3", 0, 0, 640, 240, 4.0, {0, 0, 3840, 2160},
       {{0, 0, 1920, 126}, {0, 144, 1920, 720}}},
      {"off the bottom right", 1900, 1070, 640, 240, 1.0, k_screen,
       {{1700, 960, 640, 42}, {1700, 1008, 640, 240}}},
      {"off the top left", -500, -300, 640, 240, 1.0, k_screen,
       {{0, 0, 640, 42}, {0, 48, 640, 240}}},
      {"monitor left of the origin", -2000, 10, 640, 240, 1.0, {-1280, 0, 3200, 1080},
       {{-1280, 10, 640, 42}, {-1280, 58, 640, 240}}},
      {"left part of a wide desktop stays", -1000, 10, 640, 240, 1.0, {-1280, 0, 3200, 1080},
       {{-1000, 10, 640, 42}, {-1000, 58, 640, 240}}},
      {"screen smaller than the kept corner", 50, 50, 640, 240, 1.0, {0, 0, 200, 100},
       {{0, 0, 640, 42}, {0, 48, 640, 240}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout_windows(c.x, c.y, c.w, c.h, c.scale, c.screen), c.want) << c.what;
  }
}

TEST(TeleprompterLayout, ProvisionalWindows) {
  struct Case {
    WindowBounds bounds;
    WindowPair want;
  };
  // No scale is given, so the bar and the gap keep their plain 42 and 6: 7 + 42 + 6 = 55. The
  // least width here is 480, not the 500 of the full layout.
  const Case cases[] = {
      {{240, 48, 640, 240}, {{240, 48, 640, 42}, {240, 96, 640, 240}}},
      {{5, 7, 300, 50}, {{5, 7, 480, 42}, {5, 55, 480, 130}}},
  };
  for (const auto& c : cases) EXPECT_EQ(provisional_windows(c.bounds), c.want) << c.bounds.width;
}

TEST(TeleprompterLayout, CanvasFollowsTheBar) {
  struct Case {
    const char* what;
    Rect bar, canvas;
    double scale;
    Rect want;
  };
  // The canvas keeps its size but takes its position from the bar; its own 7 and 9 are ignored. At
  // 150 % the top is 200 + 63 + 9 = 272.
  const Case cases[] = {
      {"100 %", {100, 200, 640, 42}, {0, 0, 640, 240}, 1.0, {100, 248, 640, 240}},
      {"150 %", {100, 200, 960, 63}, {7, 9, 960, 360}, 1.5, {100, 272, 960, 360}},
      {"at least 100 x 100", {-50, 30, 640, 42}, {0, 0, 40, 0}, 1.0, {-50, 78, 100, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(canvas_under_bar(c.bar, c.canvas, c.scale), c.want) << c.what;
}

TEST(TeleprompterLayout, SavedBounds) {
  struct Case {
    const char* what;
    Rect bar, canvas;
    double scale;
    WindowBounds want;
  };
  // The position comes from the bar and stays in screen pixels; only the size is divided by the
  // scale. 600 by 150 at 150 % is 400 by 100, which the limits raise to 500 by 130. A scale of 0
  // must count as 1, as it is a divisor here.
  const Case cases[] = {
      {"100 %", {240, 48, 640, 42}, {240, 96, 640, 240}, 1.0, {240, 48, 640, 240}},
      {"150 %", {240, 48, 960, 63}, {240, 120, 960, 360}, 1.5, {240, 48, 640, 240}},
      {"shrunk below the minimum", {-20, 5, 600, 63}, {-20, 77, 600, 150}, 1.5, {-20, 5, 500, 130}},
      {"unset DPI counts as 1", {0, 0, 700, 42}, {0, 48, 700, 300}, 0.0, {0, 0, 700, 300}},
  };
  for (const auto& c : cases) EXPECT_EQ(bounds_from_windows(c.bar, c.canvas, c.scale), c.want) << c.what;
}

// Saving what the layout placed must give back the logical size, or the window would creep on
// every restart.
TEST(TeleprompterLayout, SaveAfterLayoutKeepsTheSize) {
  // Both directions have to round to the nearest: 777 at 1.25 is laid out as 971, and 971 / 1.25 =
  // 776.8 gives 777 again, where cutting off would lose a pixel each time.
  for (double scale : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0}) {
    for (auto [w, h] : std::initializer_list<std::pair<int, int>>{
             {640, 240}, {777, 333}, {501, 131}, {1399, 719}}) {
      // The screen is large enough that no position is moved, and the sizes lie within the limits,
      // so only rounding can make a difference.
      const WindowPair p = layout_windows(240, 48, w, h, scale, {0, 0, 7680, 4320});
      EXPECT_EQ(bounds_from_windows(p.bar, p.canvas, scale), (WindowBounds{240, 48, w, h}))
          << scale << " " << w << "x" << h;
    }
  }
}

TEST(TeleprompterClamps, SpeedOpacityFont) {
  struct Case {
    const char* what;
    std::uint32_t (*clamp)(std::uint32_t);
    std::uint32_t in, want;
  };
  // The limits are 10 to 220 for speed, 15 to 95 for opacity and 14 to 38 for font size; values
  // inside pass unchanged.
  const Case cases[] = {
      {"speed 5", clamp_speed, 5, 10},          {"speed 0", clamp_speed, 0, 10},
      {"speed 500", clamp_speed, 500, 220},     {"speed 42", clamp_speed, 42, 42},
      {"opacity 100", clamp_opacity, 100, 95},  {"opacity 10", clamp_opacity, 10, 15},
      {"opacity 72", clamp_opacity, 72, 72},    {"font 8", clamp_font_size, 8, 14},
      {"font 40", clamp_font_size, 40, 38},     {"font 20", clamp_font_size, 20, 20},
  };
  for (const auto& c : cases) EXPECT_EQ(c.clamp(c.in), c.want) << c.what;
}

TEST(TeleprompterScript, Blank) {
  EXPECT_TRUE(script_blank(""));
  EXPECT_TRUE(script_blank(" \r\n\t "));
  EXPECT_FALSE(script_blank("  x  "));
}

TEST(TeleprompterScript, Import) {
  struct Case {
    const char* what;
    std::string current, file;
    std::optional<std::string> want;
  };
  // No value means that there is nothing to import, so the caller can leave the script alone.
  // Byte-order marks are dropped before the file is judged blank. The last literal is split
  // because the b would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"empty script replaced", "", "Hello\n", "Hello"},
      {"blank script replaced", "  \n\t", "Hello", "Hello"},
      {"appended after one blank line", "Intro\n\n  ", "  Body  ", "Intro\n\nBody"},
      {"current trimmed at both ends", "  Intro", "Body\r\n", "Intro\n\nBody"},
      {"empty file changes nothing", "Intro", "", std::nullopt},
      {"white space file changes nothing", "Intro", " \r\n\t ", std::nullopt},
      {"byte-order mark dropped", "", "\xEF\xBB\xBFXin chào", "Xin chào"},
      {"repeated marks dropped", "A", "\xEF\xBB\xBF\xEF\xBB\xBF B", "A\n\nB"},
      {"only a mark changes nothing", "A", "\xEF\xBB\xBF", std::nullopt},
      {"invalid bytes replaced", "", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(script_after_import(c.current, c.file), c.want) << c.what;
}

TEST(TeleprompterModes, Cycle) {
  struct Case {
    SyncMode current;
    bool addon_ready;
    ModeStep want;
  };
  // The flag is set in one case only: leaving voice_vad without the add-on skips speech_follow and
  // goes straight to timed. The step from timed to voice_vad does not depend on the add-on.
  const Case cases[] = {
      {SyncMode::timed, true, {SyncMode::voice_vad, false}},
      {SyncMode::timed, false, {SyncMode::voice_vad, false}},
      {SyncMode::voice_vad, true, {SyncMode::speech_follow, false}},
      {SyncMode::voice_vad, false, {SyncMode::timed, true}},
      {SyncMode::speech_follow, true, {SyncMode::timed, false}},
      {SyncMode::speech_follow, false, {SyncMode::timed, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_sync_mode(c.current, c.addon_ready), c.want)
        << config::choice_name(c.current) << " ready=" << c.addon_ready;
  }
}

TEST(TeleprompterModes, VoiceDecision) {
  struct Case {
    bool scrolling;
    SyncMode mode;
    VoiceDecision want;
  };
  // A worker runs only while the text scrolls and the mode listens to the voice. Speech starts out
  // as loading and voice activity as waiting, and only the speech row flips the last two fields.
  const Case cases[] = {
      {false, SyncMode::timed, {VoiceWorker::none, VoiceState::idle, true, false}},
      {false, SyncMode::voice_vad, {VoiceWorker::none, VoiceState::idle, true, false}},
      {false, SyncMode::speech_follow, {VoiceWorker::none, VoiceState::idle, true, false}},
      {true, SyncMode::timed, {VoiceWorker::none, VoiceState::idle, true, false}},
      {true, SyncMode::voice_vad, {VoiceWorker::voice_activity, VoiceState::waiting, true, false}},
      {true, SyncMode::speech_follow, {VoiceWorker::speech, VoiceState::loading, false, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_voice_mode(c.scrolling, c.mode), c.want)
        << c.scrolling << " " << config::choice_name(c.mode);
  }
}

// Where a Wayland monitor or area recording looks, and whether the teleprompter is there.
TEST(TeleprompterRules, WhereTheRecordingLooksAndWhereTheTeleprompterCanGo) {
  const std::vector<capture::MonitorInfo> two{{0, "A", 0, 0, 1280, 720, true}, {1, "B", 1280, 0, 1280, 720, false}};
  const Rect all{0, 0, 2560, 720};
  struct Case {
    const char* mode;
    std::int32_t screen_index;
    std::optional<Rect> area;
    std::optional<std::uint32_t> free;
  };
  // The region starts at x = 1300, so it lies on the second monitor and leaves monitor 0 free.
  // With both monitors recorded there is an area but no free monitor; with a window there is no
  // area to ask about.
  const Case cases[] = {
      {"fullscreen", 0, Rect{0, 0, 1280, 720}, 1u},
      {"fullscreen", 1, Rect{1280, 0, 1280, 720}, 0u},
      {"fullscreen", 9, Rect{0, 0, 1280, 720}, 1u},  // past the list: the first, as a recording takes it
      {"fullscreen", -1, all, std::nullopt},       // every monitor is recorded
      {"region", 0, Rect{1300, 100, 200, 100}, 0u},
      {"window", 0, std::nullopt, std::nullopt},   // a window's stream holds that window only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.screen_index));
    config::AppConfig cfg;
    cfg.capture_mode = config::choice_from<config::CaptureMode>(c.mode);
    cfg.screen_index = c.screen_index;
    // The region is set for every case, so the fullscreen and window rows also show that it is
    // ignored outside region mode.
    cfg.region = {1300, 100, 200, 100};
    const auto area = planned_area(cfg, two, all);
    EXPECT_EQ(area, c.area);
    if (area) {
      EXPECT_EQ(free_monitor(two, *area), c.free);
    }
  }
  // Touching edges do not meet; one shared pixel does.
  EXPECT_FALSE(rects_meet({0, 0, 1280, 720}, {1280, 0, 10, 10}));
  // The first monitor's last pixel is 1279, 719, so this one is shared. A rectangle without width,
  // as on the next line, meets nothing even from inside.
  EXPECT_TRUE(rects_meet({0, 0, 1280, 720}, {1279, 719, 10, 10}));
  EXPECT_FALSE(rects_meet({0, 0, 0, 720}, {0, 0, 10, 10}));
  // The default bounds lie on the first monitor; moved, on the second, size kept.
  const WindowBounds b{240, 48, 640, 240};
  EXPECT_TRUE(rects_meet(teleprompter_extent(b, 1.0), {0, 0, 1280, 720}));
  // The old x of 240 is not carried over: the window is placed 48 pixels from the new monitor's
  // left edge, 1280 + 48 = 1328.
  const WindowBounds moved = bounds_on_monitor(b, two[1]);
  EXPECT_EQ(moved, (WindowBounds{1328, 48, 640, 240}));
  EXPECT_FALSE(rects_meet(teleprompter_extent(moved, 1.0), {0, 0, 1280, 720}));
}

}  // namespace
}  // namespace tavrino::teleprompter
