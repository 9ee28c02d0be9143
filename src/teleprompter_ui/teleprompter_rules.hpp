#pragma once
// The teleprompter's pure rules: where its two windows go at a given DPI scale and how their
// bounds are saved, the clamps of the bar's sliders, the mode cycle, the script import and the
// decision the voice-mode state machine takes. Pure functions, callable from any thread; the
// windows, webviews and workers that act on these decisions live on the main thread elsewhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "capture/capture_types.hpp"
#include "config/app_config.hpp"
#include "main/placement.hpp"

namespace tavrino::teleprompter {

using app::Rect;
using config::SyncMode;
using config::WindowBounds;

// Sizes in logical pixels, before the scale.
inline constexpr int k_bar_height = 42;
inline constexpr int k_gap = 6;
inline constexpr int k_min_canvas_width = 500, k_max_canvas_width = 1400;
inline constexpr int k_min_canvas_height = 130, k_max_canvas_height = 720;
// What must stay of the bar's top-left corner on the virtual screen.
inline constexpr int k_keep_visible_width = 220, k_keep_visible_height = 120;
// The microphone level above which the voice-activity worker hears a voice.
inline constexpr double k_voice_level_threshold = 0.014;

// A window's DPI scale (dots per inch / 96) clamped to 1..3; anything below 1, including the 0
// of an unset DPI, and NaN count as 1.
double clamp_scale(double scale);

struct WindowPair {
  Rect bar;
  Rect canvas;
  bool operator==(const WindowPair&) const = default;
};

// The layout: (x, y) is the bar's top-left in physical pixels, w × h the canvas's logical size.
// The canvas is clamped to 500..1400 × 130..720 logical pixels and scaled; the bar is as wide as
// the canvas and 42 × s high, the canvas sits 6 × s below it. (x, y) is pulled back so that at
// least 220 × 120 pixels of the bar's corner stay on `virtual_screen`.
WindowPair layout_windows(int x, int y, int w, int h, double scale, const Rect& virtual_screen);

// The windows as first created, before the layout places them: the bar at (x, y), at least 480
// wide and 42 high; the canvas 48 below it, as wide, at least 130 high.
WindowPair provisional_windows(const WindowBounds& bounds);

// Where the canvas goes when the bar has moved: under the bar's left edge, a scaled gap below
// its bottom, keeping its size but at least 100 × 100.
Rect canvas_under_bar(const Rect& bar, const Rect& canvas, double scale);

// The bounds to save: the bar's top-left, the canvas's size back in logical pixels (at least
// 500 × 130).
WindowBounds bounds_from_windows(const Rect& bar, const Rect& canvas, double scale);

std::uint32_t clamp_speed(std::uint32_t value);      // pixels per second, 10..220
std::uint32_t clamp_opacity(std::uint32_t value);    // percent, 15..95
std::uint32_t clamp_font_size(std::uint32_t value);  // CSS pixels, 14..38

// Empty after trimming ASCII white space: such a script is never shown.
bool script_blank(std::string_view text);

// The script after importing a file's bytes: decoded as UTF-8 (invalid sequences replaced),
// leading byte-order marks dropped, trimmed. Nothing (nullopt) when that leaves nothing; the
// imported text when the current script is blank; else the trimmed script, a blank line and the
// imported text.
std::optional<std::string> script_after_import(std::string_view current, std::string_view file_bytes);

// The mode cycle timed → voice_vad → speech_follow → timed. Stepping into speech_follow without
// the add-on ready for the speech language gives timed and says so (`addon_missing`), so that
// the caller can show the message and lead the user to the Script tab.
struct ModeStep {
  SyncMode mode = SyncMode::timed;
  bool addon_missing = false;
  bool operator==(const ModeStep&) const = default;
};
ModeStep next_sync_mode(SyncMode current, bool addon_ready);

// The voice-mode decision, taken after the running worker has been stopped and `voiceSpeaking`
// cleared.
enum class VoiceWorker : std::uint8_t { none, voice_activity, speech };
// What the bar's dot shows.
enum class VoiceState : std::uint8_t { idle, waiting, speaking, loading };
std::string_view voice_state_name(VoiceState s);  // "idle", "waiting", "speaking", "loading"
struct VoiceDecision {
  VoiceWorker worker = VoiceWorker::none;
  VoiceState voice_state = VoiceState::idle;
  bool canvas_silence = false;    // tell the canvas that no voice is heard (when windows exist)
  bool rebuild_follow = false;    // rebuild the follow script's words and go back to word 0
  bool operator==(const VoiceDecision&) const = default;
};
VoiceDecision decide_voice_mode(bool scrolling, SyncMode mode);

// On a Wayland desktop the compositor's picture holds every window, so the teleprompter is in a
// monitor or area recording whenever it lies on that area. These rules say where a recording
// of the settings looks (as far as known before it starts), whether the teleprompter is there,
// and where it could go instead.

// The desktop area a recording of these settings shows: the monitor chosen (the first when the
// index is past the list), every monitor (index below 0), the region as set; nothing for a
// window recording.
std::optional<Rect> planned_area(const config::AppConfig& cfg, const std::vector<capture::MonitorInfo>& monitors,
                                 const Rect& virtual_screen);
// Whether the two rectangles share a pixel.
bool rects_meet(const Rect& a, const Rect& b);
// The teleprompter's bar and canvas as the bounds place them, as one rectangle.
Rect teleprompter_extent(const WindowBounds& bounds, double scale);
// The first monitor the area does not reach, to move the teleprompter to; nothing when every
// monitor is in it.
std::optional<std::uint32_t> free_monitor(const std::vector<capture::MonitorInfo>& monitors, const Rect& area);
// The bounds moved onto `monitor`: same size, the bar's top-left 48 pixels inside the monitor's.
WindowBounds bounds_on_monitor(const WindowBounds& bounds, const capture::MonitorInfo& monitor);

}  // namespace tavrino::teleprompter
