#include "editor_engine/job_steps.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "color/nv12.hpp"
#include "editor_engine/job_rules.hpp"
#include "editor_engine/probe.hpp"
#include "recorder/mp4_writer.hpp"
#include "util/text.hpp"

namespace tavrino::editor {

namespace {

constexpr std::uint32_t k_video_bitrate = 6'000'000;

std::string smaller_picture_text(std::uint32_t w, std::uint32_t h) {
  return "The picture to encode is smaller than " + std::to_string(w) + " x " + std::to_string(h);
}

// The top-left out_w × out_h of a packed BGRA picture `in_w` pixels wide into NV12.
bool crop_to_nv12(std::span<const std::uint8_t> bgra, std::uint32_t in_w, std::uint32_t in_h, std::uint32_t out_w,
                  std::uint32_t out_h, std::vector<std::uint8_t>& nv12) {
  if (bgra.size() < std::size_t{in_w} * in_h * 4) return false;
  const std::size_t luma = std::size_t{out_w} * out_h;
  nv12.resize(luma * 3 / 2);
  return color::bgra_to_nv12(color::BgraView{bgra.data(), std::size_t{in_w} * 4, out_w, out_h}, nv12.data(), out_w,
                             nv12.data() + luma, out_w);
}

// The sound of a pass in output time, handed out block by block up to a given time, with the
// silence that puts each block at its own time: the writer's audio track counts samples from 0,
// so a block that starts later (the first one after a cut, a track that starts after the
// picture) is preceded by the samples it is late by. A failed read ends the sound without
// failing the job: the picture is complete.
class SoundFeed {
 public:
  SoundFeed(VideoSource& source, bool on, std::int64_t start, std::int64_t end, std::int64_t offset)
      : source_(source), on_(on), start_(start), end_(end), offset_(offset) {}
  bool on() const { return on_; }

  // Appends (interleaved stereo) every block kept that starts before output time `until`, and
  // the silence up to `until` while the next block is later: a late track's silence goes out
  // with the pictures it lies under, never as one piece.
  void take_until(std::int64_t until, std::vector<std::int16_t>& out) {
    while (on_) {
      if (!pending_) {
        auto read = source_.read_audio();
        if (!read || !*read || (**read).time > end_) {
          on_ = false;
          return;
        }
        if ((**read).time < start_) continue;
        pending_ = (**read).time - offset_;
      }
      const bool due_now = *pending_ < until;
      pad_to(due_now ? *pending_ : until, out);
      if (!due_now) return;
      const std::span<const std::int16_t> pcm = source_.audio_pcm();
      const std::size_t count = pcm.size() - pcm.size() % k_audio_channels;
      out.insert(out.end(), pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(count));
      written_ += static_cast<std::int64_t>(count / k_audio_channels);
      pending_.reset();
    }
  }
  // The output time the samples handed out reach.
  std::int64_t reached() const { return written_ * k_units_per_second / k_audio_rate; }

 private:
  VideoSource& source_;
  bool on_;
  const std::int64_t start_, end_, offset_;
  std::optional<std::int64_t> pending_;  // output time of the block read but not handed out
  std::int64_t written_ = 0;              // sample frames handed out, silence included

  void pad_to(std::int64_t time, std::vector<std::int16_t>& out) {
    const std::int64_t due =
        std::llround(static_cast<double>(time) * k_audio_rate / static_cast<double>(k_units_per_second));
    if (due <= written_) return;
    out.insert(out.end(), static_cast<std::size_t>(due - written_) * k_audio_channels, 0);
    written_ = due;
  }
};

// The pictures of a pass on their way to the encoder: a few reusable buffers going round between
// the job's thread, which fills them, and an encoding thread, which writes each one's sound, turns
// what still is BGRA into NV12 and writes it, so that decoding and x264 overlap. The writer is used
// by the encoding thread alone until finish() has returned. The first write error ends the
// writing; every later picture is dropped and acquire() gives nothing.
class EncodeQueue {
 public:
  struct Slot {
    std::vector<std::uint8_t> bgra;  // the picture, unless it came as NV12
    std::vector<std::uint8_t> nv12;
    std::vector<std::int16_t> pcm;   // the sound written before the picture
    std::size_t bgra_bytes = 0;  // of `bgra` to convert; 0: `nv12` holds the picture already
    std::int64_t time = 0, duration = 0;
  };

