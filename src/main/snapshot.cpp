/*
 * Builds what the main page shows and sends it as script calls. Data flows one way: send_state
 * reads App and its Shell into a SnapshotInputs, build_snapshot turns that into JSON, and
 * hydrate_call wraps the JSON in the text the webview evaluates. send_tick is the light path,
 * carrying only the clock and the countdown. The two share last_tick_call in the app state: a tick
 * is dropped when its text equals the last one sent, and a full state clears that memory.
 */
#include "main/snapshot.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "config/endpoints.hpp"
#include "main/app.hpp"
#include "main/device_watcher.hpp"
#include "main/recording.hpp"
#include "main/status_rules.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "recorder/event_log.hpp"
#include "recorder/recording_files.hpp"
#include "teleprompter_ui/teleprompter_rules.hpp"

namespace tavrino::app {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;


// A path ending in a slash has an empty file name, and a Linux file name may hold bytes that are
// not UTF-8. Both get the fixed name, so the name shown is never empty or malformed.
std::string file_name_of(const fs::path& p) {
  std::string name = p.filename().string();
  return name.empty() || !util::valid_utf8(name) ? "Tavrino.mp4" : name;
}


// Collects entries one path at a time through offer, then gives them up once through take. The
// order of the offers matters, because the first path to reach a file is the one listed.
class LibraryScan {
 public:
  explicit LibraryScan(std::optional<recorder::FileId> recording) : recording_(recording) {}

  void offer(const std::string& path) {
    // The extension is tested before stat, so other files in the folder cost no system call.
    if (!recorder::has_recording_extension(path)) return;
    struct stat st {};
    // stat follows a link: a link to a recording lists the recording under the link's path.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const recorder::FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    // insert reports false for a device and inode already present, which drops a second path to
    // the same file.
    if (!seen_.insert(id).second) return;
    LibraryEntry e;
    e.path = path;
    e.name = file_name_of(path);
    // Whole milliseconds, the rest cut off: 5 s and 250,999,999 ns give 5250.
    e.modified_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    e.size_bytes = static_cast<std::uint64_t>(st.st_size);
    // Looked for by the offered path, so a recording listed through a link is judged by the link's
    // path and not by its target's.
    e.has_events = recorder::is_regular_file(recorder::events_path_for(path).string());
    e.being_recorded = recording_ && *recording_ == id;
    entries_.push_back(std::move(e));
  }

  std::vector<LibraryEntry> take() {
    // Newest first; at the same millisecond "b.mp4" comes before "a.mp4". Entries equal in both
    // keep the order in which they were offered.
    std::stable_sort(entries_.begin(), entries_.end(), [](const LibraryEntry& a, const LibraryEntry& b) {
      if (a.modified_ms != b.modified_ms) return a.modified_ms > b.modified_ms;
      return a.name > b.name;  // std::string compares bytes as unsigned
    });
    // Cut only after sorting, so the oldest entries go. The size test matters too: resize on a
    // shorter list would pad it with blank entries.
    if (entries_.size() > kLibraryLimit) entries_.resize(kLibraryLimit);
    // Moves the list out, so the scan is spent after this call.
    return std::move(entries_);
  }

 private:
  std::vector<LibraryEntry> entries_;
  std::set<recorder::FileId> seen_;  // one entry per file, whatever path reaches it
  std::optional<recorder::FileId> recording_;
};

Json monitor_json(const capture::MonitorInfo& m) {
  return Json{{"index", m.index}, {"name", m.name},     {"x", m.x},
              {"y", m.y},         {"width", m.width},   {"height", m.height},
              {"is_primary", m.is_primary}};
}

Json window_json(const capture::WindowInfo& w) {
  return Json{{"hwnd", static_cast<std::int64_t>(w.hwnd)}, {"title", w.title}, {"width", w.width}, {"height", w.height}};
}

Json library_json(const LibraryEntry& e) {
  return Json{{"path", e.path},
              {"name", e.name},
              {"modified_ms", e.modified_ms},
              {"size_bytes", e.size_bytes},
              {"has_events", e.has_events},
              {"being_recorded", e.being_recorded}};
}

Json config_json(const config::AppConfig& cfg) {
  // The settings file's own writer, so the page sees exactly the keys and types of the file.
  Json parsed = Json::parse(config::serialize_config(cfg), nullptr, false);
  // Parsing runs with exceptions off, so a failure shows as a discarded value. It must be caught
  // here, since erasing a key from anything but an object throws.
  if (parsed.is_discarded()) return Json::object();
  // The portal's restore tokens let the host skip the sharing question: they stay in the host.
  parsed.erase("screencast_restore_tokens");
  return parsed;
}

}  // namespace


