#pragma once
// What the three editor jobs share (private to editor_engine): the progress they report, the
// outcomes they end with, and the decode → NV12 → MP4 pass of the trim and the zoom render.
// Everything runs on the job's thread.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "editor_engine/editor_jobs.hpp"
#include "editor_engine/editor_rules.hpp"
#include "editor_engine/video_source.hpp"

namespace tavrino::editor {

// Passes on only figures above the last one passed on, so the caller sees 0..100 rising.
class ProgressSink {
 public:
  explicit ProgressSink(const JobProgress& callback) : callback_(callback) {}
  void post(int percent);

 private:
  const JobProgress& callback_;
  int last_ = -1;
};

// What a job has to work with once run_editor_job has named its output.
struct JobContext {
  const JobRequest& request;
  std::filesystem::path output;  // the name wanted; the file made may carry a number (job_rules)
  ProgressSink& progress;
  const std::atomic<bool>& stop;
};

// A job's output file from its creation on: created new under the first free name
// (numbered_output_path from the wanted one; an existing file is never opened), and removed when
// dropped unless kept, so that a failed or cancelled job leaves nothing behind. Its writer must
// be dropped before it.
class PartialOutput {
 public:
  static std::expected<PartialOutput, std::string> create(const std::filesystem::path& wanted);
  PartialOutput(PartialOutput&& other) noexcept;
  PartialOutput& operator=(PartialOutput&&) = delete;
  ~PartialOutput();
  const std::filesystem::path& path() const { return path_; }
  // The finished file stays.
  std::filesystem::path keep();

 private:
  explicit PartialOutput(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;  // empty: nothing to remove
};

JobOutcome job_done(const std::filesystem::path& output);
JobOutcome job_failed(std::string error);
// The caller's PartialOutput removes what was written when it goes.
JobOutcome job_cancelled();

// The re-encode of a time range of the source into an MP4 of the same size (odd sides lose their
// last row or column): every video frame with start <= time <= end (the source is first moved
// near a start after 0; decoding stops at the first frame after end), handed to `frame` as BGRA
// to turn into the picture to encode, and, when the source has sound, every audio block in the
// same range, interleaved with the pictures: before each picture the sound up to its end. Each
// kept frame keeps its own time and duration (less `start` when `from_zero` is set), however
// irregular. The output file is created at the first kept frame: a range without one writes
// nothing and fails with k_start_past_end_error. The file is written as it goes (fragments of
// about a second), so a job killed mid-way leaves a playable start of it; a job that fails or is
// cancelled removes it. Progress: `frame_progress` (0..85) after each frame, 95 before finishing
// the file, 100.
//
// A frame encoded as decoded (no `frame`, or `as_decoded` says so) whose picture is the
// encoder's NV12 already skips BGRA. The NV12 conversion of a BGRA picture in `bgra` and the
// encoding run on a second thread, a few frames behind the decoding (memory: three frames and
// their sound); a picture `frame` returns in a buffer of its own is converted before `frame` is
// called again. The first write error ends the pass.
struct Mp4Pass {
  std::int64_t start = std::numeric_limits<std::int64_t>::min();
  std::int64_t end = std::numeric_limits<std::int64_t>::max();
  bool from_zero = false;
  std::function<int(const Sample&)> frame_progress;
  // The picture to encode (`bgra` itself or a buffer of the caller's), W × H × 4 bytes, or an
  // error text that ends the job.
  std::function<std::expected<std::span<const std::uint8_t>, std::string>(std::vector<std::uint8_t>& bgra,
                                                                          const Sample&)>
      frame;
  // Called once per kept frame before its pixels are read: true when this frame is encoded as
  // decoded, so `frame` is not called for it. Without it, that holds when there is no `frame`.
  std::function<bool(const Sample&)> as_decoded;
};
JobOutcome run_mp4_pass(const JobContext& job, const VideoInfo& info, VideoSource& source, const Mp4Pass& pass);

// The trim's and the GIF's start: the probe, the request's time range over its duration, and a
// fresh source; errors are the probe's and the source's texts, and k_start_past_end_error for a
// range that keeps nothing of the clip.
struct RangeSource {
  VideoInfo info;
  JobTimeRange range;
  std::unique_ptr<VideoSource> source;
};
std::expected<RangeSource, std::string> open_range(const JobRequest& request);

// Each job's body, called by run_editor_job with the output already guarded.
JobOutcome run_trim(const JobContext& job);
JobOutcome run_auto_zoom(const JobContext& job);
JobOutcome run_gif_export(const JobContext& job);

}  // namespace tavrino::editor
