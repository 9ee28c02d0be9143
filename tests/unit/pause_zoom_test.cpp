// Recordings whose clicks are unknown (Wayland): the sidecar's "clicks_known" as the recorder
// writes it and the editor reads it (files without it are as before), and the cursor's rests
// taking the clicks' place in the zoom and its preview.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "editor_engine/editor_rules.hpp"
#include "recorder/event_log.hpp"
#include "recorder/recorder_thread.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::editor {
namespace {

using nlohmann::json;
using recorder::StoredEvents;

// The key is left out when clicks are known, so such files look the same as those written before
// it existed. Comparing the whole text also fixes the order of the keys.
TEST(SidecarClicksKnown, WrittenOnlyWhenClicksAreUnknown) {
  struct Case {
    bool known;
    const char* text;
  };
  const Case cases[] = {
      {true, R"({"clicks":[],"cursor_samples":[],"duration_ms":5,"height":0,"origin_x":0,"origin_y":0,"width":0})"},
      {false,
       R"({"clicks":[],"clicks_known":false,"cursor_samples":[],"duration_ms":5,"height":0,"origin_x":0,"origin_y":0,"width":0})"},
  };
  for (const Case& c : cases) {
    StoredEvents ev;
    ev.duration_ms = 5;
    ev.clicks_known = c.known;
    EXPECT_EQ(recorder::serialize_events(ev), c.text);
  }
}

TEST(SidecarClicksKnown, Read) {
  struct Case {
    const char* text;
    bool ok;
    bool known;
    std::optional<double> duration;
  };
  // Null counts as an absent value for both clicks_known and duration_ms. A value of another type,
  // such as 0 or a quoted false, fails the whole parse instead of falling back to a default; known
  // and duration are not looked at in those rows.
  const Case cases[] = {
      // Every file written before the key: clicks known.
      {R"({"clicks":[],"cursor_samples":[]})", true, true, {}},
      {R"({"clicks":[],"cursor_samples":[],"duration_ms":4000,"height":720,"origin_x":0,"origin_y":0,"width":1280})",
       true, true, 4000},
      {R"({"clicks":[],"clicks_known":false,"cursor_samples":[],"duration_ms":4000})", true, false, 4000},
      {R"({"clicks":[],"clicks_known":true,"cursor_samples":[]})", true, true, {}},
      {R"({"clicks":[],"clicks_known":null,"cursor_samples":[],"duration_ms":null})", true, true, {}},
      {R"({"clicks":[],"clicks_known":0,"cursor_samples":[]})", false, true, {}},
      {R"({"clicks":[],"clicks_known":"false","cursor_samples":[]})", false, true, {}},
      {R"({"clicks":[],"cursor_samples":[],"duration_ms":"4000"})", false, true, {}},
  };
  for (const Case& c : cases) {
    auto ev = parse_sidecar_events(c.text);
    ASSERT_EQ(ev.has_value(), c.ok) << c.text;
    if (!ev) continue;
    EXPECT_EQ(ev->clicks_known, c.known) << c.text;
    EXPECT_EQ(ev->duration_ms, c.duration) << c.text;
  }
  // Writes and reads back both states. For true the key is missing from the text, so this also
  // relies on the reader's default matching what the writer leaves out.
  for (const bool known : {true, false}) {
    StoredEvents stored;
    stored.duration_ms = 2500;
    stored.clicks = {{812, 10, 20, "left"}};
    stored.clicks_known = known;
    auto ev = parse_sidecar_events(recorder::serialize_events(stored));
    ASSERT_TRUE(ev) << ev.error();
    EXPECT_EQ(ev->clicks_known, known);
    EXPECT_EQ(ev->duration_ms, 2500);
    EXPECT_EQ(ev->clicks, stored.clicks);
  }
}

// The recorder's desktop side at its boundary: a grey 64 × 64 picture that asks the recorder to
// stop after a few frames, no input hook, no pointer.
struct GreyGrabber : capture::FrameGrabber {
  explicit GreyGrabber(std::shared_ptr<std::atomic<bool>> stop) : stop(std::move(stop)) {}
  std::expected<capture::FrameView, std::string> grab_view() override {
    // The fifth grab asks for the stop and still delivers its frame. stop is shared with the
    // recorder's parameters, and without this the recording would have no end.
    if (++grabs >= 5) stop->store(true);
    capture::FrameView v;
    // The view points into pixels, which belongs to this object, so the grabber has to outlive the
    // frames it hands out.
    v.data = pixels.data();
    v.stride = 64 * 4;
    v.width = 64;
    v.height = 64;
    return v;
  }
  const char* engine() const override { return "grey"; }
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(64 * 64 * 4, 0x80);
  std::shared_ptr<std::atomic<bool>> stop;
  int grabs = 0;
};

// Runs the real recorder twice over a fake desktop, once per value of clicks_complete, and follows
// that flag through the written sidecar into the editor's parser.
TEST(SidecarClicksKnown, TheRecorderWritesWhatItsPlatformSays) {
  test::TempDir dir;
  for (const bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "every click" : "some clicks");
    recorder::RecorderParams p;
    // Each run has its own file name, so the second cannot pick up the first one's output.
    p.output_path = dir.path() / (complete ? "x11.mp4" : "wayland.mp4");
    p.target = capture::AreaTarget{0, 0, 64, 64};
    p.record_system_audio = false;
    p.write_events = true;
    p.paced = false;
    p.stop = std::make_shared<std::atomic<bool>>(false);
    p.pause = std::make_shared<std::atomic<bool>>(false);
    recorder::RecorderPlatform platform;
    // The lambda takes its own copy of the shared stop flag. p is moved into run_recorder below,
    // while the grabber still has to set the same flag the recorder watches.
    platform.open_grabber = [stop = p.stop](const capture::CaptureTarget&, bool)
        -> std::expected<std::unique_ptr<capture::FrameGrabber>, std::string> {
      return std::make_unique<GreyGrabber>(stop);
    };
    platform.window_origin = [](std::uint64_t) { return std::nullopt; };
    // A null hook and a reader without a position mean that neither run receives clicks or pointer
    // positions. The difference in the sidecar can then come only from clicks_complete.
    platform.start_input_hook = [] { return std::unique_ptr<recorder::InputHook>(); };
    platform.make_pointer_reader = [] {
      return std::function<std::optional<std::pair<std::int32_t, std::int32_t>>()>([] { return std::nullopt; });
    };
    platform.clicks_complete = complete;
    const recorder::RecordingOutcome outcome = recorder::run_recorder(std::move(p), platform);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    ASSERT_TRUE(outcome.events_path);
    const auto text = test::read_text_file(*outcome.events_path);
    ASSERT_TRUE(text);
    // Both sides are booleans: the key has to appear when the platform misses clicks and be absent
    // when it does not.
    EXPECT_EQ(text->find("\"clicks_known\":false") != std::string::npos, !complete) << *text;
    auto ev = parse_sidecar_events(*text);
    ASSERT_TRUE(ev) << ev.error();
    EXPECT_EQ(ev->clicks_known, complete);
  }
}

