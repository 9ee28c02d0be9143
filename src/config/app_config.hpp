#pragma once
// The settings record, its file "config.json" and the rules that keep it sound. The record is
// owned by the main thread; workers get copies of the values they need.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrino::config {

struct RegionRect {
  std::int32_t x = 100;
  std::int32_t y = 100;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  bool operator==(const RegionRect&) const = default;
};

struct WindowBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const WindowBounds&) const = default;
};

// The desktop portal's restore tokens, one per kind of shared source: with one, the portal
// shares the same screen again without asking the person. Each grant hands out the next.
struct ScreencastTokens {
  std::string monitor;  // one monitor (also the region's monitor)
  std::string window;
  std::string all;      // every monitor
  bool operator==(const ScreencastTokens&) const = default;
};

struct SavedScript {
  std::string title;
  std::string text;
  bool operator==(const SavedScript&) const = default;
};

// Settings that name a choice. The file keeps their names ("fullscreen", "balanced", …); a name
// the program does not know reads as the first, default choice (the one "any other value" means).
enum class CaptureMode : std::uint8_t { fullscreen, window, region };
enum class Quality : std::uint8_t { balanced, high, compact };
enum class ThemeChoice : std::uint8_t { automatic, dark, light };     // names compared trimmed, any case
enum class LanguageChoice : std::uint8_t { automatic, vi, en };      // names compared trimmed, any case
enum class SyncMode : std::uint8_t { timed, voice_vad, speech_follow };

std::string_view choice_name(CaptureMode c);
std::string_view choice_name(Quality c);
std::string_view choice_name(ThemeChoice c);
std::string_view choice_name(LanguageChoice c);
std::string_view choice_name(SyncMode c);
// The choice a name stands for (the default for an unknown name).
template <class E>
E choice_from(std::string_view name);

std::string default_output_dir();
std::string default_addon_manifest_url();

// Fields in file order; the defaults are the record's defaults.
struct AppConfig {
  std::string output_dir = default_output_dir();
  CaptureMode capture_mode = CaptureMode::fullscreen;
  std::int32_t screen_index = 0;
  RegionRect region{};
  std::string target_window_title;
  std::uint32_t fps = 30;
  std::string video_format = "mp4";
  Quality quality = Quality::balanced;
  std::string audio_device;
  bool record_system_audio = true;
  bool draw_mouse = true;
  bool show_recording_border = true;
  bool show_keystroke_overlay = false;
  bool keystroke_shortcuts_only = true;
  bool show_click_overlay = true;
  bool auto_zoom_enabled = false;
  std::uint32_t auto_stop_minutes = 0;
  bool open_editor_after_stop = true;
  std::uint32_t countdown_seconds = 3;
  bool minimize_to_tray_on_record = true;
  ThemeChoice theme = ThemeChoice::automatic;
  LanguageChoice language = LanguageChoice::automatic;
  std::string cached_country;
  std::vector<std::string> recent_files;
  std::optional<WindowBounds> window_bounds;
  bool teleprompter_enabled = false;
  std::string teleprompter_text;
  std::uint32_t teleprompter_speed = 42;
  std::uint32_t teleprompter_opacity = 72;
  std::uint32_t teleprompter_font_size = 20;
  bool teleprompter_auto_start = true;
  bool teleprompter_click_through = false;
  SyncMode teleprompter_sync_mode = SyncMode::timed;
  std::string teleprompter_speech_lang = "vi";
  std::string teleprompter_addon_manifest_url = default_addon_manifest_url();
  WindowBounds teleprompter_bounds{240, 48, 640, 240};
  std::vector<SavedScript> teleprompter_saved_scripts;
  ScreencastTokens screencast_restore_tokens;

  bool operator==(const AppConfig&) const = default;
};

// Folders: $XDG_CONFIG_HOME (else ~/.config, else ".") + "Tavrino", created when first asked for.
std::filesystem::path app_data_dir();
std::filesystem::path config_path();

// The whole record as the file holds it: 38 keys in order, pretty-printed with two spaces.
std::string serialize_config(const AppConfig& cfg);
// Strict reading of a file's text; an error text when the bytes are not UTF-8 or anything is of
// the wrong type, given twice, or followed by more than white space. Repairs fps and a blank
// output_dir.
std::expected<AppConfig, std::string> parse_config(std::string_view text);

// Defaults when the file cannot be read; a file that does not parse is first copied to
// config.corrupt.bak beside it.
AppConfig load_config();
std::expected<void, std::string> save_config(const AppConfig& cfg);
void apply_config_patch(AppConfig& cfg, const nlohmann::json& patch);

// Removes equal entries, puts the path first and keeps the first 8.
void add_recent_file(AppConfig& cfg, const std::string& path);

// "vi" or "en"; "dark" or "light". The system fallbacks (the locale environment, the desktop's
// colour-scheme preference) are read by the overloads without a system argument.
std::string effective_language(const AppConfig& cfg);
std::string effective_language(const AppConfig& cfg, std::string_view system_locale);
std::string effective_theme(const AppConfig& cfg);
std::string effective_theme(const AppConfig& cfg, bool system_prefers_dark);

}  // namespace tavrino::config
