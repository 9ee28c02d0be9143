// GIF export: a time range of the source as a looping GIF of at most 720 pixels wide and at most
// twelve pictures per second of source time, each shown for 80 ms.
#include "editor_engine/gif_rules.hpp"
#include "editor_engine/gif_writer.hpp"
#include "editor_engine/job_steps.hpp"
#include "editor_engine/resize.hpp"

namespace tavrino::editor {

namespace {

std::string gif_resize_text(const ResizeError& e) {
  switch (e.stage) {
    case ResizeError::Stage::source: return "Image::from_slice: " + e.message;
    case ResizeError::Stage::destination: return "Image::dst: " + e.message;
    case ResizeError::Stage::operation: break;
  }
  return "Resize GIF frame: " + e.message;
}

}  // namespace

JobOutcome run_gif_export(const JobContext& job) {
  auto opened = open_range(job.request);
  if (!opened) return job_failed(opened.error());
  VideoSource& source = *opened->source;
  const std::uint32_t w = opened->info.width, h = opened->info.height;
  const GifSize size = gif_size(w, h);
  auto created = GifWriter::create(job.output.string(), size.width, size.height);
  if (!created) return job_failed(created.error());
  std::optional<GifWriter> writer(std::move(*created));

  const bool scaled = size.width != w || size.height != h;
  const std::size_t frame_bytes = std::size_t{w} * h * 4;
  BgraResizer resizer;
  std::vector<std::uint8_t> bgra;
  std::vector<std::uint8_t> picture(scaled ? std::size_t{size.width} * size.height * 4 : 0);
  GifFramePicker picker(opened->range);
  for (;;) {
    if (job.stop.load(std::memory_order_relaxed)) {
      writer.reset();
      return job_cancelled(job.output);
    }
    auto read = source.read_video();
    if (!read) return job_failed(read.error());
    if (!*read) break;
    const Sample& sample = **read;
    const GifFramePicker::Verdict verdict = picker.classify(sample.time);
    if (verdict == GifFramePicker::Verdict::stop) break;
    // Frames between the wanted times are decoded but never converted.
    if (verdict == GifFramePicker::Verdict::skip) continue;
    if (auto r = source.read_sample_bytes(sample, bgra); !r) return job_failed(r.error());
    if (bgra.size() < frame_bytes) continue;
    // The filter treats every byte on its own, so swapping red and blue after scaling gives the
    // same picture for fewer pixels.
    std::span<std::uint8_t> rgba(bgra.data(), frame_bytes);
    if (scaled) {
      if (auto r = resizer.crop_resize(BgraImage{bgra, w, h}, CropRect{0, 0, double(w), double(h)},
                                       BgraTarget{picture, size.width, size.height});
          !r)
        return job_failed(gif_resize_text(r.error()));
      rgba = picture;
    }
    bgra_to_opaque_rgba(rgba);
    if (auto r = writer->write_frame(rgba, k_gif_frame_delay_cs); !r) return job_failed(r.error());
    picker.taken(sample.time);
    job.progress.post(picker.progress(sample.time));
  }
  // A file without its trailer is broken: a failure here is the job's error.
  if (auto r = writer->finish(); !r) return job_failed(r.error());
  job.progress.post(100);
  return job_done(job.output);
}

}  // namespace tavrino::editor
