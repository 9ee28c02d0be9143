// Recording rules that need no desktop: targets, names, bitrates, timing, the event log and its
// sidecar, and the non-blocking input slot.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "recorder/event_log.hpp"
#include "recorder/input_events.hpp"
#include "recorder/session_rules.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::recorder {
namespace {

using test::read_text_file;
using test::TempDir;

using namespace std::chrono_literals;
using capture::AreaTarget;
using capture::WindowTarget;

// The second monitor is short and odd-sized on purpose: it ends at x = 1920 + 1365 = 3285 and y =
// 63, so a point such as (2000, 500) lies on the virtual desktop but on no monitor.
const std::vector<capture::MonitorInfo> k_monitors{{0, "A", 0, 0, 1920, 1080, true}, {1, "B", 1920, 0, 1365, 63, false}};
// One column wider than the monitors together (3286 against 3285), which keeps the width even when
// the whole desktop is the target.
const capture::ScreenRect k_virtual{0, 0, 3286, 1080};
const std::vector<capture::WindowInfo> k_windows{{11, "Editor - notes.txt", 801, 600}, {22, "Terminal", 50, 700}};

// Stands in for asking the desktop where a window is. Only window 22 has a place; window 11 gives
// nothing, and the cases that pick it still resolve, so a missing rectangle is no reason to refuse
// a target.
std::optional<capture::ScreenRect> rect_of(std::uint64_t w) {
  if (w == 22) return capture::ScreenRect{300, 200, 50, 700};
  return std::nullopt;
}

TEST(RecorderTargets, ResolveByMode) {
  struct Case {
    const char* mode;
    std::int32_t screen_index;
    config::RegionRect region;
    std::string title;
    // Empty when nothing is pending. A pending window outranks the title: "Term" with 11 pending
    // gives window 11, not the terminal.
    std::optional<std::int64_t> pending;
    capture::CaptureTarget expected;
  };
  // Sizes are raised to a minimum and then to an even number. The region 15 x 101 at y = -20 loses
  // 20 rows, leaving 81, which becomes 82, and its width of 15 rises to 32. Windows have a higher
  // floor: the terminal's 50 columns become 64, and the editor's 801 become 802.
  const std::vector<Case> cases{
      {"fullscreen", 0, {}, "", {}, AreaTarget{0, 0, 1920, 1080, true}},
      {"fullscreen", 1, {}, "", {}, AreaTarget{1920, 0, 1366, 64, true}},   // raised and evened
      {"fullscreen", 7, {}, "", {}, AreaTarget{0, 0, 1920, 1080, true}},   // past the end: the first
      {"screen", -1, {}, "", {}, AreaTarget{0, 0, 3286, 1080, true}},      // whole desktop, fast engine too
      {"region", 0, {10, -20, 15, 101}, "", {}, AreaTarget{10, 0, 32, 82, true}},  // cut at the top
      {"region", 0, {5, 5, 33, 32}, "", {}, AreaTarget{5, 5, 34, 32, true}},
      {"window", 0, {}, "Term", {}, WindowTarget{22, 64, 700}},             // title substring
      {"window", 0, {}, "Term", 11, WindowTarget{11, 802, 600}},            // pending window first
      {"window", 0, {}, "", 22, WindowTarget{22, 64, 700}},                 // pending, no title
      {"window", 0, {}, "Editor", 0, WindowTarget{11, 802, 600}},           // 0 is no pick
  };
  for (const auto& c : cases) {
    config::AppConfig cfg;
    cfg.capture_mode = config::choice_from<config::CaptureMode>(c.mode);
    cfg.screen_index = c.screen_index;
    cfg.region = c.region;
    cfg.target_window_title = c.title;
    // Monitors, desktop, windows and the rectangle lookup are all passed in, so the choice of
    // target can be tested without a display.
    auto r = resolve_target(cfg, c.pending, k_monitors, k_virtual, k_windows, rect_of);
    ASSERT_TRUE(r) << c.mode;
    // The alternative held by the expected value picks the branch. get_if gives null for another
    // alternative, so the ASSERT on the result's pointer has to come before its fields are read.
    if (auto* e = std::get_if<AreaTarget>(&c.expected)) {
      auto* a = std::get_if<AreaTarget>(&r->target);
      ASSERT_TRUE(a) << c.mode;
      EXPECT_EQ(std::tie(a->x, a->y, a->width, a->height, a->use_duplication),
                std::tie(e->x, e->y, e->width, e->height, e->use_duplication))
          << c.mode << " " << c.screen_index;
    } else {
      auto* e2 = std::get_if<WindowTarget>(&c.expected);
      auto* w = std::get_if<WindowTarget>(&r->target);
      ASSERT_TRUE(w) << c.title;
      EXPECT_EQ(std::tie(w->window, w->width, w->height), std::tie(e2->window, e2->width, e2->height)) << c.title;
    }
  }
  config::AppConfig cfg;
  cfg.capture_mode = config::CaptureMode::window;
  cfg.target_window_title = "Term";
  auto r = resolve_target(cfg, {}, k_monitors, k_virtual, k_windows, rect_of);
  // The rectangle keeps the 50 x 700 that rect_of gave, while the target for the same window is 64
  // wide. The two differ whenever a window is below the minimum or odd.
  EXPECT_EQ(r->rect, (capture::ScreenRect{300, 200, 50, 700}));  // read again for the overlays
}

// Only the window the person picked is recorded, and only a region that shows on a monitor:
// anything else is refused with its reason, never replaced by another window or by black.
TEST(RecorderTargets, RefusesAnotherWindowOrAnInvisibleRegion) {
  using R = TargetRefusal;
  struct Case {
    const char* name;
    const char* mode;
    config::RegionRect region;
    std::string title;
    std::optional<std::int64_t> pending;
    std::vector<capture::WindowInfo> windows;
    // Each refusal has its own value, so the order of the checks shows: with no windows at all the
    // answer is no_window, even though window 22 is pending.
    TargetRefusal expected;
  };
  // Edges on the right and bottom are exclusive: x = -100 with width 100 ends at 0 and shows
  // nothing, and x = 3286 is already past the desktop. A zero width or height is refused and not
  // raised to the 32-pixel minimum. A pending window that is gone is refused even when the title
  // would match another one.
  const std::vector<Case> cases{
      {"no window open", "window", {}, "Term", 22, {}, R::no_window},
      {"nothing ever picked", "window", {}, "", {}, k_windows, R::no_window_picked},
      {"remembered title matches nothing", "window", {}, "Secret chat", {}, k_windows, R::window_gone},
      {"titles are case-sensitive", "window", {}, "term", {}, k_windows, R::window_gone},
      {"picked window closed", "window", {}, "", 99, k_windows, R::window_gone},
      {"picked window closed, title of another", "window", {}, "Term", 99, k_windows, R::window_gone},
      {"above and left, empty", "region", {-500, -500, 0, 0}, "", {}, {}, R::region_off_screen},
      {"below and right", "region", {5000, 5000, 100, 100}, "", {}, {}, R::region_off_screen},
      {"empty on the screen", "region", {100, 100, 0, 0}, "", {}, {}, R::region_off_screen},
      {"zero height", "region", {100, 100, 200, 0}, "", {}, {}, R::region_off_screen},
      {"ends at the left edge", "region", {-100, 0, 100, 100}, "", {}, {}, R::region_off_screen},
      {"starts at the right edge", "region", {3286, 0, 100, 100}, "", {}, {}, R::region_off_screen},
      {"below the short monitor", "region", {2000, 500, 100, 100}, "", {}, {}, R::region_off_screen},
      {"huge, all off", "region", {3300, 0, 0xFFFF'FFFFu, 0xFFFF'FFFFu}, "", {}, {}, R::region_off_screen},
  };
  for (const auto& c : cases) {
    config::AppConfig cfg;
    cfg.capture_mode = config::choice_from<config::CaptureMode>(c.mode);
    cfg.region = c.region;
    cfg.target_window_title = c.title;
    auto r = resolve_target(cfg, c.pending, k_monitors, k_virtual, c.windows, rect_of);
    // Must hold before error() is read, since a result that holds a target has no error.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
  }
}

// A region partly off the desktop records the part on it (the overlays sit there too); raising a
// thin one to its minimum keeps it inside; sizes past 2^31 never wrap.
TEST(RecorderTargets, RegionsAreCutToTheDesktop) {
  struct Case {
    const char* name;
    config::RegionRect region;
    AreaTarget expected;
  };
  // The region is cut first, then raised, then moved back inside. At x = 3280 with width 20 only 6
  // columns remain; they are raised to 32, and the left edge moves to 3286 - 32 = 3254. The cut
  // follows the virtual desktop and not the single monitor: at x = 3200 the height stays 200
  // although that monitor is 63 high. The sizes of 2^31 and more turn negative if read as signed
  // 32-bit numbers.
  const std::vector<Case> cases{
      {"above and left", {-100, -100, 420, 340}, {0, 0, 320, 240, true}},
      {"past the bottom", {100, 1000, 200, 200}, {100, 1000, 200, 80, true}},
      {"past the right, on the short monitor", {3200, 0, 200, 200}, {3200, 0, 86, 200, true}},
      {"thin at the right edge", {3280, 10, 20, 21}, {3254, 10, 32, 32, true}},
      {"odd part", {-1, 0, 102, 100}, {0, 0, 102, 100, true}},
      {"the whole desktop", {0, 0, 3286, 1080}, {0, 0, 3286, 1080, true}},
      {"width and height of 2^31", {0, 0, 0x8000'0000u, 0x8000'0000u}, {0, 0, 3286, 1080, true}},
      {"largest sizes from far left", {INT32_MIN, INT32_MIN, 0xFFFF'FFFFu, 0xFFFF'FFFFu}, {0, 0, 3286, 1080, true}},
      {"largest sizes from inside", {10, 20, 0xFFFF'FFFFu, 0xFFFF'FFFFu}, {10, 20, 3276, 1060, true}},
  };
  for (const auto& c : cases) {
    config::AppConfig cfg;
    cfg.capture_mode = config::CaptureMode::region;
    cfg.region = c.region;
    // The window list is empty here: region mode resolves without one.
    auto r = resolve_target(cfg, {}, k_monitors, k_virtual, {}, rect_of);
    ASSERT_TRUE(r) << c.name;
    auto* a = std::get_if<AreaTarget>(&r->target);
    ASSERT_TRUE(a) << c.name;
    const AreaTarget& e = c.expected;
    EXPECT_EQ(std::tie(a->x, a->y, a->width, a->height, a->use_duplication),
              std::tie(e.x, e.y, e.width, e.height, e.use_duplication))
        << c.name;
    // For a region the rectangle equals the target after cutting, raising and evening, unlike a
    // window's, which keeps its unraised size.
    EXPECT_EQ(r->rect, (capture::ScreenRect{e.x, e.y, static_cast<std::int32_t>(e.width),
                                            static_cast<std::int32_t>(e.height)}))
        << c.name;
  }
}

// On Wayland the portal's streams decide the target; the settings only say what kind to ask for.
TEST(RecorderTargets, CastStreamsByMode) {
  using capture::CastSources;
  using capture::CastSourceType;
  // The second stream starts above the first and has odd sizes, so a box around both needs a
  // negative top and rounding: x from 0 to 1280 + 1023 = 2303, y from -100 to 720, which gives
  // 2304 x 820.
  const std::vector<capture::CastStream> two{{41, 0, 0, 1280, 720, CastSourceType::monitor},
                                             {42, 1280, -100, 1023, 601, CastSourceType::monitor}};
  const std::vector<capture::CastStream> window{{43, 0, 0, 801, 63, CastSourceType::window}};
  struct Case {
    const char* mode;
    std::int32_t screen_index;
    std::vector<capture::CastStream> streams;
    // What the settings make us request, before any stream exists. Only a fullscreen index of -1
    // asks for all monitors here; a region asks for one monitor.
    CastSources asked;
    capture::CaptureTarget expected;
  };
  // The screen index does not index the streams: index 3 with a single stream takes that stream. A
  // window target carries the stream's own number, 43, as its window. No area from a stream uses
  // duplication.
  const std::vector<Case> cases{
      {"fullscreen", 0, two, CastSources::monitor, AreaTarget{0, 0, 1280, 720, false}},       // the first stream
      {"fullscreen", 3, {two[1]}, CastSources::monitor, AreaTarget{1280, -100, 1024, 602, false}},  // evened
      {"fullscreen", -1, two, CastSources::all_monitors, AreaTarget{0, -100, 2304, 820, false}},  // around all
      {"region", -1, {two[1]}, CastSources::monitor, AreaTarget{1300, -50, 200, 100, false}},    // as set
      {"window", 0, window, CastSources::window, WindowTarget{43, 802, 64}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.screen_index));
    config::AppConfig cfg;
    cfg.capture_mode = config::choice_from<config::CaptureMode>(c.mode);
    cfg.screen_index = c.screen_index;
    // Set for each case, but only region mode may use it; the other modes would show these numbers
    // if they read it by mistake.
    cfg.region = {1300, -50, 200, 100};
    EXPECT_EQ(cast_sources_for(cfg), c.asked);
    auto r = resolve_cast_target(cfg, c.streams);
    ASSERT_TRUE(r);
    if (auto* e = std::get_if<AreaTarget>(&c.expected)) {
      auto* a = std::get_if<AreaTarget>(&r->target);
      ASSERT_TRUE(a);
      EXPECT_EQ(std::tie(a->x, a->y, a->width, a->height, a->use_duplication),
                std::tie(e->x, e->y, e->width, e->height, e->use_duplication));
    } else {
      auto* e2 = std::get_if<WindowTarget>(&c.expected);
      auto* w = std::get_if<WindowTarget>(&r->target);
      ASSERT_TRUE(w);
      EXPECT_EQ(std::tie(w->window, w->width, w->height), std::tie(e2->window, e2->width, e2->height));
    }
  }
  // No stream, or one of unknown size, is nothing to record.
  config::AppConfig cfg;
  // Refusal must come back as a result without a value, since the caller has no other sign that
  // there is nothing to record.
  EXPECT_FALSE(resolve_cast_target(cfg, {}));
  EXPECT_FALSE(resolve_cast_target(cfg, {{41, 0, 0, 0, 720, CastSourceType::monitor}}));
  // Each kind keeps its own restore token; a region shares its monitor's.
  cfg.capture_mode = config::CaptureMode::region;
  // cast_token_for gives a reference into cfg, so the assignment stores the token in the settings.
  // The slot depends on the mode and on the sources asked for, which is why both are worked out
  // again after the mode changes.
  cast_token_for(cfg, cast_sources_for(cfg)) = "m";
  cfg.capture_mode = config::CaptureMode::window;
  cast_token_for(cfg, cast_sources_for(cfg)) = "w";
  EXPECT_EQ(cfg.screencast_restore_tokens, (config::ScreencastTokens{"m", "w", ""}));
}

