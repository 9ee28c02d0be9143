/*
 * Answers any job request with zero progress and then a failed outcome; no output is written.
 */
#include "editor_engine/editor_jobs.hpp"

namespace tavrino::editor {

JobOutcome run_editor_job(const JobRequest&, const JobProgress& progress, const std::atomic<bool>&) noexcept {
  progress(0);
  return {.status = JobOutcome::Status::failed, .output = {}, .error = "The clip editor's jobs are not built yet."};
}

}  // namespace tavrino::editor
