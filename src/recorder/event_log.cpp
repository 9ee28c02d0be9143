/*
 * Keeps recording time that stands still during pauses and stamps input with it. Time is the sum
 * of finished segments plus the open one; pause closes a segment and resume opens the next. Clicks
 * and cursor positions ask active_ms_locked for their time and are dropped when there is none.
 * take moves the lists out, and serialize_events and write_events_file turn stored events into the
 * sidecar. PauseClock works the other way round: it subtracts pauses from the whole span.
 */
#include "recorder/event_log.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "util/durable_file.hpp"
#include "util/text.hpp"

namespace tavrino::recorder {

namespace {
double ms_between(EventLog::Clock::time_point a, EventLog::Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}
}  // namespace

EventLog::EventLog(std::optional<Clock::time_point> start) : segment_start_(start) {}

void EventLog::start(Clock::time_point t0) {
  std::lock_guard lock(mutex_);
  // Only a fresh log accepts a start: a second call cannot move the origin, and a call during a
  // pause is ignored because resume will open the segment itself.
  if (!paused_ && !segment_start_ && active_before_ms_ == 0) segment_start_ = t0;
}

void EventLog::pause(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (paused_) return;
  // Started at 0 ms, paused at 2000, resumed at 5000: a click at 6000 gets 2000 + (6000 - 5000) =
  // 3000 ms.
  if (segment_start_) active_before_ms_ += ms_between(*segment_start_, now);
  segment_start_.reset();
  paused_ = true;
  paused_since_ = now;
}

void EventLog::resume(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Without this return, a stray resume would move the open segment's start and lose the time
  // already run in it.
  if (!paused_) return;
  segment_start_ = now;
  paused_ = false;
  if (paused_since_) paused_ms_ += ms_between(*paused_since_, now);
  paused_since_.reset();
}

bool EventLog::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

// The caller must hold mutex_. It is not recursive, so members that already hold it use this
// instead of active_ms.
std::optional<double> EventLog::active_ms_locked(Clock::time_point now) const {
  if (paused_ || !segment_start_) return std::nullopt;
  return active_before_ms_ + ms_between(*segment_start_, now);
}

std::optional<double> EventLog::active_ms(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return active_ms_locked(now);
}

double EventLog::active_so_far_ms(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return active_ms_locked(now).value_or(active_before_ms_);
}

bool EventLog::add_click(const std::string& button, std::int32_t x, std::int32_t y, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto t = active_ms_locked(now);
  if (!t) return false;
  clicks_.push_back(ClickEvent{*t, static_cast<double>(x), static_cast<double>(y), button});
  return true;
}

bool EventLog::add_cursor_sample(std::int32_t x, std::int32_t y, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto t = active_ms_locked(now);
  if (!t || samples_.size() >= k_max_cursor_samples) return false;
  // Compares with the last stored position, so a resting cursor adds one sample however often it
  // is polled.
  if (last_sample_ && last_sample_->first == x && last_sample_->second == y) return false;
  samples_.push_back(CursorSample{*t, static_cast<double>(x), static_cast<double>(y)});
  last_sample_ = std::make_pair(x, y);
  return true;
}

EventLog::Contents EventLog::take(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Contents c;
  c.duration_ms = active_ms_locked(now).value_or(active_before_ms_);
  // A pause still open at this moment is counted up to now without being closed.
  c.paused_ms = paused_ms_ + (paused_since_ ? ms_between(*paused_since_, now) : 0.0);
  c.clicks = std::move(clicks_);
  c.cursor_samples = std::move(samples_);
  // A moved-from vector has an unspecified state; clearing makes both lists surely empty.
  clicks_.clear();
  samples_.clear();
  return c;
}

std::uint64_t whole_ms(double ms) {
  // Written as a negated comparison so that NaN gives 0 too, like negative values. Fractions are
  // cut: 812.9 gives 812.
  if (!(ms > 0)) return 0;
  // The limit rounds up to 2^64 as a double; casting a value that large would be undefined.
  if (ms >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::string serialize_events(const StoredEvents& ev) {
  // nlohmann::json keeps object keys sorted (byte order) and writes doubles with a fraction
  // (812.0), which is the file's format.
  nlohmann::json clicks = nlohmann::json::array();
  for (const auto& c : ev.clicks)
    clicks.push_back({{"button", c.button}, {"t_ms", c.t_ms}, {"x", c.x}, {"y", c.y}});
  nlohmann::json samples = nlohmann::json::array();
  for (const auto& s : ev.cursor_samples) samples.push_back({{"t_ms", s.t_ms}, {"x", s.x}, {"y", s.y}});
  nlohmann::json root = {{"clicks", std::move(clicks)},   {"cursor_samples", std::move(samples)},
                         {"duration_ms", ev.duration_ms}, {"height", ev.height},
                         {"origin_x", ev.origin_x},       {"origin_y", ev.origin_y},
                         {"width", ev.width}};
  if (!ev.clicks_known) root["clicks_known"] = false;
  // Indent -1 gives one compact line. Text that is not valid UTF-8 gets replacement characters
  // instead of making dump throw.
  return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::filesystem::path events_path_for(const std::filesystem::path& video) {
  // Appends to the full name and keeps the extension: clip.mp4 gives clip.mp4.events.json.
  return std::filesystem::path(video.string() + ".events.json");
}

std::expected<void, std::string> write_events_file(const std::filesystem::path& path, const StoredEvents& ev) {
  // Complete or not at all: a full disk must not leave an empty sidecar for the editor to read.
  if (int err = util::replace_file(path, serialize_events(ev)); err != 0) return std::unexpected(util::errno_text(err));
  return {};
}

void PauseClock::set_paused(bool paused, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Repeated calls with the same state change nothing: a second pause keeps the first instant, a
  // second resume adds no time.
  if (!paused && paused_since_) {
    total_paused_ += now - *paused_since_;
    paused_since_.reset();
  } else if (paused && !paused_since_) {
    paused_since_ = now;
  }
  paused_ = paused;
}

bool PauseClock::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

std::int64_t PauseClock::elapsed_seconds(Clock::time_point start, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto active = (now - start) - total_paused_;
  // Started at 0 s, paused at 10 s, asked at 15 s: 15 - 0 - 5 = 10, so the display stands still.
  if (paused_since_) active -= now - *paused_since_;
  auto s = std::chrono::duration_cast<std::chrono::seconds>(active).count();
  return s < 0 ? 0 : s;
}

}  // namespace tavrino::recorder