// The plain timestamp is tried first, then the suffixes _1 to _99. When all hundred names are
// taken there is no path at all, so a recording never replaces an earlier one.
TEST(RecorderNames, TimestampThenNumbersNeverOverwriting) {
  std::tm t{};
  // tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
  t.tm_year = 124;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  std::set<std::string> taken;
  // Holds the set by reference, so names inserted later count as existing in the following calls,
  // and no file has to be created.
  auto exists = [&](const std::filesystem::path& p) { return taken.count(p.filename().string()) > 0; };
  EXPECT_EQ(choose_output_path("/v", t, exists), std::filesystem::path("/v/Tavrino_20240102_090507.mp4"));
  taken.insert("Tavrino_20240102_090507.mp4");
  EXPECT_EQ(choose_output_path("/v", t, exists)->filename(), "Tavrino_20240102_090507_1.mp4");
  for (int i = 1; i <= 98; ++i) taken.insert("Tavrino_20240102_090507_" + std::to_string(i) + ".mp4");
  EXPECT_EQ(choose_output_path("/v", t, exists)->filename(), "Tavrino_20240102_090507_99.mp4");
  taken.insert("Tavrino_20240102_090507_99.mp4");
  EXPECT_FALSE(choose_output_path("/v", t, exists));
}

TEST(RecorderBitrate, ScalesWithSizeAndRate) {
  struct Case {
    const char* quality;
    std::uint32_t w, h, fps, expected;
  };
  // The base rates are for 1920 x 1080 at 30 fps and grow with pixels and frame rate. 1280 x 720
  // has 4/9 of the pixels, so 7,000,000 becomes 3,111,111, rounded down; an unknown quality counts
  // as balanced. The 320 x 240 case ends on the lower limit of 2,000,000, and 3840 x 2160 at 60
  // fps would be eight times 12,000,000 but stops at 28,000,000.
  for (const auto& c : std::vector<Case>{{"balanced", 1920, 1080, 30, 7'000'000},
                                         {"balanced", 1920, 1080, 60, 14'000'000},
                                         {"high", 1920, 1080, 30, 12'000'000},
                                         {"compact", 1920, 1080, 24, 2'800'000},
                                         {"compact", 320, 240, 30, 2'000'000},   // small sizes count as 640 x 480
                                         {"high", 3840, 2160, 60, 28'000'000},   // capped
                                         {"anything", 1280, 720, 30, 3'111'111}}) {
    EXPECT_EQ(recording_bitrate(config::choice_from<config::Quality>(c.quality), c.w, c.h, c.fps), c.expected)
        << c.quality << " " << c.w;
  }
}

