/*
 * Runs one editor job from request to outcome: it picks the name tag for the kind, derives the
 * output path and hands both to the matching step function with the progress sink and the stop
 * flag. Exceptions become failed outcomes in two levels, because making the error text can itself
 * throw. output_is_source is a separate check that this path does not call.
 */
#include "editor_engine/editor_jobs.hpp"

#include <sys/stat.h>

#include <new>
#include <system_error>

#include "editor_engine/job_steps.hpp"

namespace tavrino::editor {

namespace {

namespace fs = std::filesystem;

// fs::canonical fails for a path that does not exist; the path then stays as given.
fs::path canonical_or_as_written(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// The text must not need memory of its own: short enough for the string's inline buffer.
JobOutcome out_of_memory() noexcept { return JobOutcome{JobStatus::failed, {}, "Out of memory"}; }

JobOutcome failed_noexcept(const char* text) noexcept {
  try {
    return job_failed(text);
  } catch (...) {
    return out_of_memory();
  }
}

struct JobName {
  const char* tag;
  const char* extension;
};

JobName job_name(JobKind kind) {
  switch (kind) {
    case JobKind::trim: return {"trim", "mp4"};
    case JobKind::auto_zoom: return {"zoom", "mp4"};
    // The GIF name is returned after the switch, so a value outside the enum also gets a name and
    // reaches the "Unknown editor job" answer below.
    case JobKind::export_gif: break;
  }
  return {"clip", "gif"};
}

}  // namespace

bool output_is_source(const fs::path& source, const fs::path& output) {
  std::error_code ec;
  const bool output_exists = fs::exists(output, ec);
  if (canonical_or_as_written(source) == (output_exists ? canonical_or_as_written(output) : output)) return true;
  struct stat a{}, b{};
  return output_exists && ::stat(source.c_str(), &a) == 0 && ::stat(output.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

JobOutcome run_editor_job(const JobRequest& request, const JobProgress& progress,
                          const std::atomic<bool>& stop) noexcept {
  try {
    const JobName name = job_name(request.kind);
    const fs::path output = editor_output_path(request.source, name.tag, name.extension);
    ProgressSink sink(progress);
    const JobContext job{request, output, sink, stop};
    switch (request.kind) {
      case JobKind::trim: return run_trim(job);
      case JobKind::auto_zoom: return run_auto_zoom(job);
      case JobKind::export_gif: return run_gif_export(job);
    }
    return job_failed("Unknown editor job");
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::exception& e) {
    return failed_noexcept(e.what());
  } catch (...) {
    return failed_noexcept("The editor job failed");
  }
}

}  // namespace tavrino::editor
