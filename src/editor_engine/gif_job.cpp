// GIF export: a time range of the source as a looping GIF of at most 720 pixels wide and at most
// twelve pictures per second of source time, each shown as long as the source time it stands for.
#include <algorithm>
#include <utility>

#include "editor_engine/gif_rules.hpp"
#include "editor_engine/gif_writer.hpp"
#include "editor_engine/job_steps.hpp"

namespace tavrino::editor {

JobOutcome run_gif_export(const JobContext& job) {
  auto opened = open_range(job.request);
  if (!opened) return job_failed(opened.error());
  VideoSource& source = *opened->source;
  const std::uint32_t w = opened->info.width, h = opened->info.height;
  const GifSize size = gif_size(w, h);
  auto file = PartialOutput::create(job.output);
  if (!file) return job_failed(file.error());
  // Dropped before the file, which goes unless kept.
  auto created = GifWriter::create(file->path().string(), size.width, size.height);
  if (!created) return job_failed(created.error());
  std::optional<GifWriter> writer(std::move(*created));

  // A picture is written once the next one is taken, when how long it shows is known.
  std::vector<std::uint8_t> picture, pending;
  bool has_pending = false;
  GifFramePicker picker(opened->range);
  GifDelays delays(opened->range.start);
  const std::int64_t fallback = fallback_frame_duration(opened->info.fps);
  std::int64_t covered = opened->range.start;  // how far the decoded frames reach
  if (opened->range.start > 0) {
    if (auto r = source.seek(opened->range.start); !r) return job_failed(r.error());
  }
  for (;;) {
    if (job.stop.load(std::memory_order_relaxed)) return job_cancelled();
    auto read = source.read_video();
    if (!read) return job_failed(read.error());
    if (!*read) break;
    const Sample& sample = **read;
    const GifFramePicker::Verdict verdict = picker.classify(sample.time);
    if (verdict == GifFramePicker::Verdict::stop) {
      covered = opened->range.end;
      break;
    }
    covered = std::max(covered, sample.time + (sample.duration > 0 ? sample.duration : fallback));
    // Frames between the wanted times are decoded but never converted.
    if (verdict == GifFramePicker::Verdict::skip) continue;
    // Scaled to the GIF's size as part of the conversion from the decoder's picture (bilinear).
    if (auto r = source.read_sample_rgba(sample, size.width, size.height, picture); !r) return job_failed(r.error());
    if (has_pending) {
      if (auto r = writer->write_frame(pending, delays.until(sample.time)); !r) return job_failed(r.error());
    }
    std::swap(picture, pending);
    has_pending = true;
    picker.taken(sample.time);
    job.progress.post(picker.progress(sample.time));
  }
  if (has_pending) {
    const std::int64_t end = std::min(covered, opened->range.end);
    if (auto r = writer->write_frame(pending, delays.until(end)); !r) return job_failed(r.error());
  }
  // A file without its trailer is broken: a failure here is the job's error.
  if (auto r = writer->finish(); !r) return job_failed(r.error());
  job.progress.post(100);
  return job_done(file->keep());
}

}  // namespace tavrino::editor
