#include "main/addon_host.hpp"

#include <algorithm>
#include <string>

#include "main/messages.hpp"
#include "main/routes.hpp"
#include "main/shell_actions.hpp"
#include "main/teleprompter_host.hpp"
#include "speech_sync/addon_manager.hpp"
#include "util/thread_name.hpp"
#include "util/trace.hpp"

namespace tavrino::app {

namespace {

AddonJobs& jobs_of(App& app) {
  auto& j = app.state().addon_jobs;
  if (!j) j = std::make_shared<AddonJobs>();
  return *j;
}

// Finished checks are joined at once; a running one keeps its thread.
void reap_checks(AddonJobs& jobs) {
  std::erase_if(jobs.checks, [](AddonJobs::Check& c) { return c.done->load(); });
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

void start_addon_check(App& app) {
  AddonJobs& jobs = jobs_of(app);
  reap_checks(jobs);
  const config::AppConfig& cfg = app.state().config;
  AddonJobs::Check check;
  check.thread = std::jthread([done = check.done, quitting = jobs.quitting, lang = cfg.teleprompter_speech_lang,
                               url = cfg.teleprompter_addon_manifest_url] {
    util::name_this_thread(util::ThreadRole::addon_check);
    const auto result = speech::check_addon_updates(speech::addon_root(), lang, url, quitting.get());
    post_to_main(AddonUpdateChecked{AddonUpdateInfo{result.source, result.has_update, result.needs_install,
                                                    result.engine_version, result.model_version}});
    done->store(true);
  });
  jobs.checks.push_back(std::move(check));
}

void start_addon_download(App& app, bool force) {
  AddonJobs& jobs = jobs_of(app);
  if (jobs.download.joinable()) jobs.download.join();  // it has reported: the busy flag was cleared
  const config::AppConfig& cfg = app.state().config;
  // The refusal of an unverified engine is ours to word, in the user's language.
  std::string unverified(app.text(HostText::addon_engine_unverified));
  jobs.download = std::jthread([cancel = app.state().addon_cancel, lang = cfg.teleprompter_speech_lang,
                                url = cfg.teleprompter_addon_manifest_url, force, unverified = std::move(unverified)] {
    util::name_this_thread(util::ThreadRole::addon_download);
    auto result = speech::download_addon(
        speech::addon_root(), lang, url, force,
        [](const speech::AddonProgress& p) { post_to_main(AddonProgress{speech::addon_progress_json(p)}); }, *cancel);
    if (result) post_to_main(AddonDone{.error = std::nullopt, .installed = speech::addon_status_json(*result)});
    else if (result.error() == speech::k_engine_unverified_error) post_to_main(AddonDone{.error = unverified, .installed = {}});
    else post_to_main(AddonDone{.error = result.error(), .installed = {}});
  });
}

void install_addon_zip(App& app) {
  AppState& s = app.state();
  auto picked = app.shell().desk().pick_file("Install speech add-on", "ZIP Add-on Archive", {"zip"});
  if (!picked) return;
  auto installed = speech::install_addon_archive(speech::addon_root(), *picked, s.config.teleprompter_speech_lang,
                                                 "local", "local");
  if (installed) {
    std::string text(app.text(HostText::offline_pack_installed));
    if (auto at = text.find("{items}"); at != std::string::npos) text.replace(at, 7, joined(installed->items));
    s.status_msg = std::move(text);
  } else {
    s.status_msg = installed.error();
  }
  util::trace("status " + s.status_msg);
  routes::push_state(app);
}

void uninstall_addon(App& app) {
  AppState& s = app.state();
  speech::uninstall_addon(speech::addon_root());
  if (s.config.teleprompter_sync_mode == config::SyncMode::speech_follow) {
    s.config.teleprompter_sync_mode = config::SyncMode::timed;
    app.save();
    update_voice_mode(app);
    push_teleprompter_state(app, false);  // the bar and the canvas go on in the steady pace
  }
  s.status_msg = std::string(app.text(HostText::addon_uninstalled));
  util::trace("status " + s.status_msg);
  routes::push_state(app);
}

void stop_addon_jobs(App& app) {
  auto& j = app.state().addon_jobs;
  if (!j) return;
  app.state().addon_cancel->store(true);
  j->quitting->store(true);
  j->checks.clear();  // joins
  if (j->download.joinable()) j->download.join();
}

}  // namespace tavrino::app
