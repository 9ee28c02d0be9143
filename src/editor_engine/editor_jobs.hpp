#pragma once
// The editor's three jobs: trim a time range into a new MP4, render the automatic zoom into a
// new MP4, and export a time range as a looping GIF. Each writes beside its source under
// editor_output_path ({stem}_trim_{stamp}.mp4, {stem}_zoom_{stamp}.mp4, {stem}_clip_{stamp}.gif),
// or, when a file of that name exists, under the first free numbered name after it
// ({stem}_trim_{stamp}_2.mp4, ...): it only ever creates a new file, so it never replaces an
// earlier export and never opens the source for writing.
//
// Threads: run_editor_job runs on the caller's thread (the main module gives each job a worker
// thread of its own) and holds nothing beyond the call; `progress` is called on that thread.
// `stop` may be set from any thread: the job checks it before every frame it reads, stops within
// one frame's work, removes its partial output and returns `cancelled`.
//
// Errors: the outcome carries the output path, or one error text (the jobs' own texts, the
// source's, the writer's, the system's), never both. run_editor_job never throws: an exception
// or a failed allocation inside a job becomes an error text. A job that fails or is cancelled
// after creating its output removes it. A trim or GIF whose range keeps nothing of the clip
// fails with k_start_past_end_error and writes nothing.
//
// Memory: one decoded frame (and, for the zoom and the GIF, one scaled picture) at a time, the
// MP4s written as they go; no whole-file buffers, whatever the clip's length.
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

// True when `output` resolves to the same canonical path as `source`, or names an existing file
// that is the source under another name (the same device and inode: a hard link). Paths that
// cannot be resolved are compared as written. The jobs no longer need it to keep the source
// intact (they create only new files); a caller naming an output of its own refuses one that is
// the source with k_same_file_error.
bool output_is_source(const std::filesystem::path& source, const std::filesystem::path& output);
inline constexpr const char* k_same_file_error =
    "Please save to a new filename so the original recording stays intact.";
// The main module shows its own translation of this one.
inline constexpr const char* k_start_past_end_error = "The start is past the end of the clip: nothing was exported.";

}  // namespace tavrino::editor