// Every length is rounded down: at 24 fps a frame is 416,666 units of 100 ns and 41,666,666 ns.
// Audio frames are 48,000 divided by the rate, so 2000 at 24 fps. A rate of 0 counts as 1, which
// avoids dividing by zero.
TEST(RecorderTiming, FrameAndAudioSizes) {
  struct Case {
    std::uint32_t fps;
    std::int64_t d;
    std::uint32_t a;
    std::int64_t ns;
  };
  for (const auto& c : std::vector<Case>{{24, 416'666, 2000, 41'666'666},
                                         {30, 333'333, 1600, 33'333'333},
                                         {60, 166'666, 800, 16'666'666},
                                         {0, 10'000'000, 48000, 1'000'000'000}}) {
    auto t = frame_timing(c.fps);
    EXPECT_EQ(t.duration_100ns, c.d);
    EXPECT_EQ(t.audio_frames, c.a);
    EXPECT_EQ(t.interval.count(), c.ns);
  }
  // Auto stop after one minute at 30 fps: 1800 frames are 59.9999994 s, so the 1801st ends it.
  auto t = frame_timing(30);
  // duration_cast drops the fraction, so 59.9999994 s counts as 59 whole seconds.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(t.interval * 1800).count(), 60);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(t.interval * 1801).count(), 60);
}

// The active time is rounded to the nearest interval, then pushed to at least one past the
// previous slot. 3.33 intervals give slot 3, 4.67 give slot 5, and 2 intervals after slot 2 give
// 3. Slots therefore always rise, and a negative time starts at 0.
TEST(RecorderTiming, FramesTakeTheSlotOfTheirActiveTime) {
  using namespace std::chrono;
  const nanoseconds iv = frame_timing(30).interval;
  struct Case {
    nanoseconds active;
    // The slot of the frame before; empty for the first frame, which may then take slot 0.
    std::optional<std::uint64_t> previous;
    std::uint64_t slot;
  };
  for (const auto& c : std::vector<Case>{
           {0ns, std::nullopt, 0},
           {iv * 3, 2u, 3},                 // on time
           {iv * 3 + iv / 3, 2u, 3},        // a little late: still its own slot
           {iv * 5 - iv / 3, 2u, 5},        // two intervals late: slots 3 and 4 stay on frame 2
           {iv * 2, 2u, 3},                 // early or on a slot already taken: the next one
           {iv * 1800 + 2ms, 1799u, 1800},
           {-5ms, std::nullopt, 0}}) {
    EXPECT_EQ(frame_slot(c.active, iv, c.previous), c.slot) << c.active.count();
  }
  // A minute at 30 fps: the frame in slot 1799 ends at 59.9999994 s, the one in slot 1800 ends it.
  EXPECT_FALSE(auto_stop_reached(recorded_through(1799, iv), 1));
  EXPECT_TRUE(auto_stop_reached(recorded_through(1800, iv), 1));
  // A limit of 0 minutes means no automatic stop, however long the recording runs.
  EXPECT_FALSE(auto_stop_reached(recorded_through(100000, iv), 0));
}

// Instants are handed in, so the test needs no sleeping. The log keeps active time: an event's
// time is its distance from the start minus the pauses before it, and events offered during a
// pause are refused.
TEST(RecorderEventLog, PausedStretchesAreLeftOut) {
  const auto t0 = EventLog::Clock::time_point{} + 1000s;
  EventLog log(t0);
  EXPECT_TRUE(log.add_click("left", 10, 20, t0 + 500ms));
  log.pause(t0 + 1s);
  EXPECT_FALSE(log.add_click("right", 1, 1, t0 + 2s));     // not stored while paused
  EXPECT_FALSE(log.add_cursor_sample(5, 5, t0 + 2s));
  EXPECT_FALSE(log.active_ms(t0 + 2s));
  EXPECT_DOUBLE_EQ(log.active_so_far_ms(t0 + 2s), 1000.0);  // stands still while paused
  log.resume(t0 + 3s);
  EXPECT_TRUE(log.add_click("middle", 30, 40, t0 + 3500ms));
  // take closes the log at the given instant: 4 s since the start, less the 2 s pause, leaves a
  // duration of 2000 ms.
  auto c = log.take(t0 + 4s);
  ASSERT_EQ(c.clicks.size(), 2u);
  EXPECT_DOUBLE_EQ(c.clicks[0].t_ms, 500.0);
  EXPECT_DOUBLE_EQ(c.clicks[1].t_ms, 1500.0);  // the two paused seconds skipped
  EXPECT_EQ(c.clicks[1].button, "middle");
  EXPECT_DOUBLE_EQ(c.duration_ms, 2000.0);

  EXPECT_DOUBLE_EQ(c.paused_ms, 2000.0);

  // Taken while still paused: the open pause runs to the end, so 9 s split into 1.5 s active and
  // 7.5 s paused.
  EventLog paused_at_end(t0);
  paused_at_end.pause(t0 + 1500ms);
  auto end = paused_at_end.take(t0 + 9s);
  EXPECT_DOUBLE_EQ(end.duration_ms, 1500.0);
  EXPECT_DOUBLE_EQ(end.paused_ms, 7500.0);

  // Not started: nothing counts until the first frame's instant.
  EventLog later(std::nullopt);
  EXPECT_FALSE(later.add_click("left", 1, 1, t0));
  EXPECT_FALSE(later.add_cursor_sample(1, 1, t0));
  // Times count from this instant and not from when the log was made: a click at 1250 ms with a
  // start at 1000 ms is stored at 250 ms.
  later.start(t0 + 1s);
  EXPECT_TRUE(later.add_click("left", 1, 1, t0 + 1250ms));
  auto l = later.take(t0 + 2s);
  ASSERT_EQ(l.clicks.size(), 1u);
  EXPECT_DOUBLE_EQ(l.clicks[0].t_ms, 250.0);
  EXPECT_DOUBLE_EQ(l.duration_ms, 1000.0);
}

// A sample is kept only when the position differs from the last one. Once the limit is reached
// further samples are dropped, which bounds memory in long recordings.
TEST(RecorderEventLog, CursorSamplesOnlyOnMovementAndCapped) {
  const auto t0 = EventLog::Clock::time_point{} + 10s;
  EventLog log(t0);
  EXPECT_TRUE(log.add_cursor_sample(100, 100, t0 + 10ms));
  EXPECT_FALSE(log.add_cursor_sample(100, 100, t0 + 43ms));  // a still cursor stays one sample
  EXPECT_TRUE(log.add_cursor_sample(101, 100, t0 + 76ms));
  // Each position differs from the one before, so the still-cursor rule removes none of them and
  // only the limit can hold the count down.
  for (std::int32_t i = 0; i < 200'000; ++i) log.add_cursor_sample(i, 0, t0 + 100ms);
  EXPECT_EQ(log.take(t0 + 1s).cursor_samples.size(), k_max_cursor_samples);
}

TEST(RecorderSidecar, CompactSortedFloats) {
  StoredEvents ev{1234, 1920, 1080, -1920, 0, {{812.0, 10, 20, "left"}}, {{0.5, 3, 4}}};
  // Keys come out in alphabetical order, whatever the order of the struct's fields. Click and
  // cursor values are floating point, so 10 is written as 10.0, while duration, size and origin
  // stay whole numbers.
  EXPECT_EQ(serialize_events(ev),
            R"({"clicks":[{"button":"left","t_ms":812.0,"x":10.0,"y":20.0}],)"
            R"("cursor_samples":[{"t_ms":0.5,"x":3.0,"y":4.0}],"duration_ms":1234,"height":1080,)"
            R"("origin_x":-1920,"origin_y":0,"width":1920})");
  // Empty lists are still written, so a reader finds both keys in the sidecar even when nothing
  // was logged.
  EXPECT_EQ(serialize_events(StoredEvents{}),
            R"({"clicks":[],"cursor_samples":[],"duration_ms":0,"height":0,"origin_x":0,"origin_y":0,"width":0})");
  EXPECT_EQ(events_path_for("/v/Tavrino_20240101_120000.mp4"), "/v/Tavrino_20240101_120000.mp4.events.json");
  // The fraction is dropped, not rounded, and a negative time becomes 0 because the result is
  // unsigned.
  EXPECT_EQ(whole_ms(1999.9), 1999u);
  EXPECT_EQ(whole_ms(-5), 0u);
}

TEST(RecorderSidecar, AFailedWriteLeavesNoFile) {
  TempDir dir;
  // 2000 samples make roughly 58,000 bytes of text, far past the 300-byte limit set below, so the
  // write must fail partway.
  StoredEvents ev{1234, 64, 64, 0, 0, {}, std::vector<CursorSample>(2000, CursorSample{1.5, 2, 3})};
  const auto path = dir.path() / "a.mp4.events.json";
  // A full disk, in a child: writes past a few hundred bytes fail.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exceeding the file size limit raises this signal, which by default ends the process.
    // Ignored, the write fails with an error instead, and that is the path under test.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{300, 300};
    setrlimit(RLIMIT_FSIZE, &small);
    // _exit leaves without running the test program's exit handlers a second time in the child.
    // The code is 1 when the write claims success, so 0 is the wanted answer.
    _exit(write_events_file(path, ev) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status means something only after a normal exit; a child ended by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "reported as written";
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a partial or temporary sidecar was left";

  // The same path works in the parent, so the failed attempt left nothing behind that blocks a
  // later one.
  ASSERT_TRUE(write_events_file(path, ev));
  EXPECT_EQ(read_text_file(path), serialize_events(ev));
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

// A write that fails says why, so that the recording can tell the person; what stood at the
// path stays as it was.
TEST(RecorderSidecar, AFailedWriteGivesTheSystemsText) {
  TempDir dir;
  const auto planted = dir.path() / "a.mp4.events.json";
  // A folder at the sidecar's own path makes the write fail even for a user whom file permissions
  // would not stop.
  std::filesystem::create_directory(planted);
  auto wrote = write_events_file(planted, StoredEvents{});
  ASSERT_FALSE(wrote);
  // The text is the system's message followed by the error number in eight hex digits: 21 is 0x15.
  EXPECT_EQ(wrote.error(), "Is a directory (0x00000015)");
  EXPECT_TRUE(std::filesystem::is_directory(planted));
  EXPECT_FALSE(std::filesystem::exists(planted.string() + ".tmp"));

  // A missing parent folder is an error; the writer does not create it.
  wrote = write_events_file(dir.path() / "gone" / "b.mp4.events.json", StoredEvents{});
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error(), "No such file or directory (0x00000002)");
}

// Pauses are subtracted from the whole seconds between start and now: 12 s less the pause from 5
// to 10 leaves 7. A pause still open counts up to now, and a start later than now gives 0, not a
// negative time.
TEST(RecorderPauseClock, ElapsedLeavesPausesOut) {
  const auto t0 = PauseClock::Clock::time_point{} + 100s;
  PauseClock clock;
  clock.set_paused(true, t0 + 5s);
  EXPECT_EQ(clock.elapsed_seconds(t0, t0 + 9s), 5);  // still paused
  clock.set_paused(false, t0 + 10s);
  EXPECT_EQ(clock.elapsed_seconds(t0, t0 + 12s), 7);
  EXPECT_EQ(clock.elapsed_seconds(t0 + 60s, t0 + 12s), 0);
}

// The sender sits in a slot shared by the whole program, so the first check relies on no other
// test leaving one installed. Without a sender, or with a full channel, an offer returns false at
// once and the event is lost.
TEST(RecorderInputSlot, OffersNeverBlock) {
  EXPECT_FALSE(offer_input(ClickInput{"left", 1, 2}));  // no channel installed
  auto [tx, rx] = InputChannel::make(2);
  set_input_sender(std::move(tx));
  EXPECT_TRUE(offer_input(ClickInput{"left", 1, 2}));
  EXPECT_TRUE(offer_input(KeyInput{0x41, true, false, false, false}));
  EXPECT_FALSE(offer_input(ClickInput{"right", 3, 4}));  // full: dropped
  // Emptying the slot drops the only sender. The two queued events can still be received, and only
  // then does the receiver report disconnected; the 10 ms waits keep a mistake from hanging the
  // test.
  set_input_sender(nullptr);
  InputEvent ev;
  EXPECT_EQ(rx.recv(ev, 10ms), InputChannel::Receiver::RecvResult::item);
  EXPECT_EQ(std::get<ClickInput>(ev).x, 1);
  EXPECT_EQ(rx.recv(ev, 10ms), InputChannel::Receiver::RecvResult::item);
  EXPECT_EQ(rx.recv(ev, 10ms), InputChannel::Receiver::RecvResult::disconnected);
}

// Maps X11 keysyms to Windows virtual-key codes. Letters take the code of their capital, so 0x61
// becomes 0x41, and left Shift keeps its side as 160. The left Windows key, 91, counts as a
// modifier too.
TEST(RecorderKeys, VirtualKeyCodes) {
  EXPECT_EQ(keysym_to_vk(0x61), 0x41u);    // a
  EXPECT_EQ(keysym_to_vk(0xffbe), 0x70u);  // F1
  EXPECT_EQ(keysym_to_vk(0xffe1), 160u);   // Shift_L
  EXPECT_TRUE(is_modifier_vk(160));
  EXPECT_TRUE(is_modifier_vk(91));
  EXPECT_FALSE(is_modifier_vk(0x41));
}

}  // namespace
}  // namespace tavrino::recorder
