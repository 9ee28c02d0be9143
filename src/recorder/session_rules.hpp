#pragma once
// The rules that turn the settings into a recording: what is captured, what the file is called,
// how many bits a second it gets and how frames and audio are timed.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_types.hpp"
#include "capture/grabber.hpp"
#include "capture/screencast.hpp"
#include "config/app_config.hpp"

namespace tavrino::recorder {

struct ResolvedTarget {
  capture::CaptureTarget target;
  capture::ScreenRect rect;  // where it is on the desktop (for overlays), window's current position
};

// Why nothing is recorded; the caller says so in the status line.
enum class TargetRefusal : std::uint8_t {
  no_window,          // window mode, and no window is open
  window_gone,        // the window picked (or the remembered title) is not among the open ones
  no_window_picked,   // window mode, and no window was ever picked
  region_off_screen,  // no pixel of the region is on a monitor
};

// A region, a window, or else a screen; `window_rect` reads a window's outer rectangle.
// A window is the one picked (`pending_window`, 0 = none) or else the first whose title contains
// the remembered title, never another: a missing one is refused. A region is cut to the part on
// the desktop, raised to 32 pixels and to even sizes within it, and refused when none of it is on
// a monitor.
std::expected<ResolvedTarget, TargetRefusal> resolve_target(
    const config::AppConfig& cfg, std::optional<std::int64_t> pending_window,
    const std::vector<capture::MonitorInfo>& monitors, const capture::ScreenRect& virtual_screen,
    const std::vector<capture::WindowInfo>& windows,
    const std::function<std::optional<capture::ScreenRect>(std::uint64_t)>& window_rect);

// On a Wayland desktop the portal picks the screen: what to ask it for, which of the restore
// tokens goes with that, and the recording's target once it has shared its streams.
capture::CastSources cast_sources_for(const config::AppConfig& cfg);
std::string& cast_token_for(config::AppConfig& cfg, capture::CastSources sources);
// A window is its stream whole; a monitor its stream's rectangle; every monitor the rectangle
// around them all; a region the region as set (the grabber crops it from the monitors shared).
// Nothing when a stream's size is unknown.
std::optional<ResolvedTarget> resolve_cast_target(const config::AppConfig& cfg,
                                                  const std::vector<capture::CastStream>& streams);

// "Tavrino_YYYYMMDD_HHMMSS.mp4" in `dir`, else with "_1" … "_99"; nothing when all 100 exist.
std::optional<std::filesystem::path> choose_output_path(const std::filesystem::path& dir, const std::tm& local,
                                                        const std::function<bool(const std::filesystem::path&)>& exists);

std::uint32_t base_bitrate(config::Quality quality);
std::uint32_t recording_bitrate(config::Quality quality, std::uint32_t width, std::uint32_t height,
                                std::uint32_t fps);

struct FrameTiming {
  std::chrono::nanoseconds interval;
  std::int64_t duration_100ns;     // D
  std::uint32_t audio_frames;      // A, per video frame
};
FrameTiming frame_timing(std::uint32_t fps);

// The video follows the recording's active time (wall clock minus pauses), not the number of
// frames made: a frame grabbed at active time `active` takes the nearest frame slot, always after
// the previous frame's, so a frame that came late leaves the previous one on screen for longer
// instead of making the file play fast.
std::uint64_t frame_slot(std::chrono::nanoseconds active, std::chrono::nanoseconds interval,
                         std::optional<std::uint64_t> previous);

// How long the video lasts once the frame in `slot` is written.
inline std::chrono::nanoseconds recorded_through(std::uint64_t slot, std::chrono::nanoseconds interval) {
  return interval * static_cast<std::int64_t>(slot + 1);
}

// Auto stop: the recorded duration's whole seconds have reached the limit (0: never).
bool auto_stop_reached(std::chrono::nanoseconds recorded, std::uint32_t auto_stop_minutes);

}  // namespace tavrino::recorder
