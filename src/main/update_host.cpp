/*
 * Runs update checks and the install off the main thread and reports back by posting UpdateResult.
 * Manual checks and the install are started from the main thread and kept in the UpdateJobs of the
 * application state, while the start-up check runs on its caller's thread and ends through a stop
 * token. Each request watches an atomic flag, which is how quitting or a cancel reaches it.
 */
#include "main/update_host.hpp"

#include <unistd.h>

#include <algorithm>

#include "main/messages.hpp"
#include "main/routes.hpp"
#include "updater/updater.hpp"
#include "util/thread_name.hpp"
#include "util/trace.hpp"

namespace tavrino::app {

namespace {

UpdateJobs& jobs_of(App& app) {
  auto& j = app.state().update_jobs;
  if (!j) j = std::make_shared<UpdateJobs>();
  return *j;
}

// Keeps only the pointer, so the flag must outlive every request made with the service.
updater::UpdateService service(const std::atomic<bool>* cancel) {
  updater::UpdateService s = updater::default_update_service();
  s.cancel = cancel;
  return s;
}

UpdateResult check_result(bool manual, const std::atomic<bool>* cancel) {
  auto found = updater::check_for_update(service(cancel));
  // The outcome starts as up to date and is replaced by the error text or the newer build, so a
  // successful check that found nothing keeps it.
  UpdateResult r{.manual = manual, .install = false, .outcome = UpToDate{}};
  if (!found) r.outcome = found.error();
  else if (*found) r.outcome = **found;
  return r;
}

}  // namespace

void start_update_check(App& app) {
  UpdateJobs& jobs = jobs_of(app);
  // Erasing a check joins its thread. As done is set last, that wait is short, and checks still
  // running are left alone.
  std::erase_if(jobs.checks, [](UpdateJobs::Check& c) { return c.done->load(); });
  UpdateJobs::Check check;
  // The thread shares ownership of both flags and does not touch the App, whose state belongs to
  // the main thread.
  check.thread = std::jthread([done = check.done, quitting = jobs.quitting] {
    util::name_this_thread(util::ThreadRole::update_check);
    post_to_main(check_result(true, quitting.get()));
    done->store(true);
  });
  jobs.checks.push_back(std::move(check));
}

void run_startup_update_check(std::stop_token stop) {
  std::atomic<bool> cancel = false;
  // Declared after cancel, so it is destroyed first and cannot write to a dead flag.
  std::stop_callback on_stop(stop, [&cancel] { cancel.store(true); });
  UpdateResult r = check_result(false, &cancel);
  if (std::holds_alternative<AvailableUpdate>(r.outcome)) post_to_main(std::move(r));
}

void start_update_install(App& app, const AvailableUpdate& update) {
  AppState& s = app.state();
  UpdateJobs& jobs = jobs_of(app);
  if (s.update_installing) return;  // one install at a time: both would write the same files
  s.update_installing = true;
  if (jobs.install.joinable()) jobs.install.join();  // it has reported
  // The page's Cancel and quitting both end the download; the flag is this install's.
  s.update_cancel = std::make_shared<std::atomic<bool>>(false);
  jobs.install_cancel = s.update_cancel;
  // Looked up here because the install thread must not read the App.
  std::string cancelled(app.text(HostText::update_cancelled));
  routes::push_state(app);  // the banner shows the download under way, with its Cancel
  jobs.install = std::jthread([update, cancel = s.update_cancel, cancelled = std::move(cancelled)] {
    util::name_this_thread(util::ThreadRole::update_install);
    auto exe = updater::running_executable();
    std::expected<void, std::string> done =
        exe ? updater::install_update(update, updater::InstallTarget{*exe, getpid(), updater::update_temp_dir()},
                                      service(cancel.get()))
            : std::unexpected(exe.error());
    if (done) util::trace("update staged");
    // After a cancel, any failure is reported as the cancelled text; an install that finished
    // anyway stays a success.
    if (!done && cancel->load()) done = std::unexpected(cancelled);
    post_to_main(UpdateResult{.manual = false,
                              .install = true,
                              .outcome = done ? UpdateResult::Outcome{UpToDate{}} : UpdateResult::Outcome{done.error()}});
  });
}

void stop_update_jobs(App& app) {
  auto& j = app.state().update_jobs;
  if (!j) return;
  // Both flags are raised before any join, otherwise quitting would wait for the requests to
  // finish by themselves.
  j->quitting->store(true);
  if (j->install_cancel) j->install_cancel->store(true);
  j->checks.clear();
  if (j->install.joinable()) j->install.join();
}

}  // namespace tavrino::app
