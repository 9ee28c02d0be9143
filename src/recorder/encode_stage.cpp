/*
 * Writes video and audio on a thread of its own, fed through a bounded ring, so the producer waits
 * only when no entry or picture is free. The producer gets buffers from next_video_frame() and
 * next_audio_buffer(), fills them without the lock and calls submit(), or submit_repeat() to show
 * the last picture again. run() writes the entries in order, releases them and wakes waiters;
 * changed_ serves both directions and mutex_ guards the queue, reference counts and results. After
 * a written frame next_speed() may change the encoder's speed step. drain() lets the queue run
 * empty before it joins the thread.
 */
#include "recorder/encode_stage.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "recorder/video_encoder.hpp"
#include "util/trace.hpp"
#include "util/thread_name.hpp"

namespace tavrino::recorder {

// Decides the speed step for one more frame, a higher step being a faster encoder. Signs of
// falling behind raise it, a long enough run of calm frames lowers it, and anything between holds
// it.
SpeedState next_speed(SpeedState s, const SpeedSample& in, std::uint32_t fps) {
  const std::uint32_t rate = fps < 1 ? 1 : fps;
  const std::uint32_t most_calm = 60 * rate;
  // Zero means not set yet: the first wait is about one second of calm frames, 30 at 30 fps, and
  // it can grow to 60 seconds, 1800 frames.
  if (s.calm_needed == 0) s.calm_needed = rate;
  if (s.since_change < UINT32_MAX) ++s.since_change;
  // During the first second's frames only a nearly full queue counts as behind, so slow first
  // encodes alone do not raise the step.
  const bool warming_up = s.frames < rate;
  if (s.frames < UINT32_MAX) ++s.frames;

  // With a depth of 8, 7 waiting frames are urgent and 4 are enough to be behind.
  const bool urgent = in.queued + 1 >= in.depth;
  const bool behind =
      warming_up ? urgent : 2 * in.queued >= in.depth || in.encode_ms >= 0.8 * in.interval_ms || in.load >= 0.92;
  // Frames to wait between two rises, so the last one can take effect: 4 at a depth of 8, never
  // below 2. An urgent queue or a preceding step back skips the wait.
  const std::uint32_t settle = static_cast<std::uint32_t>(std::max<std::size_t>(2, in.depth / 2));
  if (behind) {
    s.calm = 0;
    // Example at 30 fps: a step back that fails within 30 frames doubles the wait to 60 calm
    // frames, the next failure within 60 makes it 120.
    if (s.step < s.max_step && (urgent || s.last_was_back || s.since_change >= settle)) {
      // A step back that did not hold: wait longer before the next one.
      if (s.last_was_back && s.since_change < s.calm_needed) s.calm_needed = std::min(most_calm, 2 * s.calm_needed);
      ++s.step;
      s.since_change = 0;
      s.last_was_back = false;
    }
    return s;
  }
  // Stricter than merely not being behind: an encode time between 50% and 80% of the interval
  // holds the step and restarts the calm count, which keeps the step from swinging.
  const bool margin = in.queued <= 1 && in.encode_ms < 0.5 * in.interval_ms && in.load < 0.7;
  if (!margin) {
    s.calm = 0;
    return s;
  }
  if (++s.calm >= s.calm_needed && s.step > 0) {
    --s.step;
    s.calm = 0;
    s.since_change = 0;
    s.last_was_back = true;
  }
  return s;
}

namespace {

// CPU time of all threads together, so it can grow faster than wall time; run() divides by the CPU
// count for that reason.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Counts the CPUs the affinity mask allows, not those in the machine. Never 0, since run() divides
// by it.
int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return 1;
}


}  // namespace

// A frame is NV12, full-size luma plus half as much chroma: 1920 x 1080 takes 3,110,400 bytes. A
// depth of 0 is raised to 1.
EncodeStage::EncodeStage(Mp4Writer& writer, std::size_t depth, std::optional<std::string> audio_fault)
    : writer_(writer),
      depth_(depth < 1 ? 1 : depth),
      width_(static_cast<std::size_t>(writer.width())),
      height_(static_cast<std::size_t>(writer.height())),
      frame_bytes_(width_ * height_ * 3 / 2),
      max_speed_step_(writer.video_speed_steps()),
      // Every queued frame may show its own picture; one more is kept for a repeat and one is
      // being filled.
      pictures_(depth_ + 2),
      entries_(depth_),
      audio_fault_(std::move(audio_fault)) {
  speed_step_ = writer.video_speed();
  // Started in the body, when the members run() uses are initialised.
  thread_ = std::jthread([this] {
    util::name_this_thread(util::ThreadRole::encoder);
    run();
  });
}

