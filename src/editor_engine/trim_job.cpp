// Trim: a time range of the source re-encoded into a new MP4, its times starting at 0.
#include "editor_engine/job_steps.hpp"
#include "editor_engine/probe.hpp"

namespace tavrino::editor {

JobOutcome run_trim(const JobContext& job) {
  auto info = probe_video(job.request.source);
  if (!info) return job_failed(info.error());
  const JobTimeRange range = job_time_range(job.request.start, job.request.end, info->duration);
  auto source = open_video_source(job.request.source);
  if (!source) return job_failed(source.error());

  Mp4Pass pass;
  pass.start = range.start;
  pass.end = range.end;
  pass.from_zero = true;
  pass.frame_progress = [&range](const Sample& s) { return range_progress(s.time, range, 85); };
  return run_mp4_pass(job, *info, **source, pass);
}

}  // namespace tavrino::editor
