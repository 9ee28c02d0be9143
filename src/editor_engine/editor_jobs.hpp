#pragma once
// The editor's three jobs: trim a time range into a new MP4, render the automatic zoom into a
// new MP4, and export a time range as a looping GIF. Each writes beside its source under
// editor_output_path ({stem}_trim_{stamp}.mp4, {stem}_zoom_{stamp}.mp4, {stem}_clip_{stamp}.gif)
// and never opens the source for writing: an output that resolves to the source (the same
// canonical path, or the same file through another name) is refused with
// "Please save to a new filename so the original recording stays intact."
//
// Threads: run_editor_job runs on the caller's thread (the main module gives each job a worker
// thread of its own) and holds nothing beyond the call; `progress` is called on that thread.
// `stop` may be set from any thread: the job checks it before every frame it reads, stops within
// one frame's work, removes its partial output and returns `cancelled`.
//
// Errors: the outcome carries the output path, or one error text (the jobs' own texts, the
// source's, the writer's, the system's), never both. run_editor_job never throws: an exception
// or a failed allocation inside a job becomes an error text. A job that fails after creating its
// output leaves the partial file on disk (its name is not reported as an output); a cancelled
// one removes it.
//
// Memory: one decoded frame (and, for the zoom and the GIF, one scaled picture) at a time; no
// whole-file buffers.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tavrino::editor {

enum class JobKind : std::uint8_t { trim, auto_zoom, export_gif };

struct JobRequest {
  JobKind kind = JobKind::trim;
  std::filesystem::path source;
  double start = 0, end = 0;  // seconds: trim and GIF (end <= start means to the end)
  double zoom_scale = 1.65;   // auto zoom, clamped to 1.15..2.8
  bool draw_clicks = true;    // auto zoom: click rings
};

// (Not "Status": Xlib defines that name as a macro.)
enum class JobStatus : std::uint8_t { done, failed, cancelled };

struct JobOutcome {
  JobStatus status = JobStatus::failed;
  std::filesystem::path output;  // done: the file written
  std::string error;             // failed: what went wrong
};

// Percent 0..100, as often as the job likes, never decreasing.
using JobProgress = std::function<void(int percent)>;

JobOutcome run_editor_job(const JobRequest& request, const JobProgress& progress,
                          const std::atomic<bool>& stop) noexcept;

// The guard every job applies to its output before creating it: true when `output` resolves to
// the same canonical path as `source`, or names an existing file that is the source under another
// name (the same device and inode: a hard link). Paths that cannot be resolved are compared as
// written.
bool output_is_source(const std::filesystem::path& source, const std::filesystem::path& output);
inline constexpr const char* k_same_file_error =
    "Please save to a new filename so the original recording stays intact.";

}  // namespace tavrino::editor
