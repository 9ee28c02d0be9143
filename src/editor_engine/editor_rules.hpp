#pragma once
// The editor's portable rules, shared by the probe, the three jobs and the page payload: the
// event sidecar as the editor reads it, recorded screen coordinates mapped into the video frame,
// the windows in which an automatic zoom acts, the names of the jobs' output files, and the JSON
// object that opens the editor page. Pure functions, callable from any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "recorder/event_log.hpp"

namespace tavrino::editor {

using recorder::ClickEvent;
using recorder::CursorSample;

// What a probe learns about a clip.
struct VideoInfo {
  double fps = 30;        // 1 to 120
  double duration = 0;    // seconds
  std::uint32_t width = 0, height = 0;  // at least 2 each
  bool has_audio = false; // the first audio stream decodes to 16-bit stereo 48 kHz
  bool has_events = false;  // the sidecar exists as a file
};

// The sidecar as the editor reads it. The origin and size may be missing (older or hand-made
// files); every number is read as a float.
struct SidecarEvents {
  std::optional<double> origin_x, origin_y;
  std::optional<double> width, height;
  std::vector<ClickEvent> clicks;
  std::vector<CursorSample> cursor_samples;
  std::optional<double> duration_ms{};
  // False when the desktop kept clicks from the recorder: `clicks` are only some of them.
  bool clicks_known = true;
};

// `clicks` and `cursor_samples` are required arrays; an entry counts only with finite numbers
// `t_ms`, `x`, `y` (and a text `button` for clicks), any other entry is dropped and the rest
// kept in order; other keys are ignored; a null origin, size or duration counts as missing;
// `clicks_known` is a boolean, true when missing or null (every file written before it).
std::expected<SidecarEvents, std::string> parse_sidecar_events(std::string_view text);

// Events in video pixels: only the clicks inside the W × H frame (in stored order), and every
// cursor sample clamped into it. When the file says clicks are unknown, also the moments the
// cursor rests (find_cursor_rests over the recorded samples, the recording lasting duration_ms,
// or ending at its last sample without one) that lie inside the frame; none otherwise.
struct MappedEvents {
  std::vector<ClickEvent> clicks;
  std::vector<CursorSample> cursor_samples;
  std::vector<CursorSample> rests;
};
MappedEvents map_events_to_video(const SidecarEvents& ev, std::uint32_t width, std::uint32_t height);

// What the automatic zoom zooms at and looks at: the clicks as they are when there are no rests
// (clicks known: exactly as before rests existed); otherwise the clicks and the rests (as clicks
// without a button) in time order, a click before a rest at the same time. Rings are for the
// clicks alone.
std::vector<ClickEvent> zoom_focus_points(const MappedEvents& mapped);

// [start, end] in milliseconds.
struct ClickWindow {
  double start = 0, end = 0;
  bool operator==(const ClickWindow&) const = default;
};
inline constexpr double k_window_lead_ms = 180;
inline constexpr double k_window_tail_ms = 1650;
inline constexpr double k_window_merge_gap_ms = 320;
// One window per click (in stored order), merged into the previous one when it starts within
// the merge gap of that one's end. A click whose window would end before its start (more than
// 1650 ms before the recording began) gives none, so every window has 0 <= start <= end.
std::vector<ClickWindow> build_click_windows(std::span<const ClickEvent> clicks);

// {folder}/{stem}_{tag}_{stamp}.{extension} beside the source; stamp = unix seconds % 10000
// (0 before 1970). The folder is "." for a bare file name, the stem "Tavrino" when the name has
// none or is not UTF-8.
std::filesystem::path editor_output_path(const std::filesystem::path& source, std::string_view tag,
                                         std::string_view extension, std::int64_t unix_seconds);
// The same at the current time of the system clock.
std::filesystem::path editor_output_path(const std::filesystem::path& source, std::string_view tag,
                                         std::string_view extension);

// The reduced clicks the page previews with the zoom windows over them.
struct PreviewClick {
  double t_ms = 0;
  double nx = 0, ny = 0;  // fractions of the frame width and height, 0 to 1
  std::string button;
};
// A cursor sample as a fraction of the frame, for the page's camera, which follows the cursor
// between clicks as the render does.
struct PreviewCursor {
  double t_ms = 0;
  double nx = 0, ny = 0;
};
struct PreviewEvents {
  std::vector<PreviewClick> clicks;  // the real clicks: rings and timeline marks
  std::vector<ClickWindow> windows;  // over the focus points
  std::vector<PreviewCursor> cursor;
  std::vector<PreviewCursor> focus{};  // zoom_focus_points as fractions, the camera's targets
  bool clicks_known = true;            // false: the zooms follow where the cursor pauses
};
// Nothing when the text does not parse or no focus point lies inside the frame.
std::optional<PreviewEvents> build_preview_events(std::string_view sidecar_text, std::uint32_t width,
                                                  std::uint32_t height);

// The `openEditor` argument: path, name, width, height, duration_sec, fps, has_events,
// preview_events (object with clicks, windows, cursor, focus and zoom_source — "clicks", or
// "cursor_pauses" when clicks are unknown — or null). The page replays the
// render's camera frame by frame, hence the frame rate and the cursor samples. Numbers that are
// not finite become null.
nlohmann::json editor_json(const std::filesystem::path& video, const VideoInfo& info,
                           const std::optional<PreviewEvents>& preview);

// The rules the source applies to what a file declares: a missing frame size is 1280 × 720 and
// each side is at least 2; a missing frame rate is 30/1, a zero denominator gives 30, and the
// rate is clamped to 1..120.
struct FrameSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const FrameSize&) const = default;
};
FrameSize source_frame_size(std::optional<FrameSize> declared);
double source_fps(std::optional<std::pair<std::int64_t, std::int64_t>> declared_rate);

// Duration from counting frames when the container gives none (times in 100-ns units): the
// larger of (1 / fps + last time) and (count / fps); 0 without frames.
double counted_duration(std::uint64_t frames, std::int64_t last_time, double fps);

// Seconds to 100-ns units: not-a-number gives 0, values beyond the range saturate, the rest
// truncate toward zero.
std::int64_t seconds_to_units(double seconds);

// The time range of a trim or a GIF export, in 100-ns units.
struct JobTimeRange {
  std::int64_t start = 0;  // max(start, 0)
  std::int64_t end = 0;    // end when start < end, otherwise the probed duration
  std::int64_t span = 1;   // end - start, or 1 when that is below 2 (the divisor of progress)
  bool operator==(const JobTimeRange&) const = default;
};
JobTimeRange job_time_range(double start_seconds, double end_seconds, double duration_seconds);

// Progress through a time range: (t - start) / span x top, clamped to 0..top and truncated.
int range_progress(std::int64_t t, const JobTimeRange& range, int top);

// The rate the MP4 jobs encode at: the probed rate rounded to nearest and clamped to 1..120;
// and a frame's duration when the file gives none, 10,000,000 / that rate (100-ns units).
std::uint32_t job_frame_rate(double fps);
std::int64_t fallback_frame_duration(double fps);

// The sidecar path of a video: its full path followed by ".events.json".
std::filesystem::path sidecar_path_for(const std::filesystem::path& video);

}  // namespace tavrino::editor