// From `from` to `to` in ten equal steps 33 ms apart starting at t0 (a sample at t0 first).
std::vector<CursorSample> trip(double t0, std::pair<double, double> from, std::pair<double, double> to) {
  // Gives 11 samples, the last at t0 + 330. A rest has no samples of its own; it shows as the gap
  // between the end of one trip and the next sample or the end of the recording.
  std::vector<CursorSample> s{{t0, from.first, from.second}};
  for (int i = 1; i <= 10; ++i)
    s.push_back({t0 + 33.0 * i, from.first + (to.first - from.first) * i / 10, from.second + (to.second - from.second) * i / 10});
  return s;
}

// A 640 × 480 region at (1000, 500) recorded into a 320 × 240 video (half size): the cursor
// travels to (1400, 600), rests there, then goes right of the region and rests there.
SidecarEvents region_recording(bool clicks_known) {
  SidecarEvents ev;
  ev.origin_x = 1000;
  ev.origin_y = 500;
  ev.width = 640;
  ev.height = 480;
  ev.duration_ms = 5000;
  ev.clicks_known = clicks_known;
  // The first trip arrives at (1400, 600) at 330 ms, and the next sample comes at 2000 ms. The
  // second ends at x 2000, beyond the region's right edge at 1640, and stays there until 5000 ms.
  ev.cursor_samples = trip(0, {1100, 600}, {1400, 600});
  for (const CursorSample& s : trip(2000, {1400, 600}, {2000, 600})) ev.cursor_samples.push_back(s);
  ev.clicks = {{1000, 1040, 540, "left"}};
  return ev;
}

TEST(PauseZoom, RestsOnlyWhereClicksAreUnknownAndInsideTheFrame) {
  const MappedEvents known = map_events_to_video(region_recording(true), 320, 240);
  EXPECT_TRUE(known.rests.empty());
  // The rest carries its arrival time, 330. Its place is taken relative to the region's origin and
  // scaled: (1400 - 1000) * 320 / 640 = 200 and (600 - 500) * 240 / 480 = 50. The second would
  // land at x 500 in a frame 320 wide.
  const MappedEvents unknown = map_events_to_video(region_recording(false), 320, 240);
  // Found in recorded pixels and mapped like a click; the rest right of the region is dropped.
  EXPECT_EQ(unknown.rests, (std::vector<CursorSample>{{330, 200, 50}}));
  // The flag adds rests and changes nothing else: clicks and samples are mapped alike in both
  // cases.
  EXPECT_EQ(unknown.clicks, known.clicks);
  EXPECT_EQ(unknown.cursor_samples, known.cursor_samples);
}

