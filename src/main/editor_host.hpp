#pragma once
// The clip editor's side of the main window: opening a file in the page's editor view (probe,
// window size, the page call), and running its jobs one at a time.
//
// Threads: every function runs on the main thread. Opening probes the file on a short-lived
// worker (tv-ed-probe) and waits for it. A job runs on its own thread (tv-ed-job), owned by the
// EditorJobs in the application state; it posts EditorProgress as it goes and exactly one
// EditorDone at its end (output path, error text, or the cancelled text), on every path.
// Errors: a probe error becomes the status line, and the page is not called.
#include <filesystem>

#include "main/app.hpp"

namespace tavrino::app {

// The open sequence on an existing file: probe, keep the window's rectangle (once), fit the
// window to 900 × 720, and hand the page the editor payload.
void open_editor(App& app, const std::filesystem::path& video);

// Starts the job the command asks for; the dispatcher has set editor busy already.
void start_editor_job(App& app, const UiCmd& cmd);

// Asks the running job to stop; it removes its partial file and reports the cancelled text.
void cancel_editor_job(App& app);

// Stops a running job and waits for it (at quit): its partial file is removed.
void stop_editor_jobs(App& app);

}  // namespace tavrino::app
