/*
 * Turns the settings and the desktop's current layout into the values a recording runs on: target
 * rectangle, output path, bitrate, frame timing and slots. No state is kept here; window positions
 * and file existence come in through callbacks. Direct capture goes through resolve_target. For a
 * screencast, cast_sources_for decides what to request, cast_token_for finds the token that goes
 * with it, and resolve_cast_target reads the shared streams by that same decision.
 */
#include "recorder/session_rules.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tavrino::recorder {

namespace {

// Values under floor_below become raised, then odd ones go up by one: with 65 and 64, 50 gives 64,
// 65 gives 66 and 1919 gives 1920. A negative size also ends at raised, so the cast cannot wrap
// it.
std::uint32_t raise_even(std::int64_t v, std::int64_t floor_below, std::int64_t raised) {
  if (v < floor_below) v = raised;
  if (v % 2 != 0) ++v;
  return static_cast<std::uint32_t>(v);
}

// Edges, not sizes, so that no sum of a position and a size can wrap.
struct Edges {
  std::int64_t left, top, right, bottom;
  bool empty() const { return right <= left || bottom <= top; }
};

Edges edges_of(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  return {x, y, x + width, y + height};
}

// When the two share no pixel, the resulting edges meet or cross, which empty() reports, so
// callers need no separate overlap test.
Edges meet(const Edges& a, const Edges& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// One side of a visible region: [first, end) on the desktop's [desk_first, desk_end), raised to
// the minimum and to even, and moved back inside when raising pushed it past the far edge.
std::pair<std::int64_t, std::int64_t> fit_side(std::int64_t first, std::int64_t end, std::int64_t desk_first,
                                               std::int64_t desk_end) {
  // A side from 1900 to 1920 on a desktop from 0 to 1920 is 20 long, becomes 32, and the return
  // then moves its start back to 1888.
  std::int64_t length = end - first < 33 ? 32 : end - first;
  if (length % 2 != 0) ++length;
  const std::int64_t room = desk_end - desk_first;
  // The desktop's room wins over the minimum, and an odd room rounds down: 1365 gives at most
  // 1364. A room of 1 gives 0, which region_on_desktop refuses.
  if (length > room) length = room - room % 2;
  return {std::max(desk_first, std::min(first, desk_end - length)), length};
}

// The part of the region on the desktop; nothing when no pixel of it shows on a monitor (off
// the desktop, empty, or in a gap between monitors of different sizes).
std::optional<capture::AreaTarget> region_on_desktop(const config::RegionRect& r, const capture::ScreenRect& desk,
                                                     const std::vector<capture::MonitorInfo>& monitors) {
  const Edges desktop = edges_of(desk.x, desk.y, desk.width, desk.height);
  const Edges seen = meet(edges_of(r.x, r.y, r.width, r.height), desktop);
  if (seen.empty()) return std::nullopt;
  const bool on_a_monitor = std::any_of(monitors.begin(), monitors.end(), [&](const capture::MonitorInfo& m) {
    return !meet(seen, edges_of(m.x, m.y, m.width, m.height)).empty();
  });
  // With no monitor list the gap test cannot be made, so the desktop's bounds alone decide.
  if (!monitors.empty() && !on_a_monitor) return std::nullopt;
  const auto [x, width] = fit_side(seen.left, seen.right, desktop.left, desktop.right);
  const auto [y, height] = fit_side(seen.top, seen.bottom, desktop.top, desktop.bottom);
  if (width <= 0 || height <= 0) return std::nullopt;
  return capture::AreaTarget{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                             static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), true};
}

}  // namespace

