#pragma once
// The speech add-on's jobs: fetching the manifest, the update check, downloading and
// installing the engine and a model, installing an archive the user chose, uninstalling.
//
// Contract:
//  - Every function may block (network, disk): the update check and the download run on worker
//    threads, the archive import and uninstall on the main thread (they are short). None of
//    them touches program state; results come back as values, progress through the callback
//    (called on the calling thread).
//  - HTTPS only, certificates checked (the test build's extra authority from
//    config::test_ca_file()); user agent "Tavrino-Updater/3.1".
//  - An archive is checked whole before anything is extracted (unsafe names, links, special
//    files, a total size beyond the limit refuse it all), extracted into a private folder of
//    this process (util::PrivateFolder) in the temporary folder, and each installed part (the
//    engine, a model) replaces its folder in one rename, so a failed install never leaves a half-installed part. Staging and
//    work folders are removed on every path. meta.json is updated as each part lands, so when a
//    later part fails it still describes what is on disk.
//  - Errors are the texts shown to the user.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "speech_sync/addon_rules.hpp"
#include "speech_sync/addon_status.hpp"

namespace tavrino::speech {

// The configured manifest when it can be fetched and used, else the built-in one. Never fails;
// gives up the fetch soon after *stop becomes true (then the built-in one).
ChosenManifest fetch_manifest(std::string_view url, const std::atomic<bool>* stop = nullptr);

struct AddonUpdateCheck {
  std::string source;  // "manifest" or "builtin"
  bool has_update = false;
  bool needs_install = false;
  std::string engine_version;  // the manifest's
  std::string model_version;   // the manifest's for the language, "" when it has none
  bool operator==(const AddonUpdateCheck&) const = default;
};
AddonUpdateCheck check_addon_updates(const std::filesystem::path& root, std::string_view lang,
                                     std::string_view manifest_url, const std::atomic<bool>* stop = nullptr);

struct AddonProgress {
  std::string stage;  // "dl_engine", "dl_model", "extract_engine", "extract_model"
  int pct = 0;
  double cur_mb = 0, tot_mb = 0;
  bool operator==(const AddonProgress&) const = default;
};
// {"stage","pct","cur","tot"} as the page reads it.
nlohmann::ordered_json addon_progress_json(const AddonProgress& p);

struct InstalledArchive {
  std::vector<std::string> items;  // "engine", "model:{name}"
  AddonStatus status;              // for `lang`, after the install
};
// `engine_version` / `model_version` are recorded in meta.json ("local" when empty).
std::expected<InstalledArchive, std::string> install_addon_archive(const std::filesystem::path& root,
                                                                   const std::filesystem::path& archive,
                                                                   std::string_view lang,
                                                                   std::string_view engine_version,
                                                                   std::string_view model_version);

// The whole download job: manifest, downloads with progress (reported when the whole percent
// changes), checksums, installs. Stops with "Download cancelled" soon after *cancel is set.
// The engine is native code: without a digest from a manifest on the maker's allow-listed
// hosts (verified_engine_digest) the job fails with k_engine_unverified_error before anything
// is fetched. A model's archive never installs an engine.
std::expected<AddonStatus, std::string> download_addon(const std::filesystem::path& root, std::string_view lang,
                                                       std::string_view manifest_url, bool force,
                                                       const std::function<void(const AddonProgress&)>& progress,
                                                       const std::atomic<bool>& cancel);

// At start-up: a part's staging folder left by a process killed mid-install, unless its owner
// still runs (errors are ignored).
void remove_stale_addon_leftovers(const std::filesystem::path& root);

// Removes the whole add-on folder; errors are ignored.
void uninstall_addon(const std::filesystem::path& root);

}  // namespace tavrino::speech
