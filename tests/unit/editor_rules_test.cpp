// The editor's shared rules: the sidecar as the editor reads it, events mapped into the frame,
// zoom windows, output names, the jobs' time range, the page payload and the source's fallbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "editor_engine/editor_rules.hpp"
#include "recorder/event_log.hpp"

namespace tavrino::editor {
namespace {

using nlohmann::json;

// The value every too-large time saturates to: seconds_to_units is expected to return it for 1e300
// and for infinity, and job_time_range for an end of 1e300.
constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();

// Position and button are filler: windows hold only a start and an end, so time is the one thing
// these cases vary. The clicks keep the order given, which lets a case store them out of time
// order.
std::vector<ClickEvent> clicks_at(std::initializer_list<double> times) {
  std::vector<ClickEvent> out;
  for (double t : times) out.push_back({t, 10, 10, "left"});
  return out;
}

// Each click spans from 180 before its time to 1650 after it, with the start raised to 0: a click
// at 1000 gives 820 to 2650. A click whose own start is at most 320 past the current window's end
// joins it. A click at 3150 starts at 2970 = 2650 + 320 and joins, moving the end to 4800; one at
// 3150.5 opens a second window.
TEST(EditorClickWindows, MergeRule) {
  struct Case {
    const char* what;
    std::vector<ClickEvent> clicks;
    std::vector<ClickWindow> windows;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"second starts within the gap", clicks_at({1000, 2900}), {{820, 4550}}},
      {"apart", clicks_at({1000, 4000}), {{820, 2650}, {3820, 5650}}},
      {"early click starts at 0", clicks_at({100}), {{0, 1750}}},
      {"start exactly at end + 320 merges", clicks_at({1000, 3150}), {{820, 4800}}},
      {"just past the gap", clicks_at({1000, 3150.5}), {{820, 2650}, {2970.5, 4800.5}}},
      // Stored order counts: an earlier click after a later one falls inside its window and
      // cannot shorten it.
      {"out of order", clicks_at({5000, 1000}), {{4820, 6650}}},
      {"chain of three", clicks_at({1000, 2500, 4000}), {{820, 5650}}},
      // Times before the recording began: a window that would end before it starts is none.
      {"just before the start", clicks_at({-1000}), {{0, 650}}},
      {"ending at the start", clicks_at({-1650}), {{0, 0}}},
      {"ending before the start", clicks_at({-1650.5}), {}},
      {"long before, then a click", clicks_at({-1e9, 1000}), {{820, 2650}}},
      {"most negative", clicks_at({-std::numeric_limits<double>::max(), 100}), {{0, 1750}}},
      {"not a number", clicks_at({std::numeric_limits<double>::quiet_NaN(), 1000}), {{820, 2650}}},
  };
  // The comparison covers the number of windows, their order and their exact bounds, so a stray
  // empty window fails a case just as a wrong bound does.
  for (const Case& c : cases) EXPECT_EQ(build_click_windows(c.clicks), c.windows) << c.what;
}

// A screen point maps as (x - origin) * video size / region size, here a halving after the origin
// is taken off: x = 1100 gives (1100 - 100) / 2 = 500 and y = 450 gives (450 - 50) / 2 = 200.
TEST(EditorMapEvents, RegionScaledIntoVideo) {
  // A 2560 × 1440 region at (100, 50) recorded into a 1280 × 720 video.
  SidecarEvents ev;
  ev.origin_x = 100;
  ev.origin_y = 50;
  ev.width = 2560;
  ev.height = 1440;
  // A click is kept when its mapped point lies in 0 to 1280 by 0 to 720, both borders included.
  // The last entry has no usable x, and it must be dropped rather than slip past a range check,
  // since comparisons with NaN are false.
  ev.clicks = {{500, 1100, 450, "left"},     // (500, 200)
               {600, 3000, 450, "left"},     // x' = 1450: outside, dropped
               {700, 2660, 1490, "right"},   // exactly on the far corner (1280, 720): kept
               {800, 99, 450, "left"},       // x' = −0.5: dropped
               {900, 100, 50, "middle"},     // the origin: (0, 0)
               {950, std::numeric_limits<double>::quiet_NaN(), 60, "left"}};
  // Cursor samples follow another rule than clicks: a point outside the region is pulled to the
  // nearest border, not dropped, so the path has no holes. The first maps to x = -300 and becomes
  // 0; the last maps to (4450, 4475) and becomes (1280, 720).
  ev.cursor_samples = {{0, -500, 50}, {10, 1100, 450}, {20, 9000, 9000}};
  const MappedEvents m = map_events_to_video(ev, 1280, 720);
  ASSERT_EQ(m.clicks.size(), 3u);
  EXPECT_EQ(m.clicks[0], (ClickEvent{500, 500, 200, "left"}));
  EXPECT_EQ(m.clicks[1], (ClickEvent{700, 1280, 720, "right"}));
  EXPECT_EQ(m.clicks[2], (ClickEvent{900, 0, 0, "middle"}));
  const std::vector<CursorSample> samples{{0, 0, 0}, {10, 500, 200}, {20, 1280, 720}};
  EXPECT_EQ(m.cursor_samples, samples);
}

// An absent origin counts as 0 and an absent size as the video's own size, so with neither the
// click passes through unchanged. With only an origin there is no scaling: 2000 - 1920 = 80.
TEST(EditorMapEvents, MissingOriginAndSize) {
  struct Case {
    const char* what;
    std::optional<double> ox, oy, w, h;
    ClickEvent click;
    // An empty value means that the click must be dropped, not mapped to some default point.
    std::optional<ClickEvent> mapped;
  };
  const Case cases[] = {
      {"absent: screen = frame", {}, {}, {}, {}, {0, 640, 360, "left"}, ClickEvent{0, 640, 360, "left"}},
      {"origin only", 1920, 0, {}, {}, {0, 2000, 10, "left"}, ClickEvent{0, 80, 10, "left"}},
      // A zero size counts as 1: one screen pixel spans the frame.
      {"zero size", 0, 0, 0, 0, {0, 1, 0, "left"}, ClickEvent{0, 1280, 0, "left"}},
      {"zero size, past it", 0, 0, 0, 0, {0, 2, 0, "left"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SidecarEvents ev{c.ox, c.oy, c.w, c.h, {c.click}, {}};
    const MappedEvents m = map_events_to_video(ev, 1280, 720);
    // The size is asserted before the first element is read, because indexing an empty vector
    // would be undefined behaviour instead of a test failure.
    if (c.mapped) {
      ASSERT_EQ(m.clicks.size(), 1u) << c.what;
      EXPECT_EQ(m.clicks[0], *c.mapped) << c.what;
    } else {
      EXPECT_TRUE(m.clicks.empty()) << c.what;
    }
  }
}

// A round trip through the recorder's own serializer, so a field renamed or retyped on one side
// only fails here. The negative origin and the fractional times check that sign and fraction
// survive the text.
TEST(EditorSidecar, ReadsWhatTheRecorderWrites) {
  recorder::StoredEvents stored;
  stored.duration_ms = 4000;
  stored.width = 2560;
  stored.height = 1440;
  stored.origin_x = -1920;
  stored.origin_y = 12;
  stored.clicks = {{812, -1000, 400, "left"}, {1900.5, -900, 500, "right"}};
  stored.cursor_samples = {{0, -1500, 300}, {33.3, -1400, 310}};
  auto ev = parse_sidecar_events(recorder::serialize_events(stored));
  ASSERT_TRUE(ev) << ev.error();
  // The parsed origin and size are optionals; an empty one compares unequal to any number, so
  // these lines also prove that the field was present.
  EXPECT_EQ(ev->origin_x, -1920);
  EXPECT_EQ(ev->origin_y, 12);
  EXPECT_EQ(ev->width, 2560);
  EXPECT_EQ(ev->height, 1440);
  EXPECT_EQ(ev->clicks, stored.clicks);
  EXPECT_EQ(ev->cursor_samples, stored.cursor_samples);
}

// Separates what refuses the whole sidecar from what is tolerated. Both lists must be there and be
// arrays; a null origin or width and an unknown key are accepted, while an origin given as text is
// refused. A repeated key is refused too, so neither of the two lists is silently picked.
TEST(EditorSidecar, Variants) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"clicks":[],"cursor_samples":[]})", true},
      {R"({"clicks":[{"button":"left","t_ms":1,"x":2,"y":3}],"cursor_samples":[],"origin_x":null,"width":null})", true},
      {R"({"clicks":[],"cursor_samples":[],"extra":{"a":1}})", true},
      {R"({"cursor_samples":[]})", false},
      {R"({"clicks":[]})", false},
      {R"({"clicks":{},"cursor_samples":[]})", false},
      {R"({"clicks":[],"cursor_samples":[],"origin_x":"5"})", false},
      {R"({"clicks":[],"cursor_samples":[],"clicks":[]})", false},
      {R"([1,2])", false},
      {R"({"clicks":[],"cursor_samples":[)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto ev = parse_sidecar_events(c.text);
    // The error text is read only when there is no value, as it may not be accessed on a
    // successful result; the same holds for the check below.
    EXPECT_EQ(ev.has_value(), c.ok) << c.text << (ev ? "" : " -> " + ev.error());
    if (!ev) {
      EXPECT_FALSE(ev.error().empty()) << c.text;
    }
  }
}