std::expected<ResolvedTarget, TargetRefusal> resolve_target(
    const config::AppConfig& cfg, std::optional<std::int64_t> pending_window,
    const std::vector<capture::MonitorInfo>& monitors, const capture::ScreenRect& virtual_screen,
    const std::vector<capture::WindowInfo>& windows,
    const std::function<std::optional<capture::ScreenRect>(std::uint64_t)>& window_rect) {
  if (cfg.capture_mode == config::CaptureMode::region) {
    // Pixels off the desktop would only be black.
    auto a = region_on_desktop(cfg.region, virtual_screen, monitors);
    if (!a) return std::unexpected(TargetRefusal::region_off_screen);
    return ResolvedTarget{*a, {a->x, a->y, static_cast<std::int32_t>(a->width), static_cast<std::int32_t>(a->height)}};
  }
  if (cfg.capture_mode == config::CaptureMode::window) {
    // Only the window the person picked: any other may show what they never meant to share.
    if (windows.empty()) return std::unexpected(TargetRefusal::no_window);
    const capture::WindowInfo* chosen = nullptr;
    // The picked window outranks the title. When it is gone the call refuses instead of falling
    // through to the title, which could match a different window.
    if (pending_window && *pending_window != 0) {
      for (const auto& w : windows)
        if (static_cast<std::int64_t>(w.hwnd) == *pending_window) {
          chosen = &w;
          break;
        }
      if (!chosen) return std::unexpected(TargetRefusal::window_gone);
    } else if (!cfg.target_window_title.empty()) {
      // The match is case-sensitive and may sit anywhere in the title; among several, the order of
      // the list decides.
      for (const auto& w : windows) {
        if (w.title.find(cfg.target_window_title) != std::string::npos) {
          chosen = &w;
          break;
        }
      }
      if (!chosen) return std::unexpected(TargetRefusal::window_gone);
    } else {
      return std::unexpected(TargetRefusal::no_window_picked);
    }
    // The recorded size is raised and made even, as the encoder requires, while the rect below
    // keeps the window's own size, so the two can differ.
    capture::WindowTarget t{chosen->hwnd, raise_even(chosen->width, 65, 64), raise_even(chosen->height, 65, 64)};
    capture::ScreenRect rect{0, 0, chosen->width, chosen->height};
    // The listed size at 0, 0 stays as the fallback when the current position cannot be read.
    if (auto now = window_rect(chosen->hwnd)) rect = *now;
    return ResolvedTarget{t, rect};
  }
  if (cfg.screen_index < 0) {
    const auto& v = virtual_screen;
    // The fast engine reads any rectangle of the root, so the whole desktop uses it as well.
    capture::AreaTarget a{v.x, v.y, static_cast<std::uint32_t>(v.width), static_cast<std::uint32_t>(v.height), true};
    return ResolvedTarget{a, v};
  }
  // An index past the end, as after a monitor was unplugged, falls back to the first monitor. The
  // list must hold at least one monitor here, because front() needs an element.
  const capture::MonitorInfo& m = static_cast<std::size_t>(cfg.screen_index) < monitors.size()
                                      ? monitors[static_cast<std::size_t>(cfg.screen_index)]
                                      : monitors.front();
  capture::AreaTarget a{m.x, m.y, raise_even(m.width, 65, 64), raise_even(m.height, 65, 64), true};
  return ResolvedTarget{a, {a.x, a.y, static_cast<std::int32_t>(a.width), static_cast<std::int32_t>(a.height)}};
}

// Region mode also asks for a monitor, since a region is cut out of monitor pictures; the screen
// index matters only in fullscreen mode.
capture::CastSources cast_sources_for(const config::AppConfig& cfg) {
  if (cfg.capture_mode == config::CaptureMode::window) return capture::CastSources::window;
  if (cfg.capture_mode == config::CaptureMode::fullscreen && cfg.screen_index < 0)
    return capture::CastSources::all_monitors;
  return capture::CastSources::monitor;
}

// Returns a reference into cfg, so a caller can read the token and store its replacement in place.
// The reference must not outlive cfg.
std::string& cast_token_for(config::AppConfig& cfg, capture::CastSources sources) {
  auto& t = cfg.screencast_restore_tokens;
  switch (sources) {
    case capture::CastSources::window:
      return t.window;
    case capture::CastSources::all_monitors:
      return t.all;
    case capture::CastSources::monitor:
      break;
  }
  return t.monitor;
}

// Calls cast_sources_for again, so the mode and screen index in cfg must be the same as when the
// streams were requested; otherwise they are read as the wrong kind.
std::optional<ResolvedTarget> resolve_cast_target(const config::AppConfig& cfg,
                                                  const std::vector<capture::CastStream>& streams) {
  if (streams.empty()) return std::nullopt;
  for (const auto& s : streams)
    if (s.width <= 0 || s.height <= 0) return std::nullopt;
  const capture::CastStream& first = streams.front();
  switch (cast_sources_for(cfg)) {
    case capture::CastSources::window: {
      // The stream's node takes the place where resolve_target puts the window handle.
      capture::WindowTarget t{first.node, raise_even(first.width, 65, 64), raise_even(first.height, 65, 64)};
      return ResolvedTarget{t, {first.x, first.y, first.width, first.height}};
    }
    case capture::CastSources::all_monitors: {
      // Starting right and bottom at the first origin is enough, because the loop visits that
      // stream too and adds its size. Two 1920-wide streams at x 0 and 1920 give left 0 and right
      // 3840.
      std::int64_t left = first.x, top = first.y, right = first.x, bottom = first.y;
      for (const auto& s : streams) {
        left = std::min<std::int64_t>(left, s.x);
        top = std::min<std::int64_t>(top, s.y);
        right = std::max<std::int64_t>(right, std::int64_t{s.x} + s.width);
        bottom = std::max<std::int64_t>(bottom, std::int64_t{s.y} + s.height);
      }
      capture::AreaTarget a{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                            raise_even(right - left, 65, 64), raise_even(bottom - top, 65, 64), false};
      return ResolvedTarget{a, {a.x, a.y, static_cast<std::int32_t>(a.width), static_cast<std::int32_t>(a.height)}};
    }
    case capture::CastSources::monitor:
      break;
  }
  if (cfg.capture_mode == config::CaptureMode::region) {
    const auto& r = cfg.region;
    // Unlike in resolve_target, the region is not cut to what is visible; only its size is raised
    // to at least 32 and made even.
    capture::AreaTarget a{r.x, r.y, raise_even(r.width, 33, 32), raise_even(r.height, 33, 32), false};
    return ResolvedTarget{a, {a.x, a.y, static_cast<std::int32_t>(a.width), static_cast<std::int32_t>(a.height)}};
  }
  capture::AreaTarget a{first.x, first.y, raise_even(first.width, 65, 64), raise_even(first.height, 65, 64), false};
  return ResolvedTarget{a, {a.x, a.y, static_cast<std::int32_t>(a.width), static_cast<std::int32_t>(a.height)}};
}

