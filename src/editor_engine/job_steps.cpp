#include "editor_engine/job_steps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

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
  // Dropped unfinished, then removed: a cancelled job leaves nothing behind.
  const auto cancel = [&] {
    writer.reset();
    return job_cancelled(job.output);
  };
  const std::int64_t fallback = fallback_frame_duration(info.fps);
  const std::int64_t offset = pass.from_zero ? pass.start : 0;
  const std::size_t frame_bytes = std::size_t{w} * h * 4;

  std::vector<std::uint8_t> bgra, nv12;
  for (;;) {
    if (job.stop.load(std::memory_order_relaxed)) return cancel();
    auto read = source.read_video();
    if (!read) return job_failed(read.error());
    if (!*read) break;
    const Sample& sample = **read;
    if (sample.time > pass.end) break;
    if (sample.time < pass.start) continue;
    if (auto r = source.read_sample_bytes(sample, bgra); !r) return job_failed(r.error());
    if (bgra.size() < frame_bytes) continue;
    std::span<const std::uint8_t> picture(bgra);
    if (pass.frame) {
      auto made = pass.frame(bgra, sample);
      if (!made) return job_failed(made.error());
      picture = *made;
    }
    if (!color::bgra_to_nv12(picture.data(), picture.size(), w, h, nv12))
      return job_failed("The picture to encode is smaller than " + std::to_string(w) + " x " + std::to_string(h));
    if (auto r = recorder::write_video(*writer, nv12.data(), nv12.size(), sample.time - offset,
                                       sample.duration > 0 ? sample.duration : fallback);
        !r)
      return job_failed(r.error());
    if (pass.frame_progress) job.progress.post(pass.frame_progress(sample));
  }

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
