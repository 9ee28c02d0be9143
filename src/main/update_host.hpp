#pragma once
// The self-update's side of the main window: the manual check, the start-up check (on the
// start-up worker) and the verified install.
//
// Threads: a manual check and an install each run on a thread of their own (tv-upd-check,
// tv-upd-install), owned by the UpdateJobs in the application state and joined when the next
// one starts or on quit; they only post UpdateResult. A staged install makes the program quit
// as the tray's Quit does (a recording is finished first); the swap script then replaces the
// program and starts it. The start-up check runs on the start-up worker.
// Errors: a manual check's error and an install's error become the status line; the start-up
// check's are dropped. An install cancelled from the page (cancel_update) reports
// HostText::update_cancelled, and the banner offers the update again.
#include <atomic>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "main/app.hpp"

namespace tavrino::app {

struct UpdateJobs {
  struct Check {
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
  };
  std::vector<Check> checks;
  std::jthread install;
  std::shared_ptr<std::atomic<bool>> install_cancel;  // the running install's (AppState::update_cancel)
  std::shared_ptr<std::atomic<bool>> quitting = std::make_shared<std::atomic<bool>>(false);  // ends requests early
};

void start_update_check(App& app);
// Refused (nothing happens) while an install runs.
void start_update_install(App& app, const AvailableUpdate& update);
// On the start-up worker: posts only a newer build; gives up soon after `stop` is requested.
void run_startup_update_check(std::stop_token stop);
// At quit: waits for the job threads.
void stop_update_jobs(App& app);

}  // namespace tavrino::app
