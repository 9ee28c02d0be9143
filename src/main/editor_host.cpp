#include "main/editor_host.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "editor_engine/editor_jobs.hpp"
#include "editor_engine/probe.hpp"
#include "main/messages.hpp"
#include "main/routes.hpp"
#include "util/thread_name.hpp"
#include "util/trace.hpp"

namespace tavrino::app {

struct EditorJobs {
  std::shared_ptr<std::atomic<bool>> stop;
  std::jthread thread;  // last: joined before the flag it reads goes

  ~EditorJobs() { halt(); }
  void halt() {
    if (stop) stop->store(true);
    if (thread.joinable()) thread.join();
  }
};

namespace {

std::optional<editor::JobKind> job_kind(Action a) {
  switch (a) {
    case Action::editor_trim:
      return editor::JobKind::trim;
    case Action::editor_auto_zoom:
      return editor::JobKind::auto_zoom;
    case Action::editor_export_gif:
      return editor::JobKind::export_gif;
    default:
      return std::nullopt;
  }
}

// The job's texts the host shows in the user's language, taken on the main thread.
struct JobTexts {
  std::string cancelled;
  std::string start_past_end;
};

EditorDone report(const editor::JobOutcome& outcome, const JobTexts& texts) {
  switch (outcome.status) {
    case editor::JobStatus::done:
      return {.ok = true, .text = outcome.output.string()};
    case editor::JobStatus::cancelled:
      return {.ok = false, .text = texts.cancelled};
    case editor::JobStatus::failed:
      break;
  }
  if (outcome.error == editor::k_start_past_end_error) return {.ok = false, .text = texts.start_past_end};
  return {.ok = false, .text = outcome.error};
}

void run_job(const editor::JobRequest& request, const JobTexts& texts, const std::atomic<bool>& stop) {
  util::name_this_thread(util::ThreadRole::editor_job);
  util::trace("editor job started " + request.source.string());
  int last = -1;
  const editor::JobOutcome outcome = editor::run_editor_job(
      request,
      [&last](int percent) {
        if (percent == last) return;
        last = percent;
        post_to_main(EditorProgress{.percent = percent});
      },
      stop);
  // The one final report; a failure to build it still reports, with what it can carry.
  try {
    post_to_main(report(outcome, texts));
  } catch (...) {
    post_to_main(EditorDone{});
  }
}

}  // namespace

void open_editor(App& app, const std::filesystem::path& video) {
  AppState& s = app.state();
  struct Probe {
    std::optional<std::expected<editor::VideoInfo, std::string>> info;
    std::optional<editor::PreviewEvents> preview;
  } probe;
  std::jthread([&] {
    util::name_this_thread(util::ThreadRole::editor_probe);
    try {
      probe.info = editor::probe_video(video);
      if (*probe.info && (*probe.info)->has_events)
        probe.preview = editor::load_preview_events(video, (*probe.info)->width, (*probe.info)->height);
    } catch (...) {
      probe.info.reset();
    }
  }).join();

  if (!probe.info || !*probe.info) {
    s.status_msg = probe.info ? probe.info->error() : std::string(app.text(HostText::video_probe_failed));
    util::trace("status " + s.status_msg);
    routes::push_state(app);
    return;
  }
  if (!s.editor_saved_rect)
    if (auto rect = app.shell().outer_rect()) s.editor_saved_rect = *rect;
  app.fit_main_window(900, 720);
  s.status_msg.clear();
  if (app.shell().has_webview()) {
    const auto payload = editor::editor_json(video, **probe.info, probe.preview);
    app.shell().evaluate_in_page("window.__tavrino && window.__tavrino.openEditor(" + page_json(payload) + ");");
  }
  util::trace("editor opened " + video.string());
  routes::push_state(app);
}

void start_editor_job(App& app, const UiCmd& cmd) {
  const auto kind = job_kind(cmd.action);
  if (!kind) return;
  auto& jobs = app.state().editor_jobs;
  if (!jobs) jobs = std::make_shared<EditorJobs>();
  jobs->halt();  // the previous job has posted its report; its thread is ending
  jobs->stop = std::make_shared<std::atomic<bool>>(false);
  editor::JobRequest request{.kind = *kind,
                             .source = cmd.path,
                             .start = cmd.start,
                             .end = cmd.end,
                             .zoom_scale = cmd.zoom_scale,
                             .draw_clicks = cmd.draw_clicks};
  jobs->thread = std::jthread([request = std::move(request), stop = jobs->stop,
                               texts = JobTexts{std::string(app.text(HostText::editor_job_cancelled)),
                                                std::string(app.text(HostText::editor_start_past_end))}] {
    run_job(request, texts, *stop);
  });
}

void cancel_editor_job(App& app) {
  if (auto& jobs = app.state().editor_jobs; jobs && jobs->stop) {
    util::trace("editor job cancel");
    jobs->stop->store(true);
  }
}

void stop_editor_jobs(App& app) {
  if (auto jobs = std::exchange(app.state().editor_jobs, nullptr)) jobs->halt();
}

}  // namespace tavrino::app
