#pragma once
// Self-update: finding a newer build in the maker's manifest, and installing it.
//
// Contract:
//  - Threads: every function here blocks (network, disk) and must run on a worker thread,
//    never the main thread. Nothing is shared between calls; checks and an installation may
//    run side by side. No function posts messages or touches the application state: the
//    caller turns the returned values into its messages.
//  - Network: only https, only to the allowed hosts, also across redirects (a redirect
//    elsewhere ends the request with check_update_url's text). Proxy from the environment.
//  - Ownership: every handle (curl, libzip, file descriptors) is owned by the call and released
//    on every path. The swap script outlives the program: it is started in its own session
//    with no terminal, its standard streams on /dev/null, none of the program's other
//    descriptors, and the program does not wait for it.
//  - Errors are values, user-facing texts:
//      https_get: check_update_url's texts, "Failed to initialize libcurl HTTP client",
//        "Could not connect to {host}", "Failed to create HTTP request", "Failed sending HTTP
//        request", "Failed receiving HTTP response", "Server returned status {code}",
//        "Connection error reading update stream", "Update download exceeded maximum size
//        limit", "Interrupted reading update bytes", "Update download too slow: it did not finish
//        in time" (the pace's time limit from the announced size, or curl's low-speed limit),
//        "Download cancelled" (the cancel flag).
//      check_for_update: https_get's, "Invalid apps.json: {why}", and choose_update's.
//      install_update: "Cannot install update: no write access to {folder}: {system text}"
//        (checked before anything is downloaded), https_get's, "Downloaded update file is
//        invalid", "Downloaded update failed SHA-256 verification", "Updated tavrino missing
//        inside zip", "Invalid extracted executable", "Downloaded file is not a valid Linux
//        executable", libzip's text for an unreadable archive, the system's text for a file
//        that cannot be written ("Cannot write {file}: {system text}") or a script that cannot be
//        started, "Cannot make a staging folder: {folder}: {system text}".
//  - Files: in a private folder made with mkdtemp in the temporary folder,
//    tavrino-{pid}-update-XXXXXX ({pid} being the running program's, so that a leftover of a
//    killed process is known as stale at the next start): tavrino_pkg.zip (a downloaded archive;
//    removed once read, also when reading fails), tavrino_new (the staged build, with the
//    installed file's mode bits), tavrino_upd.sh (the script). Nothing planted in the shared
//    temporary folder can take these names. The folder is made only once the download is
//    verified and is removed when staging fails; once staged it stays for the script, which
//    removes it.
//  - The swap: the script waits up to 7.5 s for the program to exit, copies the staged build
//    beside the installed file, flushes it and renames it over the installed file (up to 10
//    tries), so that the installed file is always either the old or the new build, whole; then
//    it removes the staged build, starts the installed file and removes itself and its folder.
//    When every try fails the old build is started again.
#include <sys/types.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/update_rules.hpp"
#include "util/https_client.hpp"

namespace tavrino::updater {

// Where the manifest and the downloads come from.
struct UpdateService {
  std::string base_url;  // the maker's server, no trailing slash
  std::vector<std::string> allowed_hosts;
  std::string extra_ca_file;  // PEM bundle trusted besides the system's; empty = none
  const std::atomic<bool>* cancel = nullptr;  // when it becomes true, a request ends soon after
  DownloadPace pace{};  // every request's time limit from its announced size
  util::HttpsTimeouts timeouts{std::chrono::milliseconds(8000), std::chrono::milliseconds(10000),
                               std::chrono::milliseconds(15000), std::chrono::milliseconds(30000)};
};
// The build's endpoints (test builds: the TAVRINO_TEST_* overrides).
UpdateService default_update_service();

// The body of a 200 answer, at most `max_bytes` long.
std::expected<std::string, std::string> https_get(const UpdateService& service, std::string_view address,
                                                  std::size_t max_bytes);

// Nothing newer (an empty optional), a newer build, or an error text.
std::expected<std::optional<AvailableUpdate>, std::string> check_for_update(
    const UpdateService& service = default_update_service());

struct InstallTarget {
  std::filesystem::path executable;  // the installed program file, links resolved
  pid_t pid = 0;                     // the running program, waited for before the swap
  std::filesystem::path temp_dir;    // where the private staging folder goes
};
// $TMPDIR when set and not empty, else /tmp.
std::filesystem::path update_temp_dir();
// The running program's file (/proc/self/exe resolved), or the system's text.
std::expected<std::filesystem::path, std::string> running_executable();

// install_update's two halves, apart for callers that run the script themselves.
struct StagedUpdate {
  std::filesystem::path executable;  // {folder}/tavrino_new
  std::filesystem::path script;      // {folder}/tavrino_upd.sh
};
// Checks the install folder, downloads, verifies and writes the staged build and the script.
std::expected<StagedUpdate, std::string> stage_update(const AvailableUpdate& update, const InstallTarget& target,
                                                      const UpdateService& service = default_update_service());
// Starts the script detached: sh {script} {executable} {staged} {pid} {script}.
std::expected<void, std::string> start_swap(const StagedUpdate& staged, const InstallTarget& target);

// Both halves. On success the caller closes the program so that the swap can go ahead.
std::expected<void, std::string> install_update(const AvailableUpdate& update, const InstallTarget& target,
                                                const UpdateService& service = default_update_service());

// The swap script's text (POSIX sh).
std::string_view swap_script_text();

}  // namespace tavrino::updater
