/*
 * Turns a recording's sidecar text into the zoom windows, focus points and cursor path of the
 * preview, and holds the number rules for output names, frame rates, times and progress. Sidecar
 * data goes through parse_sidecar_events, then map_events_to_video, which moves it into frame
 * pixels, then zoom_focus_points and build_click_windows. build_preview_events runs that chain and
 * editor_json writes its result. No state is kept between calls; only the editor_output_path
 * overload without a time reads the clock.
 */
#include "editor_engine/editor_rules.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "editor_engine/dwell_rules.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace tavrino::editor {

namespace {

using nlohmann::json;

// A field that is a finite number; nothing when missing or anything else.
std::optional<double> finite_number_at(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// t_ms, x and y of an entry, or nothing when any of them is not a finite number.
std::optional<CursorSample> timed_point(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto t = finite_number_at(entry, "t_ms"), x = finite_number_at(entry, "x"), y = finite_number_at(entry, "y");
  if (!t || !x || !y) return std::nullopt;
  return CursorSample{*t, *x, *y};
}

// Has three results: an error text for a wrong type, an empty optional for a missing or null
// field, else the number. Callers must test the outer result before the inner one.
std::expected<std::optional<double>, std::string> optional_number(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<double>{};
  if (!it->is_number()) return std::unexpected(std::string("field `") + key + "` is not a number");
  return std::optional<double>(it->get<double>());
}

// The pointer returned points into `obj`, which must outlive it. On null, `error` holds the
// reason.
const json* array_at(const json& obj, const char* key, std::string& error) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    error = std::string("missing field `") + key + "`";
    return nullptr;
  }
  if (!it->is_array()) {
    error = std::string("field `") + key + "` is not an array";
    return nullptr;
  }
  return &*it;
}

// JSON cannot write NaN or infinity, so such a value becomes null.
json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// A path component as UTF-8 text, or nothing when it is not valid UTF-8.
std::optional<std::string> utf8_component(const std::filesystem::path& p) {
  std::string s = p.string();
  if (!util::valid_utf8(s)) return std::nullopt;
  return s;
}