// A damaged entry costs only itself: each bad record, put between two good clicks (or two good
// cursor samples), leaves the good ones as they were.
const char* const k_bad_records[] = {
    R"({"button":"left","t_ms":500,"x":"640","y":360})",   // x as text
    R"({"button":"left","t_ms":500,"x":640,"y":"360"})",   // y as text
    R"({"button":"left","t_ms":"500","x":640,"y":360})",   // time as text
    R"({"button":"left","x":640,"y":360})",                // no time
    R"({"button":"left","t_ms":500,"y":360})",             // no x
    R"({"button":"left","t_ms":500,"x":640})",             // no y
    R"({"button":"left","t_ms":null,"x":640,"y":360})",    // a NaN time as the writer stores it
    R"({"button":"left","t_ms":500,"x":null,"y":360})",
    R"({"button":"left","t_ms":500,"x":true,"y":360})",
    R"({"button":"left","t_ms":[500],"x":640,"y":360})",
    R"({"button":"left","t_ms":{"v":500},"x":640,"y":360})",
    R"({"t_ms":500,"x":640,"y":360})",                     // no button (a click only)
    R"({"button":7,"t_ms":500,"x":640,"y":360})",          // button not text (a click only)
    R"(500)", R"("click")", R"(null)", R"([500,640,360])", R"({})",
};

