#pragma once
// The speech add-on's side of the main window: the Script tab's add-on commands.
//
// Threads: the update check and the download each run on a thread of their own (tv-addon-check,
// tv-addon-dl), owned by the AddonJobs in the application state and joined when the next one
// starts or on quit; they only post AddonUpdateChecked, AddonProgress and AddonDone. The archive
// import and uninstall run on the main thread.
// Errors: every job ends with one report; a download error is its status text, and an engine
// that cannot be verified is refused with HostText::addon_engine_unverified.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "main/app.hpp"

namespace tavrino::app {

struct AddonJobs {
  struct Check {
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
  };
  std::vector<Check> checks;  // update checks are not limited to one at a time
  std::shared_ptr<std::atomic<bool>> quitting = std::make_shared<std::atomic<bool>>(false);  // ends checks early
  std::jthread download;      // at most one: the busy flag guards it
};

void start_addon_check(App& app);
void start_addon_download(App& app, bool force);
void install_addon_zip(App& app);
void uninstall_addon(App& app);

// At quit: a download is cancelled; every job thread is joined.
void stop_addon_jobs(App& app);

}  // namespace tavrino::app