// Gives up after _99 rather than return a name in use. Nothing is created here, so the name is
// known to be free only at the time of the check.
std::optional<std::filesystem::path> choose_output_path(const std::filesystem::path& dir, const std::tm& t,
                                                        const std::function<bool(const std::filesystem::path&)>& exists) {
  char stem[64];
  // std::tm counts years from 1900 and months from 0, so 125 and 0 print as 202501.
  std::snprintf(stem, sizeof stem, "Tavrino_%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  auto candidate = dir / (std::string(stem) + ".mp4");
  if (!exists(candidate)) return candidate;
  for (int i = 1; i <= 99; ++i) {
    candidate = dir / (std::string(stem) + "_" + std::to_string(i) + ".mp4");
    if (!exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::uint32_t base_bitrate(config::Quality quality) {
  if (quality == config::Quality::high) return 12'000'000;
  if (quality == config::Quality::compact) return 3'500'000;
  return 7'000'000;
}

// Scales the base rate by the pixel count relative to 1920 by 1080 and by fps relative to 30, in
// 64 bits so the products fit. At the 7,000,000 base, 1280 by 720 at 60 fps gives 3,111,111, then
// 6,222,222.
std::uint32_t recording_bitrate(config::Quality quality, std::uint32_t width, std::uint32_t height,
                                std::uint32_t fps) {
  std::uint64_t pixels = std::max<std::uint64_t>(std::uint64_t{width} * height, 307'200);
  std::uint64_t rate = std::uint64_t{base_bitrate(quality)} * pixels / 2'073'600;
  rate = rate * fps / 30;
  // The limits apply last, after both scalings, so the result stays within 2 to 28 million
  // whatever the size and fps.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rate, 2'000'000, 28'000'000));
}

// An fps of 0 counts as 1, which keeps the divisions defined. They truncate: 30 fps gives
// 33,333,333 ns, 333,333 units of 100 ns and 1,600 audio frames.
FrameTiming frame_timing(std::uint32_t fps) {
  const std::uint32_t f = fps >= 2 ? fps : 1;
  return FrameTiming{std::chrono::nanoseconds(1'000'000'000LL / f), 10'000'000LL / f, 48'000u / f};
}

// Adding half an interval before dividing rounds to the nearest slot: at 30 fps, 95 ms lands in
// slot 3. If the previous frame already took slot 3, this one gets 4. Zero or negative active time
// means slot 0, unless a previous frame pushes it on.
std::uint64_t frame_slot(std::chrono::nanoseconds active, std::chrono::nanoseconds interval,
                         std::optional<std::uint64_t> previous) {
  std::uint64_t slot = 0;
  if (active.count() > 0 && interval.count() > 0)
    slot = static_cast<std::uint64_t>((active + interval / 2) / interval);
  if (previous && slot <= *previous) slot = *previous + 1;
  return slot;
}

// Seconds are cut down, so with a limit of 1 minute 59.9 s goes on and 60 s stops. The minutes are
// widened before multiplying so that a large setting cannot wrap.
bool auto_stop_reached(std::chrono::nanoseconds recorded, std::uint32_t auto_stop_minutes) {
  return auto_stop_minutes != 0 &&
         std::chrono::duration_cast<std::chrono::seconds>(recorded).count() >= std::int64_t{auto_stop_minutes} * 60;
}

}  // namespace tavrino::recorder