// Sets the line between a damaged entry and a damaged file: parsing must still succeed here, and
// just the bad entry disappears.
TEST(EditorSidecar, BadEntriesAreDroppedAndTheRestKept) {
  const std::string good_a = R"({"button":"left","t_ms":1000,"x":100,"y":50})";
  const std::string good_b = R"({"button":"right","t_ms":4000,"x":200,"y":60})";
  const std::vector<ClickEvent> good_clicks{{1000, 100, 50, "left"}, {4000, 200, 60, "right"}};
  const std::string sample_a = R"({"t_ms":0,"x":1,"y":2})", sample_b = R"({"t_ms":33,"x":3,"y":4})";
  const std::vector<CursorSample> good_samples{{0, 1, 2}, {33, 3, 4}};
  for (const std::string bad : k_bad_records) {
    // The bad record sits in the middle, so a parser that stops at the first bad entry loses
    // good_b, and one that throws away what it had read loses good_a.
    const std::string as_click = R"({"clicks":[)" + good_a + "," + bad + "," + good_b + R"(],"cursor_samples":[]})";
    auto ev = parse_sidecar_events(as_click);
    ASSERT_TRUE(ev) << bad << " -> " << ev.error();
    EXPECT_EQ(ev->clicks, good_clicks) << bad;

    // As a cursor sample; a record that is a valid sample apart from its button stays one.
    const bool sample_ok = bad.find(R"("t_ms":500,"x":640,"y":360)") != std::string::npos;
    // The bad record is now read as a cursor sample, which has no button. The two records whose
    // only fault is the button contain the exact text searched for above, so they are expected to
    // be kept.
    const std::string as_sample =
        R"({"clicks":[],"cursor_samples":[)" + sample_a + "," + bad + "," + sample_b + "]}";
    ev = parse_sidecar_events(as_sample);
    ASSERT_TRUE(ev) << bad << " -> " << ev.error();
    std::vector<CursorSample> want = good_samples;
    // Stored order is preserved, so the extra sample belongs between the two good ones, at index
    // 1.
    if (sample_ok) want.insert(want.begin() + 1, CursorSample{500, 640, 360});
    EXPECT_EQ(ev->cursor_samples, want) << bad;
  }
}

