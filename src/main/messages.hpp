#pragma once
// The main window's internal messages: WM_APP (0x8000) plus an offset, as every worker and page
// posts them. Payload types travel inside util::Message and are freed by the receiver.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "util/posted_message.hpp"

namespace tavrino::app {

enum Msg : std::uint32_t {
  MSG_PAGE_COMMAND = 32769,
  MSG_COUNTRY_FOUND = 32770,
  MSG_RECORDING_ENDED = 32771,
  MSG_KEY_CAPTION = 32772,
  MSG_CLICK_RIPPLE = 32773,
  MSG_UPDATE_RESULT = 32774,
  MSG_EDITOR_PROGRESS = 32775,
  MSG_EDITOR_DONE = 32776,
  MSG_VOICE_ACTIVITY = 32777,
  MSG_SPEECH_FALLBACK = 32778,
  MSG_SPEECH_WORD = 32779,
  MSG_SPEECH_WAITING = 32780,
  MSG_ADDON_PROGRESS = 32781,
  MSG_ADDON_DONE = 32782,
  MSG_ADDON_UPDATE_INFO = 32783,
  MSG_REGION_PICKED = 32799,
  MSG_SHOW_MAIN = 32800,
  MSG_PAUSE_RESUME = 32801,
  MSG_STOP_RECORDING = 32802,
  MSG_TOGGLE_DRAW = 32803,
  MSG_CLEAR_DRAWING = 32804,
  MSG_TP_MOVED = 32809,
  MSG_TP_RESIZED = 32810,
};

struct TextPayload : util::Payload {
  explicit TextPayload(std::string t) : text(std::move(t)) {}
  std::string text;
};

// A record that is sent to the page as JSON as it stands (add-on progress).
struct JsonPayload : util::Payload {
  explicit JsonPayload(nlohmann::json v) : value(std::move(v)) {}
  nlohmann::json value;
};

// The newer version an update check found.
struct AvailableUpdate {
  std::string version;
  std::string whats_new;
  std::string file_name;
  std::string size_label;
  std::uint32_t build_code = 0;
  std::string url;     // resolved download address
  std::string sha256;  // trimmed, lower case
};

struct UpToDate {};

struct UpdateResultPayload : util::Payload {
  bool manual = false;
  std::variant<UpToDate, std::string, AvailableUpdate> outcome;
};

// An editor job's single final report: the output path, or an error text.
struct EditorDonePayload : util::Payload {
  bool ok = false;
  std::string text;
};

// The add-on job's final report. `error` empty means installed.
struct AddonDonePayload : util::Payload {
  std::optional<std::string> error;
  nlohmann::json installed;  // installed metadata on success
};

struct AddonUpdateInfo {
  std::string source;
  bool has_update = false;
  bool needs_install = false;
  std::string engine_version;
  std::string model_version;
};

struct AddonUpdateInfoPayload : util::Payload {
  std::optional<AddonUpdateInfo> info;
};

// Posts to the main window from any thread.
void post_to_main(std::uint32_t id, std::int64_t wparam = 0, std::int64_t lparam = 0,
                  std::unique_ptr<util::Payload> payload = nullptr);
void post_text_to_main(std::uint32_t id, std::string text);

}  // namespace tavrino::app