TEST(PauseZoom, FocusPoints) {
  struct Case {
    const char* what;
    std::vector<ClickEvent> clicks;
    std::vector<CursorSample> rests;
    std::vector<ClickEvent> focus;
  };
  // With no rests the clicks keep their stored order, even 5000 before 1000. A focus point made
  // from a rest has an empty button, which tells it apart from a click.
  const Case cases[] = {
      {"no rests: the clicks as stored", {{5000, 1, 1, "left"}, {1000, 2, 2, "right"}}, {},
       {{5000, 1, 1, "left"}, {1000, 2, 2, "right"}}},
      {"rests only", {}, {{300, 5, 6}, {2000, 7, 8}}, {{300, 5, 6, ""}, {2000, 7, 8, ""}}},
      {"merged by time, a click first at the same time", {{2000, 1, 1, "left"}, {4000, 2, 2, "left"}},
       {{300, 5, 6}, {2000, 7, 8}}, {{300, 5, 6, ""}, {2000, 1, 1, "left"}, {2000, 7, 8, ""}, {4000, 2, 2, "left"}}},
  };
  // The empty middle member stands for the cursor samples, which the focus points here do not
  // depend on.
  for (const Case& c : cases) EXPECT_EQ(zoom_focus_points({c.clicks, {}, c.rests}), c.focus) << c.what;
}

TEST(PauseZoom, PreviewAndPayload) {
  StoredEvents stored;
  stored.duration_ms = 3000;
  stored.width = 1280;
  stored.height = 720;
  // The cursor arrives at (400, 100) at 330 ms and then rests until the recording ends at 3000 ms,
  // which makes one rest.
  stored.cursor_samples = trip(0, {100, 100}, {400, 100});
  struct Case {
    bool known;
    bool preview;
    const char* source;
  };
  // With clicks known a cursor that rests zooms nothing (no clicks, no preview); unknown, it does.
  for (const Case& c : {Case{true, false, ""}, Case{false, true, "cursor_pauses"}}) {
    stored.clicks_known = c.known;
    auto preview = build_preview_events(recorder::serialize_events(stored), 1280, 720);
    ASSERT_EQ(preview.has_value(), c.preview) << c.known;
    if (!preview) continue;
    EXPECT_TRUE(preview->clicks.empty()) << "no ring for a rest";
    // The window opens 180 ms before the focus point and closes 1650 ms after it: 330 - 180 = 150
    // and 330 + 1650 = 1980.
    EXPECT_EQ(preview->windows, (std::vector<ClickWindow>{{150, 1980}}));
    ASSERT_EQ(preview->focus.size(), 1u);
    EXPECT_DOUBLE_EQ(preview->focus[0].t_ms, 330);
    // Focus positions are fractions of the frame, so they do not depend on the size at which the
    // preview is shown.
    EXPECT_DOUBLE_EQ(preview->focus[0].nx, 400.0 / 1280);
    EXPECT_DOUBLE_EQ(preview->focus[0].ny, 100.0 / 720);
    const json payload = editor_json("/v/a.mp4", VideoInfo{30, 3, 1280, 720, false, true}, preview);
    EXPECT_EQ(payload["preview_events"]["zoom_source"], c.source);
    EXPECT_EQ(payload["preview_events"]["focus"], json::array({{{"t_ms", 330.0}, {"nx", 0.3125}, {"ny", 100.0 / 720}}}));
  }
  // A file from before: the focus points are its clicks, from clicks.
  auto old = build_preview_events(
      R"({"clicks":[{"button":"left","t_ms":2000,"x":640,"y":360}],"cursor_samples":[{"t_ms":0,"x":1,"y":1}]})", 1280, 720);
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->clicks_known);
  // A click gets the same margins as a rest: 2000 - 180 = 1820 and 2000 + 1650 = 3650.
  EXPECT_EQ(old->windows, (std::vector<ClickWindow>{{1820, 3650}}));
  ASSERT_EQ(old->focus.size(), 1u);
  // The click at x 640 lies in the middle of a frame 1280 wide.
  EXPECT_DOUBLE_EQ(old->focus[0].nx, 0.5);
  EXPECT_EQ(editor_json("/v/a.mp4", VideoInfo{}, old)["preview_events"]["zoom_source"], "clicks");
}

}  // namespace
}  // namespace tavrino::editor