  // Three buffers: one being filled, one being encoded, one ready in between. Pictures come
  // in_w × in_h and are cropped to the writer's size.
  EncodeQueue(recorder::Mp4Writer& writer, std::uint32_t in_w, std::uint32_t in_h)
      : writer_(writer),
        in_w_(in_w),
        in_h_(in_h),
        width_(static_cast<std::uint32_t>(writer.width())),
        height_(static_cast<std::uint32_t>(writer.height())),
        slots_(3) {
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
    if (!s.pcm.empty())
      if (auto r = recorder::write_audio(writer_, s.pcm.data(), s.pcm.size()); !r) return r;
    if (s.bgra_bytes > 0 &&
        !crop_to_nv12(std::span(s.bgra.data(), s.bgra_bytes), in_w_, in_h_, width_, height_, s.nv12))
      return std::unexpected(smaller_picture_text(in_w_, in_h_));
    return recorder::write_video(writer_, s.nv12.data(), s.nv12.size(), s.time, s.duration);
  }

  recorder::Mp4Writer& writer_;
  const std::uint32_t in_w_, in_h_, width_, height_;
  std::vector<Slot> slots_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Slot*> free_, full_;
  std::optional<std::string> error_;
  bool closing_ = false, dropping_ = false;
  std::jthread thread_;  // last: it starts once everything above exists
};

// What a pass writes into, made at its first kept frame. Dropped in reverse: the encoding thread,
// then the writer, then the file (removed unless kept).
struct PassOutput {
  std::optional<PartialOutput> file;
  std::unique_ptr<recorder::Mp4Writer> writer;
  std::optional<EncodeQueue> queue;
};

std::expected<void, std::string> open_pass_output(PassOutput& out, const JobContext& job, const VideoInfo& info) {
  auto file = PartialOutput::create(job.output);
  if (!file) return std::unexpected(file.error());
  out.file.emplace(std::move(*file));
  const FrameSize size = even_frame_size(info.width, info.height);
  auto opened = recorder::open_writer(out.file->path(), static_cast<std::int32_t>(size.width),
                                      static_cast<std::int32_t>(size.height), job_frame_rate(info.fps),
                                      k_video_bitrate, info.has_audio, k_job_time_scale, /*live=*/false);
  if (!opened) return std::unexpected(opened.error());
  out.writer = std::move(*opened);
  out.queue.emplace(*out.writer, info.width, info.height);
  return {};
}

}  // namespace

void ProgressSink::post(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (percent <= last_) return;
  last_ = percent;
  if (callback_) callback_(percent);
}

std::expected<PartialOutput, std::string> PartialOutput::create(const std::filesystem::path& wanted) {
  constexpr unsigned k_tries = 10'000;
  for (unsigned n = 1; n <= k_tries; ++n) {
    std::filesystem::path candidate = numbered_output_path(wanted, n);
    // O_EXCL: made here or not at all, so a file that appeared meanwhile is never replaced.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return PartialOutput(std::move(candidate));
    }
    if (errno != EEXIST) return std::unexpected(util::errno_text(errno));
  }
  return std::unexpected(util::errno_text(EEXIST));
}