// Through the whole preview and zoom path: bad records and clicks at extreme times leave the
// good clicks and their windows, and every window lies in the video, 0 <= start <= end.
TEST(EditorPreview, BadRecordsLeaveTheGoodClicksAndSoundWindows) {
  // Adds well-formed clicks far before time 0 to the damaged ones. Each of them ends its window
  // before 0, the closest being -1651 + 1650 = -1, so none may leave a window behind.
  std::vector<std::string> extra(std::begin(k_bad_records), std::end(k_bad_records));
  for (const char* t : {"-1e9", "-1.7976931348623157e308", "-2000", "-1651"})
    extra.push_back(std::string(R"({"button":"left","t_ms":)") + t + R"(,"x":640,"y":360})");
  // The text gives no origin or size, so these points are already frame coordinates; (1280, 720)
  // and (640, 0) lie on the border and must still count.
  const std::string good = R"({"button":"left","t_ms":1000,"x":1280,"y":720},{"button":"left","t_ms":4000,"x":640,"y":0})";
  for (const std::string& record : extra) {
    const std::string text = R"({"clicks":[)" + record + "," + good + R"(],"cursor_samples":[],"duration_ms":6000.0})";
    auto preview = build_preview_events(text, 1280, 720);
    ASSERT_TRUE(preview) << record;
    std::vector<double> times;
    // The clicks at negative times are sound records inside the frame, so they stay in the
    // preview's click list although they get no window. They are filtered out here to leave just
    // the two good ones for comparison.
    for (const PreviewClick& c : preview->clicks)
      if (c.t_ms >= 0) times.push_back(c.t_ms);
    EXPECT_EQ(times, (std::vector<double>{1000, 4000})) << record;
    EXPECT_EQ(preview->windows, (std::vector<ClickWindow>{{820, 2650}, {3820, 5650}})) << record;

    // The zoom job's own path from the same text.
    auto ev = parse_sidecar_events(text);
    ASSERT_TRUE(ev) << record;
    // The order matters: events are mapped into the frame first, so clicks outside it are gone
    // before focus points are chosen and windows are built from them. The result must equal the
    // preview's, or the page would show other zooms than the job renders.
    const auto windows = build_click_windows(zoom_focus_points(map_events_to_video(*ev, 1280, 720)));
    EXPECT_EQ(windows, preview->windows) << record;
    for (const ClickWindow& w : windows) {
      EXPECT_LE(0, w.start) << record;
      EXPECT_LE(w.start, w.end) << record;
      // 6000 is the duration_ms written into the text above.
      EXPECT_LE(w.start, 6000) << record;
    }
  }
  // Only a damaged click and one long before the start: nothing to zoom at.
  auto none = build_preview_events(
      R"({"clicks":[{"button":"left","t_ms":1000,"x":"640","y":360},{"button":"left","t_ms":-5000,"x":1,"y":1}],)"
      R"("cursor_samples":[]})",
      1280, 720);
  // A preview exists as soon as one click survives, even if no window does. The click with x as
  // text is dropped; the one at -5000 is kept, but its window would end at -3350.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->clicks.size(), 1u);
  EXPECT_TRUE(none->windows.empty());
}

// Follows one sidecar through mapping, fractions and windows. A click's position becomes a share
// of the frame: x = 1280 in a region 2560 wide is 0.5, and y = 1440 in one 1440 high is exactly
// 1.0, still inside.
TEST(EditorPreview, FractionsWindowsAndNulls) {
  const std::string text =
      R"({"clicks":[{"button":"right","t_ms":2900,"x":1280,"y":360},{"button":"left","t_ms":1000,"x":3000,"y":10},)"
      R"({"button":"left","t_ms":1000,"x":640,"y":1440}],"cursor_samples":[{"t_ms":0,"x":5,"y":5}],)"
      R"("height":1440,"origin_x":0,"origin_y":0,"width":2560})";
  auto preview = build_preview_events(text, 1280, 720);
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->clicks.size(), 2u);  // the click at x 3000 is outside the region
  EXPECT_EQ(preview->clicks[0].t_ms, 2900);
  EXPECT_DOUBLE_EQ(preview->clicks[0].nx, 0.5);
  EXPECT_DOUBLE_EQ(preview->clicks[0].ny, 0.25);
  EXPECT_EQ(preview->clicks[0].button, "right");
  EXPECT_DOUBLE_EQ(preview->clicks[1].nx, 0.25);
  EXPECT_DOUBLE_EQ(preview->clicks[1].ny, 1.0);
  // Windows follow the stored order: the click at 2900 opens 2720 to 4550, and the click at 1000
  // stored after it joins that window without moving either bound.
  EXPECT_EQ(preview->windows, (std::vector<ClickWindow>{{2720, 4550}}));
  ASSERT_EQ(preview->cursor.size(), 1u);  // halved like the clicks, as fractions
  EXPECT_DOUBLE_EQ(preview->cursor[0].nx, 2.5 / 1280);
  EXPECT_DOUBLE_EQ(preview->cursor[0].ny, 2.5 / 720);

  // No preview at all in three cases: both lists empty, the only click outside the frame (x = -1)
  // with no cursor samples, and text that is not JSON.
  EXPECT_FALSE(build_preview_events(R"({"clicks":[],"cursor_samples":[]})", 1280, 720));
  EXPECT_FALSE(build_preview_events(R"({"clicks":[{"button":"left","t_ms":1,"x":-1,"y":0}],"cursor_samples":[]})", 1280, 720));
  EXPECT_FALSE(build_preview_events("not json", 1280, 720));
}