std::vector<LibraryEntry> scan_library(const std::string& output_dir, const std::vector<std::string>& recent_files,
                                       const std::string& recording) {
  // With no recording, or one whose file id cannot be read, the scan holds no id and marks no
  // entry.
  LibraryScan scan(recording.empty() ? std::nullopt : recorder::file_id(recording));
  std::error_code ec;
  fs::directory_iterator it(output_dir, ec);
  const fs::directory_iterator end;
  // The error_code forms do not throw. A folder that cannot be opened gives no entries, and an
  // error midway ends the loop with those found so far; the recent files are still offered.
  while (!ec && it != end) {
    scan.offer(it->path().string());
    it.increment(ec);
  }
  for (const auto& path : recent_files) scan.offer(path);
  return scan.take();
}

bool is_recording_file(const std::string& path, const std::string& recording) {
  if (recording.empty() || path.empty()) return false;
  // Compares the spelling alone first, which needs no file on disk: "/v/./a.mp4" and "/v/a.mp4"
  // match here.
  if (fs::path(path).lexically_normal() == fs::path(recording).lexically_normal()) return true;
  const auto a = recorder::file_id(path);
  // The test of a comes first because two absent ids compare equal, and two unreadable files would
  // then pass as the same one.
  return a && a == recorder::file_id(recording);
}

std::vector<std::string> unique_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  // The views point into the caller's strings, which stay put for the whole call. Views into out
  // would break when it grows and moves its strings.
  std::set<std::string_view> seen;
  for (const auto& n : names)
    if (!n.empty() && seen.insert(n).second) out.push_back(n);
  return out;
}

// Monitor sources are skipped, and a source without a description goes by its name. Duplicates are
// dropped last, so two devices with the same description give one entry.
std::vector<std::string> input_device_names(const std::vector<SourceRecord>& sources) {
  std::vector<std::string> names;
  for (const auto& s : sources)
    if (!s.monitor) names.push_back(s.description.empty() ? s.name : s.description);
  return unique_names(names);
}


nlohmann::ordered_json build_snapshot(const config::AppConfig& cfg, const SnapshotInputs& in) {
  Json monitors = Json::array();
  for (const auto& m : in.monitors) monitors.push_back(monitor_json(m));
  Json windows = Json::array();
  for (const auto& w : in.windows) windows.push_back(window_json(w));
  const std::string website = in.maker_base_url + "/bonus/tavrino";

  Json s = Json::object();
  s["config"] = config_json(cfg);
  s["lang"] = in.lang;
  s["theme"] = in.theme;
  s["monitors"] = std::move(monitors);
  s["windows"] = std::move(windows);
  s["mics"] = unique_names(in.mics);
  s["recording"] = in.recording;
  // Paused and elapsed are tied to the recording flag, so a snapshot without a recording says not
  // paused and 0 seconds whatever the inputs hold.
  s["paused"] = in.recording && in.paused;
  s["elapsed_sec"] = in.recording ? in.elapsed_sec : 0;
  s["countdown"] = in.countdown;
  s["status_msg"] = in.status_msg;
  s["status_serial"] = in.status_serial;
  s["status_error"] = is_error_status(in.status_msg);
  s["config_updates"] = in.config_updates;
  // Without a scheduled start the key is still there, holding null; update_version works the same
  // way.
  s["schedule"] = in.schedule ? Json(*in.schedule) : Json(nullptr);
  s["settings_error"] = in.settings_error;
  s["update_version"] = in.update_version ? Json(*in.update_version) : Json(nullptr);
  s["update_busy"] = in.update_busy;
  // Here absence has a meaning: an empty list is sent as an empty array, while no list leaves the
  // key out.
  if (in.library) {
    Json library = Json::array();
    for (const auto& e : *in.library) library.push_back(library_json(e));
    s["library"] = std::move(library);
  }
  s["app_version"] = config::kAppVersion;
  s["website_url"] = website;
  s["website_display"] = config::url_host(website);
  s["addon_status"] = speech::addon_status_json(in.addon_status);
  s["addon_busy"] = in.addon_busy;
  // With no free monitor, free_monitor is -1, which no unsigned index can equal.
  s["desktop"] = Json{{"wayland", in.wayland},
                      {"overlays", in.overlays},
                      {"tp_in_recording", in.tp_in_recording},
                      {"free_monitor", in.free_monitor ? Json(*in.free_monitor) : Json(-1)}};
  return s;
}