PartialOutput::PartialOutput(PartialOutput&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PartialOutput::~PartialOutput() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

std::filesystem::path PartialOutput::keep() {
  std::filesystem::path kept = path_;
  path_.clear();
  return kept;
}

JobOutcome job_done(const std::filesystem::path& output) {
  return JobOutcome{JobStatus::done, output, {}};
}

JobOutcome job_failed(std::string error) { return JobOutcome{JobStatus::failed, {}, std::move(error)}; }

JobOutcome job_cancelled() { return JobOutcome{JobStatus::cancelled, {}, {}}; }

std::expected<RangeSource, std::string> open_range(const JobRequest& request) {
  auto info = probe_video(request.source);
  if (!info) return std::unexpected(info.error());
  const JobTimeRange range = job_time_range(request.start, request.end, info->duration);
  if (range_starts_past_end(range, info->duration)) return std::unexpected(std::string(k_start_past_end_error));
  auto source = open_video_source(request.source);
  if (!source) return std::unexpected(source.error());
  return RangeSource{*info, range, std::move(*source)};
}

JobOutcome run_mp4_pass(const JobContext& job, const VideoInfo& info, VideoSource& source, const Mp4Pass& pass) {
  const std::uint32_t w = info.width, h = info.height;
  if (pass.start > 0) {
    if (auto r = source.seek(pass.start); !r) return job_failed(r.error());
  }
  const std::int64_t fallback = fallback_frame_duration(info.fps);
  const std::int64_t offset = pass.from_zero ? pass.start : 0;
  const std::size_t frame_bytes = std::size_t{w} * h * 4;
  // Straight from the decoder only when nothing is painted and the sizes agree.
  const bool same_size = source.width() == w && source.height() == h;
  SoundFeed sound(source, info.has_audio, pass.start, pass.end, offset);
  PassOutput out;
  const auto write_failed = [&] { return job_failed(out.queue->finish(true).error()); };

  for (;;) {
    if (job.stop.load(std::memory_order_relaxed)) return job_cancelled();
    auto read = source.read_video();
    if (!read) return job_failed(read.error());
    if (!*read) break;
    const Sample& sample = **read;
    if (sample.time > pass.end) break;
    if (sample.time < pass.start) continue;
    if (!out.queue)
      if (auto r = open_pass_output(out, job, info); !r) return job_failed(r.error());
    EncodeQueue::Slot* slot = out.queue->acquire(job.stop);
    if (!slot) {
      if (out.queue->error()) return write_failed();
      return job_cancelled();
    }
    const OutputFrameTime at = output_frame_time(sample.time, sample.duration, offset, fallback);
    slot->time = at.time;
    slot->duration = at.duration;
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
        out.queue->give_back(slot);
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
      } else if (!crop_to_nv12(picture, w, h, static_cast<std::uint32_t>(out.writer->width()),
                               static_cast<std::uint32_t>(out.writer->height()), slot->nv12)) {
        // The caller's own buffer is only valid until its next call: converted here.
        return job_failed(smaller_picture_text(w, h));
      }
    }
    // The sound up to this picture's end goes in just before it.
    slot->pcm.clear();
    sound.take_until(at.time + at.duration, slot->pcm);
    out.queue->submit(slot);
    if (pass.frame_progress) job.progress.post(pass.frame_progress(sample));
  }
  // Nothing kept: no file was made.
  if (!out.queue) return job_failed(k_start_past_end_error);
  if (auto r = out.queue->finish(); !r) return job_failed(r.error());
  out.queue.reset();

  // The sound after the last picture, a second at a time.
  std::vector<std::int16_t> tail;
  while (sound.on()) {
    if (job.stop.load(std::memory_order_relaxed)) return job_cancelled();
    tail.clear();
    sound.take_until(sound.reached() + k_units_per_second, tail);
    if (auto r = recorder::write_audio(*out.writer, tail.data(), tail.size()); !r) return job_failed(r.error());
  }

  job.progress.post(95);
  if (auto r = recorder::finalize(std::move(out.writer)); !r) return job_failed(r.error());
  job.progress.post(100);
  return job_done(out.file->keep());
}

}  // namespace tavrino::editor