TEST(EditorJson, Payload) {
  VideoInfo info{30, 12.5, 1280, 720, true, true};
  // The last member is left out of this initializer, so the expected zoom_source of "clicks" is
  // the type's default.
  PreviewEvents preview{{{1000, 0.5, 0.25, "left"}}, {{820, 2650}}, {{0, 0.125, 1}}, {{1000, 0.5, 0.25}}};
  const json with = editor_json("/home/u/Videos/Tavrino_20240101_120000.mp4", info, preview);
  const json expected = json::parse(R"({"path":"/home/u/Videos/Tavrino_20240101_120000.mp4",
      "name":"Tavrino_20240101_120000.mp4","width":1280,"height":720,"duration_sec":12.5,"fps":30.0,"has_events":true,
      "preview_events":{"clicks":[{"t_ms":1000.0,"nx":0.5,"ny":0.25,"button":"left"}],"windows":[[820.0,2650.0]],
      "cursor":[{"t_ms":0.0,"nx":0.125,"ny":1.0}],"focus":[{"t_ms":1000.0,"nx":0.5,"ny":0.25}],"zoom_source":"clicks"}})");
  EXPECT_EQ(with, expected);
  // nlohmann compares 1280 and 1280.0 as equal, so the comparison above cannot tell an integer
  // width from a floating one; this line does.
  EXPECT_TRUE(with["width"].is_number_integer());

  info.has_events = false;
  // JSON has no infinity or NaN. is_null below looks at the value in memory, so editor_json itself
  // must put the null there; nlohmann would otherwise keep a float and write null only when
  // dumping.
  info.duration = std::numeric_limits<double>::infinity();
  const json without = editor_json("/v/x.mp4", info, std::nullopt);
  EXPECT_TRUE(without["preview_events"].is_null());
  EXPECT_TRUE(without["duration_sec"].is_null());
  EXPECT_FALSE(without["has_events"].get<bool>());

  PreviewEvents odd{{{std::nan(""), 0, 1, "left"}}, {{0, std::numeric_limits<double>::infinity()}}, {}};
  const json nulls = editor_json("/v/x.mp4", info, odd);
  EXPECT_TRUE(nulls["preview_events"]["clicks"][0]["t_ms"].is_null());
  EXPECT_TRUE(nulls["preview_events"]["windows"][0][1].is_null());
}

// A path without a usable file name gets the name clip.mp4: one ending in a slash, one ending in
// "..", and one whose name is not valid UTF-8. The path itself is still reported, with each of the
// two invalid bytes replaced by U+FFFD.
TEST(EditorJson, NameFallbacks) {
  struct Case {
    std::string path;
    const char* name;
    const char* path_text;
  };
  const Case cases[] = {
      {"/v/clip.mp4", "clip.mp4", "/v/clip.mp4"},
      {"clip.mp4", "clip.mp4", "clip.mp4"},
      {"/v/", "clip.mp4", "/v/"},
      {"/v/..", "clip.mp4", "/v/.."},
      {"/v/\xff\xfe.mp4", "clip.mp4", "/v/\xef\xbf\xbd\xef\xbf\xbd.mp4"},
  };
  for (const Case& c : cases) {
    const json j = editor_json(c.path, VideoInfo{}, std::nullopt);
    EXPECT_EQ(j["name"], c.name) << c.path;
    EXPECT_EQ(j["path"], c.path_text) << c.path;
    // By default nlohmann's dump throws on a string that is not valid UTF-8, so this fails if raw
    // path bytes reach the payload.
    EXPECT_NO_THROW((void)j.dump()) << c.path;
  }
}