EncodeStage::~EncodeStage() { drain(); }

void EncodeStage::reserve_entry(std::unique_lock<std::mutex>& lock) {
  // The video and audio calls for one frame share a single entry; only queue() ends the
  // reservation.
  if (filling_reserved_) return;
  // Entries are filled and written in ring order, so the queue always holds the entries just
  // before `filling_`; while fewer than all are queued, `filling_` itself is free.
  changed_.wait(lock, [&] { return queued_.size() < entries_.size(); });
  filling_reserved_ = true;
}

EncodeStage::Picture& EncodeStage::reserve_picture(std::unique_lock<std::mutex>& lock) {
  reserve_entry(lock);
  if (!reserved_picture_) {
    // With fewer than `depth` frames queued, at most depth + 1 pictures are in use.
    changed_.wait(lock, [&] {
      return std::any_of(pictures_.begin(), pictures_.end(), [](const Picture& p) { return p.refs == 0; });
    });
    auto free = std::find_if(pictures_.begin(), pictures_.end(), [](const Picture& p) { return p.refs == 0; });
    reserved_picture_ = static_cast<std::size_t>(free - pictures_.begin());
    // The reservation is itself a reference, so the picture is not found free while the producer
    // fills it.
    ++free->refs;
  }
  return pictures_[*reserved_picture_];
}

Nv12Target EncodeStage::next_video_frame() {
  std::unique_lock lock(mutex_);
  Picture& p = reserve_picture(lock);
  p.nv12.resize(frame_bytes_);
  return {p.nv12.data(), width_, p.nv12.data() + width_ * height_, width_};
}

std::vector<std::int16_t>& EncodeStage::next_audio_buffer() {
  std::unique_lock lock(mutex_);
  reserve_entry(lock);
  // Still holds the samples of its last use, so the caller must clear or overwrite it before
  // submitting.
  return entries_[filling_].audio;
}

// Needs the lock held and the entry reserved. The added reference lasts until run() has written
// the entry; with 4 entries, filling_ goes from 3 back to 0.
void EncodeStage::queue(std::size_t picture, std::int64_t time, std::int64_t duration) {
  Entry& e = entries_[filling_];
  e.picture = picture;
  e.time = time;
  e.duration = duration;
  ++pictures_[picture].refs;
  queued_.push_back(filling_);
  filling_reserved_ = false;
  filling_ = (filling_ + 1) % entries_.size();
}

void EncodeStage::submit(std::int64_t time, std::int64_t duration) {
  {
    std::unique_lock lock(mutex_);
    if (stopping_ || !reserved_picture_) return;
    reserve_entry(lock);
    const std::size_t picture = *reserved_picture_;
    reserved_picture_.reset();
    // The reservation becomes the kept last picture.
    if (last_picture_) --pictures_[*last_picture_].refs;
    // The reservation's reference passes to last_picture_ and queue() adds one, so a fresh picture
    // stands at 2 and falls to 1 once written. The previous picture becomes free when its last
    // queued entry is done.
    last_picture_ = picture;
    queue(picture, time, duration);
  }
  changed_.notify_all();
}

void EncodeStage::submit_repeat(std::int64_t time, std::int64_t duration) {
  {
    std::unique_lock lock(mutex_);
    // Before the first submit there is nothing to repeat. A repeat shares the picture by
    // reference, without copying pixels.
    if (stopping_ || !last_picture_) return;
    reserve_entry(lock);
    queue(*last_picture_, time, duration);
  }
  changed_.notify_all();
}

std::size_t EncodeStage::queued() const {
  std::lock_guard lock(mutex_);
  return queued_.size();
}

std::optional<std::string> EncodeStage::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::uint64_t EncodeStage::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

EncodeStage::AudioFailures EncodeStage::audio_failures() const {
  std::lock_guard lock(mutex_);
  return audio_failures_;
}

