#pragma once
// What of the speech add-on is on disk: its folder under the per-user data folder, and the
// status record the page and the speech worker read. Every call reads the disk afresh, so files
// changed by hand are seen at once. Callable from any thread; errors reading the disk count as
// "not there".
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrino::speech {

// Trimmed and lower-cased (ASCII): "en" stays "en", everything else is "vi".
std::string normalize_speech_lang(std::string_view lang);

// {$XDG_DATA_HOME or ~/.local/share}/Tavrino/addons/speech_follow, created (with its parents)
// on every call; a failure to create it is ignored.
std::filesystem::path addon_root();

struct AddonStatus {
  std::string lang;            // normalised
  bool engine_ready = false;   // engine/libvosk.so is a file
  bool model_ready = false;    // models/{lang}/conf/model.conf or .../am/final.mdl is a file
  bool ready = false;          // both
  std::string engine_version;  // meta.json's, else "local" when the engine is there, else ""
  std::string model_version;   // likewise for the language's model
  double size_mb = 0;          // all files under the root, in MB, one decimal
  bool operator==(const AddonStatus&) const = default;
};

AddonStatus addon_status(const std::filesystem::path& root, std::string_view lang);

// The record as the page reads it: lang, engine_ready, model_ready, ready, engine_version,
// model_version, size_mb, in that order.
nlohmann::ordered_json addon_status_json(const AddonStatus& status);

}  // namespace tavrino::speech
