#pragma once
// The main page's state: the recording library, the snapshot sent with `hydrate`, and the call
// texts of `hydrate` and `tick`.
//
// Threads: everything here runs on the main thread. Nothing is cached between calls; the
// snapshot is rebuilt each time, and the library rescanned for every push that carries it (a
// push answering a settings change leaves it out, and the page keeps the list it has).
// `status_serial` tells the page a new report from the one it has shown, `config_updates` how
// many of its settings changes the host has applied. The microphone list is the one
// exception to "enumerated now": it comes from Shell::microphones(), a cache kept current by a
// worker (main/device_watcher.hpp), so that a frozen sound server never stalls the main thread.
//
// Errors: none are reported. An unreadable folder or file, or a recent file that is gone, is
// left out of the library silently.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_types.hpp"
#include "config/app_config.hpp"
#include "config/app_version.hpp"
#include "speech_sync/addon_status.hpp"

namespace tavrino::app {

class App;

inline constexpr std::size_t kLibraryLimit = 200;

struct LibraryEntry {
  std::string path;
  std::string name;
  std::int64_t modified_ms = 0;
  std::uint64_t size_bytes = 0;
  bool has_events = false;
  bool being_recorded = false;  // the running recording writes it: nothing may move or edit it yet
};


// The output folder (one level, in listing order), then `recent_files`: regular files with a
// recording extension, each file once (the same device and inode reached by two paths counts
// once; the first path offered wins), newest first, equal times by name in descending byte
// order, at most kLibraryLimit. The entry that is the file `recording` (any path reaching it)
// is marked as being recorded; "" when nothing records.
std::vector<LibraryEntry> scan_library(const std::string& output_dir, const std::vector<std::string>& recent_files,
                                       const std::string& recording = {});

// Whether `path` reaches the file `recording` ("" when nothing records): the same path, or the
// same device and inode through a link or another spelling.
bool is_recording_file(const std::string& path, const std::string& recording);

// Input device names in their order, later exact duplicates and empty names dropped.
std::vector<std::string> unique_names(const std::vector<std::string>& names);

// Everything else the snapshot shows, gathered by the caller.
struct SnapshotInputs {
  std::string lang;
  std::string theme;
  std::vector<capture::MonitorInfo> monitors;
  std::vector<capture::WindowInfo> windows;
  std::vector<std::string> mics;
  bool recording = false;
  bool paused = false;
  std::int64_t elapsed_sec = 0;
  std::uint32_t countdown = 0;
  std::optional<std::string> schedule;  // the pending scheduled start, HH:MM
  std::string status_msg;
  std::uint64_t status_serial = 0;  // a new report, even of the same text, has a new serial
  std::uint64_t config_updates = 0;  // update_config commands applied so far
  std::string settings_error;  // why the settings file lags behind the settings; "" when saved
  std::optional<std::string> update_version;
  bool update_busy = false;  // the update is being downloaded and staged
  // Absent when only settings changed: the page keeps the list it has.
  std::optional<std::vector<LibraryEntry>> library;
  std::string maker_base_url;  // no trailing slash
  bool addon_busy = false;
  speech::AddonStatus addon_status;  // for the speech language, read from disk by the caller
  // What this desktop allows.
  bool wayland = false;          // the screen comes from the desktop portal
  bool overlays = true;          // our overlay windows can be shown (not on Wayland without XWayland)
  bool tp_in_recording = false;  // Wayland: the teleprompter lies where the recording looks
  std::optional<std::uint32_t> free_monitor;  // a monitor the recording does not show
};

nlohmann::ordered_json build_snapshot(const config::AppConfig& config, const SnapshotInputs& in);


// The page calls, exactly as the page expects them; JSON written compactly.
std::string hydrate_call(const nlohmann::ordered_json& snapshot);
std::string tick_call(std::int64_t elapsed_sec, bool paused, std::uint32_t countdown);

// What a push carries: everything, or (after a settings change, which cannot change the list of
// recordings) everything but the library, which is the bulk of a snapshot and of its cost.
enum class StatePush { full, settings };

// Main thread: gather the state from App and its Shell and evaluate the call. Nothing is sent
// without a main webview.
void send_state(App& app, StatePush what = StatePush::full);
void send_tick(App& app);

}  // namespace tavrino::app
