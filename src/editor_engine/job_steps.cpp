#include "editor_engine/job_steps.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "color/nv12.hpp"
#include "editor_engine/probe.hpp"
#include "recorder/mp4_writer.hpp"

namespace tavrino::editor {

namespace {

constexpr std::uint32_t k_video_bitrate = 6'000'000;

// Silence that puts the next audio block at its own time: the writer's audio track counts
// samples from 0, so a block that starts later (the first one after a cut, a track that starts
// after the picture) is preceded by the samples it is late by.
std::expected<void, std::string> pad_audio_to(recorder::Mp4Writer& writer, std::int64_t block_time,
                                              std::int64_t& written_frames) {
  static constexpr std::array<std::int16_t, 4800 * k_audio_channels> k_silence{};
  const std::int64_t due =
      std::llround(static_cast<double>(block_time) * k_audio_rate / static_cast<double>(k_units_per_second));
  while (written_frames < due) {
    const std::int64_t frames = std::min<std::int64_t>(due - written_frames, k_silence.size() / k_audio_channels);
    if (auto r = recorder::write_audio(writer, k_silence.data(), static_cast<std::size_t>(frames) * k_audio_channels); !r)
      return r;
    written_frames += frames;
  }
  return {};
}

// The pictures of a pass on their way to the encoder: a few reusable buffers going round between
// the job's thread, which fills them, and an encoding thread, which turns what still is BGRA into
// NV12 and writes it, so that decoding and x264 overlap. The writer is used by the encoding
// thread alone until finish() has returned. The first write error ends the writing; every later
// picture is dropped and acquire() gives nothing.
class EncodeQueue {
 public:
  struct Slot {
    std::vector<std::uint8_t> bgra;  // the picture, unless it came as NV12
    std::vector<std::uint8_t> nv12;
    std::size_t bgra_bytes = 0;  // of `bgra` to convert; 0: `nv12` holds the picture already
    std::int64_t time = 0, duration = 0;
  };

  // Three buffers: one being filled, one being encoded, one ready in between.
  EncodeQueue(recorder::Mp4Writer& writer, std::uint32_t width, std::uint32_t height)
      : writer_(writer), width_(width), height_(height), slots_(3) {
    for (Slot& s : slots_) free_.push_back(&s);
    thread_ = std::jthread([this] { run(); });
  }
  ~EncodeQueue() { (void)finish(true); }
  EncodeQueue(const EncodeQueue&) = delete;
  EncodeQueue& operator=(const EncodeQueue&) = delete;

  // A buffer to fill, waiting while every one is on its way; null once a write failed or `stop`
  // is set (checked every few milliseconds while waiting).
  Slot* acquire(const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (error_ || stop.load(std::memory_order_relaxed)) return nullptr;
      if (!free_.empty()) {
        Slot* s = free_.front();
        free_.pop_front();
        return s;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  void give_back(Slot* s) {
    std::lock_guard lock(mutex_);
    free_.push_back(s);
  }
  void submit(Slot* s) {
    {
      std::lock_guard lock(mutex_);
      full_.push_back(s);
    }
    changed_.notify_all();
  }
  // Waits until every submitted picture is written (with `drop`: only the one being written),
  // ends the encoding thread and gives the first write error, if any.
  std::expected<void, std::string> finish(bool drop = false) {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      dropping_ = dropping_ || drop;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(*error_);
    return {};
  }
  std::optional<std::string> error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  void run() {
    for (;;) {
      Slot* s = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !full_.empty() || closing_; });
        if (full_.empty() || dropping_ || error_) return;
        s = full_.front();
        full_.pop_front();
      }
      auto written = write(*s);
      {
        std::lock_guard lock(mutex_);
        if (!written && !error_) error_ = written.error();
        free_.push_back(s);
      }
      changed_.notify_all();
    }
  }
  std::expected<void, std::string> write(Slot& s) {
    if (s.bgra_bytes > 0 && !color::bgra_to_nv12(s.bgra.data(), s.bgra_bytes, width_, height_, s.nv12))
      return std::unexpected("The picture to encode is smaller than " + std::to_string(width_) + " x " +
                             std::to_string(height_));
    return recorder::write_video(writer_, s.nv12.data(), s.nv12.size(), s.time, s.duration);
  }

  recorder::Mp4Writer& writer_;
  const std::uint32_t width_, height_;
  std::vector<Slot> slots_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Slot*> free_, full_;
  std::optional<std::string> error_;
  bool closing_ = false, dropping_ = false;
  std::jthread thread_;  // last: it starts once everything above exists
};

}  // namespace

void ProgressSink::post(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (percent <= last_) return;
  last_ = percent;
  if (callback_) callback_(percent);
}

JobOutcome job_done(const std::filesystem::path& output) {
  return JobOutcome{JobStatus::done, output, {}};
}

JobOutcome job_failed(std::string error) { return JobOutcome{JobStatus::failed, {}, std::move(error)}; }