void EncodeStage::drain() {
  {
    std::lock_guard lock(mutex_);
    // Stops new submissions, not the work: run() returns only when the queue is empty.
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> EncodeStage::write_audio_chunk(const std::vector<std::int16_t>& samples) {
  if (samples.empty()) return std::nullopt;
  if (audio_fault_) return "WriteSample(audio) failed: " + *audio_fault_;
  if (auto a = write_audio(writer_, samples.data(), samples.size()); !a) return a.error();
  return std::nullopt;
}

void EncodeStage::write_final_audio(const std::vector<std::int16_t>& samples) {
  // The thread must have ended first: the last samples then follow the queued ones, and the writer
  // is used by one thread at a time.
  drain();
  auto err = write_audio_chunk(samples);
  std::lock_guard lock(mutex_);
  // Every failure is counted, but only the first message is kept.
  if (err && audio_failures_.count++ == 0) audio_failures_.first = std::move(err);
}

void EncodeStage::run() {
  using Clock = std::chrono::steady_clock;
  // The encoder is the stage that may wait; capture is not.
  util::lower_this_thread_priority(k_encoder_niceness);
  const double interval_ms = 1000.0 / std::max<std::uint32_t>(1, writer_.fps());
  const int cpus = usable_cpus();
  SpeedState speed{.step = writer_.video_speed(), .max_step = max_speed_step_};
  SpeedSample sample{.depth = depth_, .interval_ms = interval_ms};
  std::uint64_t frames = 0;
  auto window_start = Clock::now();
  double window_cpu = process_cpu_seconds();

  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !queued_.empty() || stopping_; });
    if (queued_.empty()) return;  // stopping and nothing left
    Entry& entry = entries_[queued_.front()];
    Picture& picture = pictures_[entry.picture];
    // After a video error the later entries are still taken off, unwritten, so the producer does
    // not block on a full ring.
    const bool failed = error_.has_value();
    lock.unlock();
    // The entry stays queued (so the loop cannot refill it) until it is written.
    std::optional<std::string> err, audio_err;
    double spent_ms = 0;
    if (!failed) {
      const auto start = Clock::now();
      const Nv12View view{picture.nv12.data(), width_, picture.nv12.data() + width_ * height_, width_};
      if (auto w = write_video(writer_, view, entry.time, entry.duration); !w)
        err = w.error();
      spent_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!err) audio_err = write_audio_chunk(entry.audio);
    }

    lock.lock();
    if (audio_err) {
      if (audio_failures_.count++ == 0) audio_failures_.first = std::move(audio_err);
    }
    if (err) error_ = std::move(err);
    else if (!failed) ++written_;
    --picture.refs;
    queued_.pop_front();
    // Taken after the pop, so a full ring of 8 reads as 7; the + 1 in the urgent test of
    // next_speed() allows for that.
    sample.queued = queued_.size();
    lock.unlock();
    changed_.notify_all();

    ++frames;
    if (!failed && max_speed_step_ > 0) {
      // A moving average: 10 ms before and 30 ms now give 15 ms. Zero means no sample yet, so the
      // first is taken whole.
      sample.encode_ms = sample.encode_ms == 0 ? spent_ms : 0.75 * sample.encode_ms + 0.25 * spent_ms;
      const auto now = Clock::now();
      const double wall = std::chrono::duration<double>(now - window_start).count();
      // Load is renewed at most every half second and keeps its value in between: 2 CPU seconds in
      // 0.5 s on 8 CPUs give 0.5.
      if (wall >= 0.5) {
        const double cpu = process_cpu_seconds();
        sample.load = (cpu - window_cpu) / (wall * cpus);
        window_start = now;
        window_cpu = cpu;
      }
      const int before = speed.step;
      speed = next_speed(speed, sample, writer_.fps());
      if (speed.step != before) {
        // The writer's answer replaces the requested step, so the next decision starts from what
        // it reported.
        speed.step = writer_.set_video_speed(speed.step);
        if (speed.step > before) speed_ups_.fetch_add(1, std::memory_order_relaxed);
        speed_step_.store(speed.step, std::memory_order_relaxed);
        if (util::trace_enabled()) {
          char line[160];
          std::snprintf(line, sizeof line, "encoder speed step %d frame=%llu queued=%zu encode_ms=%.1f load=%.2f",
                        speed.step, static_cast<unsigned long long>(frames), sample.queued, sample.encode_ms,
                        sample.load);
          util::trace(line);
        }
      }
    }
    lock.lock();
  }
}

}  // namespace tavrino::recorder