// The leading test makes the call do nothing while the page has not yet defined its object.
std::string hydrate_call(const nlohmann::ordered_json& snapshot) {
  return "window.__tavrino && window.__tavrino.hydrate(" + page_json(snapshot) + ");";
}

std::string tick_call(std::int64_t elapsed_sec, bool paused, std::uint32_t countdown) {
  return "window.__tavrino && window.__tavrino.tick(" + std::to_string(elapsed_sec) + ", " +
         (paused ? "true" : "false") + ", " + std::to_string(countdown) + ");";
}

namespace {

// The defaults describe no session: not recording, not paused, 0 seconds.
struct SessionTime {
  bool recording = false;
  bool paused = false;
  std::int64_t elapsed_sec = 0;
};

// On Wayland the compositor's picture holds every window: is the teleprompter where the
// recording (running, or as the settings plan it) looks, and which monitor is outside it.
void desktop_limits(App& app, SnapshotInputs& in) {
  const AppState& s = app.state();
  in.wayland = app.screencast().has_value();
  in.overlays = app.shell().overlays_available();
  if (!in.wayland) return;
  // A window's stream holds that window alone.
  if (s.config.capture_mode == config::CaptureMode::window) return;
  const auto v = app.shell().virtual_screen();
  // Needs in.monitors filled already. This is the planned area; a running session replaces it
  // below with the rectangle it really captures, as the settings may have changed since it
  // started.
  std::optional<Rect> area = teleprompter::planned_area(s.config, in.monitors, Rect{v.x, v.y, v.width, v.height});
  if (s.session) {
    const auto& r = s.session->capture_rect;
    area = Rect{r.x, r.y, r.width, r.height};
  }
  if (!area) return;
  in.free_monitor = teleprompter::free_monitor(in.monitors, *area);
  in.tp_in_recording =
      s.config.teleprompter_enabled &&
      teleprompter::rects_meet(teleprompter::teleprompter_extent(s.config.teleprompter_bounds, app.shell().dpi_scale()),
                               *area);
}

SessionTime session_time(const AppState& s) {
  if (!s.session) return {};
  return SessionTime{true, s.session->pause_clock->paused(),
                     s.session->pause_clock->elapsed_seconds(s.session->start)};
}

}  // namespace

void send_state(App& app, StatePush what) {
  Shell& shell = app.shell();
  if (!shell.has_webview()) return;
  // The cached list goes out now; a re-read that finds a change pushes the state again.
  shell.refresh_microphones();
  const AppState& s = app.state();
  const SessionTime t = session_time(s);
  SnapshotInputs in;
  in.lang = config::effective_language(s.config);
  in.theme = config::effective_theme(s.config);
  in.monitors = shell.monitors();
  in.windows = shell.windows();
  in.mics = shell.microphones();
  in.recording = t.recording;
  in.paused = t.paused;
  in.elapsed_sec = t.elapsed_sec;
  in.countdown = s.countdown_remaining;
  in.status_msg = s.status_msg;
  in.status_serial = s.status_msg.serial();
  in.config_updates = s.config_updates;
  in.schedule = s.scheduled_start;
  if (s.available_update) in.update_version = s.available_update->version;
  in.update_busy = s.update_installing;
  in.settings_error = s.settings_error;
  // The one step that walks the output folder, so a settings push skips it.
  if (what == StatePush::full)
    in.library = scan_library(s.config.output_dir, s.config.recent_files, s.session ? s.session->video_path.string() : "");
  in.maker_base_url = config::maker_base_url();
  in.addon_busy = s.addon_busy;
  in.addon_status = speech::addon_status(speech::addon_root(), s.config.teleprompter_speech_lang);
  // Must follow the monitor list, which it reads to find the recorded area and the free monitor.
  desktop_limits(app, in);
  shell.evaluate_in_page(hydrate_call(build_snapshot(s.config, in)));
  // The state sets the page's clock too: the next tick goes out whatever it says.
  app.state().last_tick_call.clear();
}

void send_tick(App& app) {
  Shell& shell = app.shell();
  if (!shell.has_webview()) return;
  const SessionTime t = session_time(app.state());
  // The text holds whole seconds, so ticks sent within the same second come out identical and stop
  // at the comparison below.
  std::string call = tick_call(t.elapsed_sec, t.paused, app.state().countdown_remaining);
  // The same call again would change nothing on the page, yet still wake its process.
  if (call == app.state().last_tick_call) return;
  shell.evaluate_in_page(call);
  app.state().last_tick_call = std::move(call);
}

}  // namespace tavrino::app