// The name is the source's folder, its stem, the tag and the last four decimal digits of the time:
// 1'700'001'234 gives 1234. Only the last extension is cut, so a.b.mp4 keeps "a.b". An empty or
// non-UTF-8 stem becomes Tavrino, a time below 0 counts as 0, and a bare file name gets "./" as
// its folder.
TEST(EditorOutputPath, Naming) {
  struct Case {
    std::string source;
    const char* tag;
    const char* ext;
    std::int64_t now;
    std::string expected;
  };
  const Case cases[] = {
      {"/v/clip.mp4", "trim", "mp4", 1'700'000'000, "/v/clip_trim_0.mp4"},  // plain number, not 0000
      {"/v/clip.mp4", "trim", "mp4", 1'700'001'234, "/v/clip_trim_1234.mp4"},
      {"/v/clip.mp4", "zoom", "mp4", 1'700'000'042, "/v/clip_zoom_42.mp4"},
      {"/v/clip.mp4", "clip", "gif", 9999, "/v/clip_clip_9999.gif"},
      {"/v/clip.mp4", "trim", "mp4", -5, "/v/clip_trim_0.mp4"},  // clock before 1970
      {"clip.mp4", "trim", "mp4", 7, "./clip_trim_7.mp4"},
      {"/v/a.b.mp4", "clip", "gif", 7, "/v/a.b_clip_7.gif"},
      {"/v/noext", "trim", "mp4", 7, "/v/noext_trim_7.mp4"},
      {"/v/\xff.mp4", "trim", "mp4", 7, "/v/Tavrino_trim_7.mp4"},
      {"/v/", "trim", "mp4", 7, "/v/Tavrino_trim_7.mp4"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(editor_output_path(c.source, c.tag, c.ext, c.now).string(), c.expected) << c.source << " @" << c.now;
}

// An unknown size becomes 1280 by 720, and a known one has each side raised to at least 2, so {1,
// 0} gives {2, 2}.
TEST(EditorSourceRules, FrameSizeRateAndCountedDuration) {
  EXPECT_EQ(source_frame_size(std::nullopt), (FrameSize{1280, 720}));
  EXPECT_EQ(source_frame_size(FrameSize{1, 0}), (FrameSize{2, 2}));
  EXPECT_EQ(source_frame_size(FrameSize{1920, 1080}), (FrameSize{1920, 1080}));

  struct Rate {
    std::optional<std::pair<std::int64_t, std::int64_t>> declared;
    double fps;
  };
  // A missing rate or a zero denominator falls back to 30; other rates are held between 1 and 120,
  // so 1000/1 gives 120 and 1/2 gives 1.
  const Rate rates[] = {{std::nullopt, 30},      {std::pair{30000, 1001}, 30000.0 / 1001},
                        {std::pair{60, 0}, 30},  {std::pair{1000, 1}, 120},
                        {std::pair{1, 2}, 1},    {std::pair{25, 1}, 25}};
  for (const Rate& r : rates) EXPECT_DOUBLE_EQ(source_fps(r.declared), r.fps);

  // 300 frames at 30 fps, the last stamped 9.9667 s: 10.0 s.
  EXPECT_NEAR(counted_duration(300, 99'667'000, 30), 10.0, 1e-4);
  // Stamps that stop early (a gap at the start) do not shorten it below count / fps.
  EXPECT_DOUBLE_EQ(counted_duration(300, 50'000'000, 30), 10.0);
  // A late last stamp (frames dropped on the way) wins.
  EXPECT_NEAR(counted_duration(3, 100'000'000, 30), 10.0 + 1.0 / 30, 1e-9);
  // The duration is the larger of count / fps and the last stamp plus one frame. With no frames
  // that second term would still be 1/30 s, so zero frames need their own answer of 0.
  EXPECT_EQ(counted_duration(0, 0, 30), 0);
}

// Units are 100 ns, so 1.5 s is 15'000'000. Converting a double outside the 64-bit range, or NaN,
// to an integer is undefined in C++, so these inputs need an answer before the cast: NaN gives 0,
// the others the nearest limit.
TEST(EditorTimeRange, SecondsToUnits) {
  struct Case {
    double seconds;
    std::int64_t expected;
  };
  const std::vector<Case> cases{
      {0.0, 0},
      {1.5, 15'000'000},
      {9.96666666, 99'666'666},  // truncated, not rounded
      {-0.25, -2'500'000},
      {std::nan(""), 0},
      {1e300, k_max},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
      {std::numeric_limits<double>::infinity(), k_max},
  };
  for (const auto& c : cases) EXPECT_EQ(seconds_to_units(c.seconds), c.expected) << c.seconds;
}

// The expected triple is start, end and span, in units. The given end counts only when it is
// greater than the start; otherwise the duration is the end. A NaN start fails that comparison, so
// {NaN, 1, 10} runs to 10 s although an end was given.
TEST(EditorTimeRange, StartEndAndSpan) {
  struct Case {
    double start, end, duration;
    JobTimeRange expected;
  };
  const std::vector<Case> cases{
      {0, 0, 10, {0, 100'000'000, 100'000'000}},           // start 0, end 0: the whole recording
      {2, 5, 10, {20'000'000, 50'000'000, 30'000'000}},
      {5, 2, 10, {50'000'000, 100'000'000, 50'000'000}},   // end not after start: to the end
      {4, 4, 10, {40'000'000, 100'000'000, 60'000'000}},
      {-3, 1, 10, {0, 10'000'000, 10'000'000}},            // start below 0 counts from 0
      {std::nan(""), 1, 10, {0, 100'000'000, 100'000'000}},  // no start: from 0 to the end
      {3, 0, 3, {30'000'000, 30'000'000, 1}},              // empty range: span 1
      {5, 0, 3, {50'000'000, 30'000'000, 1}},              // start past the end: span 1
      {0, 1.5e-7, 10, {0, 1, 1}},                          // span below 2 is 1
      {0, 1e300, 10, {0, k_max, k_max}},                   // saturates
  };
  // The span is at least 1 even when the end equals or precedes the start, which keeps it usable
  // as a divisor for progress.
  for (const auto& c : cases)
    EXPECT_EQ(job_time_range(c.start, c.end, c.duration), c.expected) << c.start << " " << c.end << " " << c.duration;
}

// Progress is the share of the span covered, times top, held between 0 and top. At 35'000'000 half
// the span is done: 85 / 2 = 42.5, which truncates to 42.
TEST(EditorTimeRange, Progress) {
  const JobTimeRange range = job_time_range(2, 5, 10);  // span 30'000'000
  struct Case {
    std::int64_t t;
    int top, expected;
  };
  const std::vector<Case> cases{
      {20'000'000, 85, 0},  {19'000'000, 85, 0},  // before the start
      {35'000'000, 85, 42}, {35'000'000, 95, 47},  // truncated: 42.5, 47.5
      {50'000'000, 85, 85}, {90'000'000, 85, 85},  // the end and past it
  };
  for (const auto& c : cases) EXPECT_EQ(range_progress(c.t, range, c.top), c.expected) << c.t << " of " << c.top;
  // The largest time with the smallest span: multiplying the elapsed units by 85 in 64 bits would
  // overflow, yet the result must still be top.
  EXPECT_EQ(range_progress(k_max, job_time_range(3, 0, 3), 85), 85);  // span 1
}

// The rate is rounded and held between 1 and 120, with NaN giving 1. The duration is 10'000'000
// units divided by that rounded rate and truncated, not by the original one: 12.5 becomes 13, and
// 10'000'000 / 13 gives 769'230.
TEST(EditorJobRate, RoundedRateAndFallbackDuration) {
  struct Case {
    double fps;
    std::uint32_t rate;
    std::int64_t duration;
  };
  const std::vector<Case> cases{
      {30, 30, 333'333},           {30000.0 / 1001, 30, 333'333}, {24000.0 / 1001, 24, 416'666},
      {59.94, 60, 166'666},        {12.5, 13, 769'230},            // halves away from zero
      {0.5, 1, 10'000'000},        {500, 120, 83'333},             {std::nan(""), 1, 10'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(job_frame_rate(c.fps), c.rate) << c.fps;
    EXPECT_EQ(fallback_frame_duration(c.fps), c.duration) << c.fps;
  }
}

// The suffix is added to the full file name and the video's extension stays, so two recordings
// that differ only in extension do not share a sidecar.
TEST(EditorSidecarPath, BesideTheVideo) {
  EXPECT_EQ(sidecar_path_for("/v/x.mp4").string(), "/v/x.mp4.events.json");
}

}  // namespace
}  // namespace tavrino::editor
