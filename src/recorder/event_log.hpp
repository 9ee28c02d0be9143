#pragma once
// What a recording remembers of its input: clicks and sampled cursor positions on a clock of
// active (unpaused) recording time, and the sidecar file the editor reads them from.
#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrino::recorder {

struct ClickEvent {
  double t_ms = 0;
  double x = 0, y = 0;
  std::string button;  // "left", "right" or "middle"
  bool operator==(const ClickEvent&) const = default;
};

struct CursorSample {
  double t_ms = 0;
  double x = 0, y = 0;
  bool operator==(const CursorSample&) const = default;
};

inline constexpr std::size_t k_max_cursor_samples = 150'000;

// Shared by the recorder thread and the input threads; every member function takes the lock
// for a short update only.
class EventLog {
 public:
  using Clock = std::chrono::steady_clock;
  // Without a start instant nothing is recorded until start().
  explicit EventLog(std::optional<Clock::time_point> start = Clock::now());
  void start(Clock::time_point t0);

  void pause(Clock::time_point now = Clock::now());
  void resume(Clock::time_point now = Clock::now());
  bool paused() const;

  // Active milliseconds, or nothing while paused.
  std::optional<double> active_ms(Clock::time_point now = Clock::now()) const;
  // Active milliseconds so far, standing still while paused (0 before the start).
  double active_so_far_ms(Clock::time_point now = Clock::now()) const;

  // A click at the current active time; false (not recorded) while paused.
  bool add_click(const std::string& button, std::int32_t x, std::int32_t y, Clock::time_point now = Clock::now());
  // Appends when active, under the cap, and different from the last stored position.
  bool add_cursor_sample(std::int32_t x, std::int32_t y, Clock::time_point now = Clock::now());

  struct Contents {
    double duration_ms = 0;
    double paused_ms = 0;  // time spent paused between start and take()
    std::vector<ClickEvent> clicks;
    std::vector<CursorSample> cursor_samples;
  };
  // The total active time and everything recorded, moved out.
  Contents take(Clock::time_point now = Clock::now());

 private:
  std::optional<double> active_ms_locked(Clock::time_point now) const;

  mutable std::mutex mutex_;
  std::optional<Clock::time_point> segment_start_;
  double active_before_ms_ = 0;
  bool paused_ = false;
  std::optional<Clock::time_point> paused_since_;
  double paused_ms_ = 0;
  std::vector<ClickEvent> clicks_;
  std::vector<CursorSample> samples_;
  std::optional<std::pair<std::int32_t, std::int32_t>> last_sample_;
};

struct StoredEvents {
  std::uint64_t duration_ms = 0;
  std::uint32_t width = 0, height = 0;
  std::int32_t origin_x = 0, origin_y = 0;
  std::vector<ClickEvent> clicks;
  std::vector<CursorSample> cursor_samples;
  // False where the desktop keeps clicks from us (Wayland): `clicks` holds only those that did
  // reach us, and the editor zooms where the cursor pauses instead.
  bool clicks_known = true;
};

// Compact JSON, keys in byte order, coordinates and times written as floating-point numbers.
// "clicks_known": false is written only when clicks are unknown, so a file with every click is
// the same as before the key existed (and a file without it reads as clicks known).
std::string serialize_events(const StoredEvents& ev);
std::filesystem::path events_path_for(const std::filesystem::path& video);
// Whole or not at all; on failure the system's text, and `path` is left as it was.
std::expected<void, std::string> write_events_file(const std::filesystem::path& path, const StoredEvents& ev);

// Milliseconds as the sidecar's whole, non-negative count.
std::uint64_t whole_ms(double ms);

// The elapsed recording time shown to the user.
class PauseClock {
 public:
  using Clock = std::chrono::steady_clock;
  void set_paused(bool paused, Clock::time_point now = Clock::now());
  bool paused() const;
  // Whole seconds of (now − start) − paused time, 0 when negative.
  std::int64_t elapsed_seconds(Clock::time_point start, Clock::time_point now = Clock::now()) const;

 private:
  mutable std::mutex mutex_;
  bool paused_ = false;
  std::optional<Clock::time_point> paused_since_;
  Clock::duration total_paused_{};
};

}  // namespace tavrino::recorder
