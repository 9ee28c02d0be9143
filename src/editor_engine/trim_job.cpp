// Trim: a time range of the source re-encoded into a new MP4, its times starting at 0.
#include "editor_engine/job_steps.hpp"

namespace tavrino::editor {

JobOutcome run_trim(const JobContext& job) {
  auto opened = open_range(job.request);
  if (!opened) return job_failed(opened.error());
  const JobTimeRange range = opened->range;
  Mp4Pass pass;
  pass.start = range.start;
  pass.end = range.end;
  pass.from_zero = true;
  pass.frame_progress = [range](const Sample& s) { return range_progress(s.time, range, 85); };
  return run_mp4_pass(job, opened->info, *opened->source, pass);
}

}  // namespace tavrino::editor