JobOutcome job_cancelled(const std::filesystem::path& output) {
  std::error_code ec;
  std::filesystem::remove(output, ec);
  return JobOutcome{JobStatus::cancelled, {}, {}};
}

std::expected<RangeSource, std::string> open_range(const JobRequest& request) {
  auto info = probe_video(request.source);
  if (!info) return std::unexpected(info.error());
  auto source = open_video_source(request.source);
  if (!source) return std::unexpected(source.error());
  return RangeSource{*info, job_time_range(request.start, request.end, info->duration), std::move(*source)};
}

JobOutcome run_mp4_pass(const JobContext& job, const VideoInfo& info, VideoSource& source, const Mp4Pass& pass) {
  const std::uint32_t w = info.width, h = info.height;
  auto opened = recorder::open_writer(job.output, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                                      job_frame_rate(info.fps), k_video_bitrate, info.has_audio);
  if (!opened) return job_failed(opened.error());
  std::unique_ptr<recorder::Mp4Writer> writer = std::move(*opened);
  std::optional<EncodeQueue> queue(std::in_place, *writer, w, h);
  // Dropped unfinished, then removed: a cancelled job leaves nothing behind.
  const auto cancel = [&] {
    queue.reset();
    writer.reset();
    return job_cancelled(job.output);
  };
  const auto write_failed = [&] { return job_failed(queue->finish(true).error()); };
  if (pass.start > 0) {
    if (auto r = source.seek(pass.start); !r) return job_failed(r.error());
  }
  const std::int64_t fallback = fallback_frame_duration(info.fps);
  const std::int64_t offset = pass.from_zero ? pass.start : 0;
  const std::size_t frame_bytes = std::size_t{w} * h * 4;
  // Straight from the decoder only when nothing is painted and the sizes agree.
  const bool same_size = source.width() == w && source.height() == h;

  for (;;) {
    if (job.stop.load(std::memory_order_relaxed)) return cancel();
    auto read = source.read_video();
    if (!read) return job_failed(read.error());
    if (!*read) break;
    const Sample& sample = **read;
    if (sample.time > pass.end) break;
    if (sample.time < pass.start) continue;
    EncodeQueue::Slot* slot = queue->acquire(job.stop);
    if (!slot) {
      if (queue->error()) return write_failed();
      return cancel();
    }
    slot->time = sample.time - offset;
    slot->duration = sample.duration > 0 ? sample.duration : fallback;
    slot->bgra_bytes = 0;
    const bool plain = pass.as_decoded ? pass.as_decoded(sample) : !pass.frame;
    bool ready = false;
    if (plain && same_size) {
      auto got = source.read_sample_nv12(sample, slot->nv12);
      if (!got) return job_failed(got.error());
      ready = *got;
    }
    if (!ready) {
      if (auto r = source.read_sample_bytes(sample, slot->bgra); !r) return job_failed(r.error());
      if (slot->bgra.size() < frame_bytes) {
        queue->give_back(slot);
        continue;
      }
      std::span<const std::uint8_t> picture(slot->bgra);
      if (pass.frame && !plain) {
        auto made = pass.frame(slot->bgra, sample);
        if (!made) return job_failed(made.error());
        picture = *made;
      }
      if (picture.data() == slot->bgra.data()) {
        // Converted on the encoding thread.
        slot->bgra_bytes = std::min(picture.size(), slot->bgra.size());
      } else if (!color::bgra_to_nv12(picture.data(), picture.size(), w, h, slot->nv12)) {
        // The caller's own buffer is only valid until its next call: converted here.
        return job_failed("The picture to encode is smaller than " + std::to_string(w) + " x " + std::to_string(h));
      }
    }
    queue->submit(slot);
    if (pass.frame_progress) job.progress.post(pass.frame_progress(sample));
  }
  if (auto r = queue->finish(); !r) return job_failed(r.error());

  if (writer->has_audio()) {
    std::int64_t written_frames = 0;
    for (;;) {
      if (job.stop.load(std::memory_order_relaxed)) return cancel();
      // A failed read ends the sound without failing the job: the picture is complete.
      auto read = source.read_audio();
      if (!read || !*read) break;
      const Sample& block = **read;
      if (block.time > pass.end) break;
      if (block.time < pass.start) continue;
      const std::span<const std::int16_t> pcm = source.audio_pcm();
      const std::size_t count = pcm.size() - pcm.size() % k_audio_channels;
      if (count == 0) continue;
      if (auto r = pad_audio_to(*writer, block.time - offset, written_frames); !r) return job_failed(r.error());
      if (auto r = recorder::write_audio(*writer, pcm.data(), count); !r) return job_failed(r.error());
      written_frames += static_cast<std::int64_t>(count / k_audio_channels);
    }
  }

  job.progress.post(95);
  if (auto r = recorder::finalize(std::move(writer)); !r) return job_failed(r.error());
  job.progress.post(100);
  return job_done(job.output);
}

}  // namespace tavrino::editor