// The last component, when the path names one (not "", "." or "..").
std::optional<std::filesystem::path> last_component(const std::filesystem::path& p) {
  // A path ending in a slash has an empty filename, so "clips/" names no component.
  std::filesystem::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace

std::expected<SidecarEvents, std::string> parse_sidecar_events(std::string_view text) {
  auto parsed = util::parse_strict_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  const json& root = *parsed;
  if (!root.is_object()) return std::unexpected(std::string("the events are not a JSON object"));
  SidecarEvents ev;
  // Each slot points at a field of `ev`, so one loop fills all five. A missing or null field stays
  // empty, and map_events_to_video then chooses the substitute.
  for (auto [key, slot] : {std::pair{"origin_x", &ev.origin_x}, std::pair{"origin_y", &ev.origin_y},
                           std::pair{"width", &ev.width}, std::pair{"height", &ev.height},
                           std::pair{"duration_ms", &ev.duration_ms}}) {
    auto v = optional_number(root, key);
    if (!v) return std::unexpected(v.error());
    *slot = *v;
  }
  // A missing or null flag keeps the default that SidecarEvents gives it.
  if (auto known = root.find("clicks_known"); known != root.end() && !known->is_null()) {
    if (!known->is_boolean()) return std::unexpected(std::string("field `clicks_known` is not a boolean"));
    ev.clicks_known = known->get<bool>();
  }
  std::string error;
  const json* clicks = array_at(root, "clicks", error);
  if (!clicks) return std::unexpected(error);
  const json* samples = array_at(root, "cursor_samples", error);
  if (!samples) return std::unexpected(error);

  // One damaged entry (a hand edit, a NaN written as null) costs that entry, not the recording's
  // zoom: entries without finite t_ms, x and y (or, for a click, a text button) are dropped.
  ev.clicks.reserve(clicks->size());
  for (const json& c : *clicks) {
    const std::optional<CursorSample> at = timed_point(c);
    if (!at) continue;
    const auto b = c.find("button");
    if (b == c.end() || !b->is_string()) continue;
    ev.clicks.push_back(ClickEvent{at->t_ms, at->x, at->y, b->get<std::string>()});
  }
  ev.cursor_samples.reserve(samples->size());
  for (const json& s : *samples)
    if (const std::optional<CursorSample> at = timed_point(s)) ev.cursor_samples.push_back(*at);
  return ev;
}

// A point maps as (value - origin) * frame size / recorded size. With origin 100, recorded width
// 960 and a frame 1920 wide, x = 580 becomes (580 - 100) * 2 = 960. Missing fields mean origin 0
// and the frame's own size, which leaves points unchanged.
MappedEvents map_events_to_video(const SidecarEvents& ev, std::uint32_t width, std::uint32_t height) {
  const double W = width, H = height;
  const double ox = ev.origin_x.value_or(0), oy = ev.origin_y.value_or(0);
  const double ew = ev.width.value_or(W), eh = ev.height.value_or(H);
  // A recorded size below 1 counts as 1, so a zero in the sidecar cannot cause a division by zero.
  const double sx = W / std::max(ew, 1.0), sy = H / std::max(eh, 1.0);
  // Written so that a NaN fails the test and is dropped.
  const auto inside = [&](double x, double y) { return x >= 0 && x <= W && y >= 0 && y <= H; };
  MappedEvents out;
  for (const ClickEvent& c : ev.clicks) {
    const double x = (c.x - ox) * sx, y = (c.y - oy) * sy;
    if (!inside(x, y)) continue;
    ClickEvent kept = c;
    kept.x = x;
    kept.y = y;
    out.clicks.push_back(std::move(kept));
  }
  if (!ev.clicks_known) {
    // In recorded pixels, so that a cursor held outside the frame is no rest at its edge.
    const double end = ev.duration_ms.value_or(-std::numeric_limits<double>::infinity());
    // Without a duration `end` is minus infinity, which find_cursor_rests raises to the last
    // sample's time. A rest at the end of the clip is then measured only up to that sample.
    for (const CursorSample& r : find_cursor_rests(ev.cursor_samples, end)) {
      const double x = (r.x - ox) * sx, y = (r.y - oy) * sy;
      if (inside(x, y)) out.rests.push_back({r.t_ms, x, y});
    }
  }
  out.cursor_samples.reserve(ev.cursor_samples.size());
  for (const CursorSample& s : ev.cursor_samples) {
    // Samples outside the frame are moved to its edge instead of being dropped like clicks, so the
    // cursor path keeps every sample and its time.
    out.cursor_samples.push_back(
        {s.t_ms, std::clamp((s.x - ox) * sx, 0.0, W), std::clamp((s.y - oy) * sy, 0.0, H)});
  }
  return out;
}

// Gives each click a window around its time and joins windows that overlap or lie within the merge
// gap. Only the last window is compared, so the clicks must come in time order: an earlier click
// arriving late would join that window without moving its start back.
std::vector<ClickWindow> build_click_windows(std::span<const ClickEvent> clicks) {
  std::vector<ClickWindow> windows;
  for (const ClickEvent& c : clicks) {
    const double start = std::max(c.t_ms - k_window_lead_ms, 0.0);
    const double end = c.t_ms + k_window_tail_ms;
    // A click long before the start would give a window ending before it begins.
    if (!(start <= end)) continue;
    // The larger end is kept, so joining a window never shortens the one before it.
    if (!windows.empty() && start <= windows.back().end + k_window_merge_gap_ms)
      windows.back().end = std::max(windows.back().end, end);
    else
      windows.push_back({start, end});
  }
  return windows;
}

// Joins clicks and cursor rests into one list in time order, as build_click_windows needs. Rests
// get an empty button text. Without rests the clicks are returned in their stored order, unsorted.
std::vector<ClickEvent> zoom_focus_points(const MappedEvents& mapped) {
  std::vector<ClickEvent> points = mapped.clicks;
  if (mapped.rests.empty()) return points;
  for (const CursorSample& r : mapped.rests) points.push_back({r.t_ms, r.x, r.y, ""});
  // The sort is stable and the clicks were put in first, so a click comes before a rest of the
  // same time.
  std::stable_sort(points.begin(), points.end(), [](const ClickEvent& a, const ClickEvent& b) { return a.t_ms < b.t_ms; });
  return points;
}

// For "clips/demo.mp4", tag "trim", extension "mp4" and time 123456 the stamp is 123456 % 10000 =
// 3456 and the result "clips/demo_trim_3456.mp4". Stamps repeat every 10000 seconds, so the name
// alone is not unique.
std::filesystem::path editor_output_path(const std::filesystem::path& source, std::string_view tag,
                                         std::string_view extension, std::int64_t unix_seconds) {
  std::filesystem::path folder = source.parent_path();
  if (folder.empty()) folder = ".";
  std::string stem = "Tavrino";
  if (auto name = last_component(source)) {
    // The stem of "x.mp4" is "x"; a name with a leading dot only (".mp4") is all stem.
    if (auto s = utf8_component(name->stem()); s && !s->empty()) stem = *s;
  }
  // The stamp is not padded: 120007 gives "7". Times before 1970 give 0.
  const std::int64_t stamp = unix_seconds < 0 ? 0 : unix_seconds % 10000;
  std::string file = stem;
  file += '_';
  file += tag;
  file += '_';
  file += std::to_string(stamp);
  file += '.';
  file += extension;
  return folder / file;
}

std::filesystem::path editor_output_path(const std::filesystem::path& source, std::string_view tag,
                                         std::string_view extension) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return editor_output_path(source, tag, extension, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// Returns nothing both when the sidecar cannot be parsed and when no click or rest falls inside
// the frame. Positions in the result are fractions of the frame, so they fit any display size.
std::optional<PreviewEvents> build_preview_events(std::string_view sidecar_text, std::uint32_t width,
                                                  std::uint32_t height) {
  auto ev = parse_sidecar_events(sidecar_text);
  if (!ev) return std::nullopt;
  MappedEvents mapped = map_events_to_video(*ev, width, height);
  const std::vector<ClickEvent> focus = zoom_focus_points(mapped);
  if (focus.empty()) return std::nullopt;
  PreviewEvents preview;
  preview.clicks_known = ev->clicks_known;
  preview.windows = build_click_windows(focus);
  const double W = width, H = height;
  preview.focus.reserve(focus.size());
  for (const ClickEvent& f : focus)
    preview.focus.push_back({f.t_ms, std::clamp(f.x / W, 0.0, 1.0), std::clamp(f.y / H, 0.0, 1.0)});
  preview.clicks.reserve(mapped.clicks.size());
  // The button texts are moved out of `mapped` here; `focus` was built earlier and holds its own
  // copies.
  for (ClickEvent& c : mapped.clicks)
    preview.clicks.push_back({c.t_ms, std::clamp(c.x / W, 0.0, 1.0), std::clamp(c.y / H, 0.0, 1.0), std::move(c.button)});
  preview.cursor.reserve(mapped.cursor_samples.size());
  // No clamp is needed, because map_events_to_video already limited these positions to the frame.
  for (const CursorSample& c : mapped.cursor_samples) preview.cursor.push_back({c.t_ms, c.x / W, c.y / H});
  return preview;
}

nlohmann::json editor_json(const std::filesystem::path& video, const VideoInfo& info,
                           const std::optional<PreviewEvents>& preview) {
  std::string name = "clip.mp4";
  // A name that is not valid UTF-8 is replaced as a whole by "clip.mp4", since nlohmann's dump
  // throws on invalid UTF-8 by default. The path goes through utf8_lossy for the same reason.
  if (auto last = last_component(video))
    if (auto s = utf8_component(*last)) name = *s;
  json preview_json = nullptr;
  if (preview) {
    // Starting from json::array() makes an empty list come out as [] and not as null.
    json clicks = json::array();
    for (const PreviewClick& c : preview->clicks)
      clicks.push_back({{"t_ms", finite_or_null(c.t_ms)},
                        {"nx", finite_or_null(c.nx)},
                        {"ny", finite_or_null(c.ny)},
                        {"button", util::utf8_lossy(c.button)}});
    json windows = json::array();
    for (const ClickWindow& w : preview->windows)
      windows.push_back(json::array({finite_or_null(w.start), finite_or_null(w.end)}));
    const auto points = [](const std::vector<PreviewCursor>& list) {
      json out = json::array();
      for (const PreviewCursor& c : list)
        out.push_back({{"t_ms", finite_or_null(c.t_ms)}, {"nx", finite_or_null(c.nx)}, {"ny", finite_or_null(c.ny)}});
      return out;
    };
    preview_json = {{"clicks", std::move(clicks)},
                    {"windows", std::move(windows)},
                    {"cursor", points(preview->cursor)},
                    {"focus", points(preview->focus)},
                    {"zoom_source", preview->clicks_known ? "clicks" : "cursor_pauses"}};
  }
  return {{"path", util::utf8_lossy(video.string())},
          {"name", name},
          {"width", info.width},
          {"height", info.height},
          {"duration_sec", finite_or_null(info.duration)},
          {"fps", finite_or_null(info.fps)},
          {"has_events", info.has_events},
          {"preview_events", std::move(preview_json)}};
}

// Only a missing size becomes 1280 x 720; a declared 0 x 0 becomes 2 x 2.
FrameSize source_frame_size(std::optional<FrameSize> declared) {
  FrameSize size = declared.value_or(FrameSize{1280, 720});
  size.width = std::max<std::uint32_t>(size.width, 2);
  size.height = std::max<std::uint32_t>(size.height, 2);
  return size;
}

// 30000/1001 gives about 29.97. A missing rate or a zero denominator gives 30, 0/1 is raised to 1
// and 240/1 is lowered to 120, so callers can divide by the result.
double source_fps(std::optional<std::pair<std::int64_t, std::int64_t>> declared_rate) {
  const auto [num, den] = declared_rate.value_or(std::pair<std::int64_t, std::int64_t>{30, 1});
  const double rate = den == 0 ? 30.0 : static_cast<double>(num) / static_cast<double>(den);
  return std::clamp(std::isfinite(rate) ? rate : 30.0, 1.0, 120.0);
}

// Takes the larger of two estimates: the last frame's time plus one frame, and the frame count
// over the rate. For 30 frames at 30 fps with last_time 20,000,000 these are about 2.03 s and 1 s,
// so 2.03 is returned. `fps` must not be zero.
double counted_duration(std::uint64_t frames, std::int64_t last_time, double fps) {
  if (frames == 0) return 0;
  return std::max(1.0 / fps + static_cast<double>(last_time) / 10'000'000.0, static_cast<double>(frames) / fps);
}

// One second is 10,000,000 units, so 1.5 gives 15,000,000; fractions of a unit are cut off. The
// range tests must come before the cast, because casting a double that does not fit is undefined
// behaviour.
std::int64_t seconds_to_units(double seconds) {
  const double units = seconds * 10'000'000.0;
  if (std::isnan(units)) return 0;
  // 2^63 is exactly representable; everything from there up does not fit.
  constexpr double two63 = 9223372036854775808.0;
  if (units >= two63) return std::numeric_limits<std::int64_t>::max();
  if (units <= -two63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(units);
}

// The end counts only when it lies after the start; otherwise, or with a NaN in either, the clip's
// duration is used. Start 2, end 0 and duration 10 give 20,000,000 to 100,000,000. A start past
// the end is not refused here: start 12 with duration 10 keeps start above end, with a span of 1.
JobTimeRange job_time_range(double start_seconds, double end_seconds, double duration_seconds) {
  JobTimeRange r;
  r.start = seconds_to_units(std::isnan(start_seconds) ? 0.0 : std::max(start_seconds, 0.0));
  r.end = seconds_to_units(start_seconds < end_seconds ? end_seconds : duration_seconds);
  std::int64_t span = 0;
  if (__builtin_sub_overflow(r.end, r.start, &span)) span = std::numeric_limits<std::int64_t>::max();
  // The span is at least 1 because range_progress divides by it.
  r.span = span < 2 ? 1 : span;
  return r;
}

// Maps a time in the range to 0..top: halfway through with top 90 gives 45. The subtraction is
// done in doubles, so distant times cannot overflow an integer.
int range_progress(std::int64_t t, const JobTimeRange& range, int top) {
  const double p = (static_cast<double>(t) - static_cast<double>(range.start)) / static_cast<double>(range.span) * top;
  if (!(p > 0)) return 0;
  // Times past the end are held at `top` before the cast to int.
  return p >= top ? top : static_cast<int>(p);
}

// Rounds to a whole rate from 1 to 120: 29.97 gives 30, 500 gives 120, and 0 or NaN gives 1.
// fallback_frame_duration relies on the result never being 0.
std::uint32_t job_frame_rate(double fps) {
  if (!(fps >= 1)) return 1;
  return static_cast<std::uint32_t>(std::min(std::round(fps), 120.0));
}

// The division is between integers, so 30 fps gives 333,333 units, slightly less than a thirtieth
// of a second.
std::int64_t fallback_frame_duration(double fps) { return 10'000'000 / job_frame_rate(fps); }

std::filesystem::path sidecar_path_for(const std::filesystem::path& video) { return recorder::events_path_for(video); }

}  // namespace tavrino::editor
