#include "config/app_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <type_traits>
#include <cerrno>
#include <system_error>

#include "config/xdg_dirs.hpp"
#include "config/system_theme.hpp"
#include "util/durable_file.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace tavrino::config {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::size_t kMaxRecentFiles = 8;

using util::UniqueFd;
using util::valid_utf8;

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// ---- Strict reading: each returns false when the value is not of the declared type. ----

bool read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool read_value(const Json& v, std::int32_t& out) {
  auto n = util::json_int32(v);
  if (!n) return false;
  out = *n;
  return true;
}

bool read_value(const Json& v, std::uint32_t& out) {
  auto n = util::json_uint32(v);
  if (!n) return false;
  out = *n;
  return true;
}

// Nested records need every one of their keys.
template <class T>
bool read_required(const Json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  return it != obj.end() && read_value(*it, out);
}

bool read_value(const Json& v, RegionRect& out) {
  RegionRect r;
  if (!v.is_object() || !read_required(v, "x", r.x) || !read_required(v, "y", r.y) ||
      !read_required(v, "width", r.width) || !read_required(v, "height", r.height))
    return false;
  out = r;
  return true;
}

bool read_value(const Json& v, WindowBounds& out) {
  WindowBounds b;
  if (!v.is_object() || !read_required(v, "x", b.x) || !read_required(v, "y", b.y) ||
      !read_required(v, "width", b.width) || !read_required(v, "height", b.height))
    return false;
  out = b;
  return true;
}

bool read_value(const Json& v, std::optional<WindowBounds>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  WindowBounds b;
  if (!read_value(v, b)) return false;
  out = b;
  return true;
}

// Every kind optional: a file from before a kind existed still reads.
bool read_value(const Json& v, ScreencastTokens& out) {
  if (!v.is_object()) return false;
  ScreencastTokens t;
  for (auto [key, field] : {std::pair{"monitor", &t.monitor}, std::pair{"window", &t.window}, std::pair{"all", &t.all}}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    if (!it->is_string()) return false;
    *field = it->get<std::string>();
  }
  out = std::move(t);
  return true;
}

bool read_value(const Json& v, SavedScript& out) {
  SavedScript s;
  if (!v.is_object() || !read_required(v, "title", s.title) || !read_required(v, "text", s.text)) return false;
  out = std::move(s);
  return true;
}

template <class T>
bool read_value(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return false;
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& element : v) {
    T item{};
    if (!read_value(element, item)) return false;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return true;
}

// ---- Choices ----

template <class E>
struct ChoiceTable;
template <>
struct ChoiceTable<CaptureMode> {
  static constexpr std::array<std::string_view, 3> names{"fullscreen", "window", "region"};
  static constexpr bool loose = false;
};
template <>
struct ChoiceTable<Quality> {
  static constexpr std::array<std::string_view, 3> names{"balanced", "high", "compact"};
  static constexpr bool loose = false;
};
template <>
struct ChoiceTable<ThemeChoice> {
  static constexpr std::array<std::string_view, 3> names{"auto", "dark", "light"};
  static constexpr bool loose = true;
};
template <>
struct ChoiceTable<LanguageChoice> {
  static constexpr std::array<std::string_view, 3> names{"auto", "vi", "en"};
  static constexpr bool loose = true;
};
template <>
struct ChoiceTable<SyncMode> {
  static constexpr std::array<std::string_view, 3> names{"timed", "voice_vad", "speech_follow"};
  static constexpr bool loose = false;
};

template <class E>
E choice_of(std::string_view name) {
  using T = ChoiceTable<E>;
  const std::string normal = T::loose ? util::ascii_lower(util::trim(name)) : std::string(name);
  for (std::size_t i = 0; i < T::names.size(); ++i)
    if (T::names[i] == normal) return static_cast<E>(i);
  return E{};
}

template <class E>
concept Choice = requires { ChoiceTable<E>::names; };

template <Choice E>
bool read_value(const Json& v, E& out) {
  if (!v.is_string()) return false;
  out = choice_of<E>(v.get_ref<const std::string&>());
  return true;
}

// ---- Writing ----

OrderedJson write_value(const std::string& v) { return v; }
OrderedJson write_value(bool v) { return v; }
OrderedJson write_value(std::int32_t v) { return v; }
OrderedJson write_value(std::uint32_t v) { return v; }
template <Choice E>
OrderedJson write_value(E v) {
  return std::string(choice_name(v));
}
OrderedJson write_value(const RegionRect& r) {
  return OrderedJson{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}
OrderedJson write_value(const WindowBounds& b) {
  return OrderedJson{{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}};
}
OrderedJson write_value(const std::optional<WindowBounds>& b) { return b ? write_value(*b) : OrderedJson(nullptr); }
OrderedJson write_value(const ScreencastTokens& t) {
  return OrderedJson{{"monitor", t.monitor}, {"window", t.window}, {"all", t.all}};
}
OrderedJson write_value(const SavedScript& s) { return OrderedJson{{"title", s.title}, {"text", s.text}}; }
template <class T>
OrderedJson write_value(const std::vector<T>& items) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items) out.push_back(write_value(item));
  return out;
}

// The one list of the file's keys, in file order, shared by reading and writing.
template <class Config, class Visit>
void for_each_field(Config& c, Visit&& visit) {
  visit("output_dir", c.output_dir);
  visit("capture_mode", c.capture_mode);
  visit("screen_index", c.screen_index);
  visit("region", c.region);
  visit("target_window_title", c.target_window_title);
  visit("fps", c.fps);
  visit("video_format", c.video_format);
  visit("quality", c.quality);
  visit("audio_device", c.audio_device);
  visit("record_system_audio", c.record_system_audio);
  visit("draw_mouse", c.draw_mouse);
  visit("show_recording_border", c.show_recording_border);
  visit("show_keystroke_overlay", c.show_keystroke_overlay);
  visit("keystroke_shortcuts_only", c.keystroke_shortcuts_only);
  visit("show_click_overlay", c.show_click_overlay);
  visit("auto_zoom_enabled", c.auto_zoom_enabled);
  visit("auto_stop_minutes", c.auto_stop_minutes);
  visit("open_editor_after_stop", c.open_editor_after_stop);
  visit("countdown_seconds", c.countdown_seconds);
  visit("minimize_to_tray_on_record", c.minimize_to_tray_on_record);
  visit("theme", c.theme);
  visit("language", c.language);
  visit("cached_country", c.cached_country);
  visit("recent_files", c.recent_files);
  visit("window_bounds", c.window_bounds);
  visit("teleprompter_enabled", c.teleprompter_enabled);
  visit("teleprompter_text", c.teleprompter_text);
  visit("teleprompter_speed", c.teleprompter_speed);
  visit("teleprompter_opacity", c.teleprompter_opacity);
  visit("teleprompter_font_size", c.teleprompter_font_size);
  visit("teleprompter_auto_start", c.teleprompter_auto_start);
  visit("teleprompter_click_through", c.teleprompter_click_through);
  visit("teleprompter_sync_mode", c.teleprompter_sync_mode);
  visit("teleprompter_speech_lang", c.teleprompter_speech_lang);
  visit("teleprompter_addon_manifest_url", c.teleprompter_addon_manifest_url);
  visit("teleprompter_bounds", c.teleprompter_bounds);
  visit("teleprompter_saved_scripts", c.teleprompter_saved_scripts);
  visit("screencast_restore_tokens", c.screencast_restore_tokens);
}

// ---- Patch values ----

// The integer's low 32 bits. Values above INT64_MAX arrive as unsigned and are reduced the same
// way; fractions and exponents are not integers.
std::optional<std::uint32_t> low32(const Json& v, bool allow_negative) {
  if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0 && !allow_negative) return std::nullopt;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(i));
  }
  return std::nullopt;
}

std::filesystem::path sibling(std::string_view extension) {
  return std::filesystem::path(config_path()).replace_extension(extension);
}

}  // namespace

std::string default_output_dir() {
  std::filesystem::path videos;
  if (auto xdg = detail::xdg_videos_dir()) {
    videos = *xdg;
  } else if (auto home = detail::env_value("HOME")) {
    videos = std::filesystem::path(*home) / "Videos";
  } else {
    return ".";
  }
  std::string dir = (videos / "Tavrino").string();
  return valid_utf8(dir) ? dir : ".";
}

std::filesystem::path app_data_dir() {
  auto base = detail::xdg_config_home();
  std::filesystem::path dir = (base ? *base : std::filesystem::path(".")) / "Tavrino";
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

std::filesystem::path config_path() { return app_data_dir() / "config.json"; }

std::string serialize_config(const AppConfig& cfg) {
  OrderedJson out = OrderedJson::object();
  for_each_field(cfg, [&](const char* key, const auto& value) { out[key] = write_value(value); });
  // A path that is not UTF-8 must not make the save throw; it is written with replacement marks.
  return out.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::expected<AppConfig, std::string> parse_config(std::string_view text) {
  if (!valid_utf8(text)) return std::unexpected(std::string("settings are not UTF-8 text"));
  auto parsed = util::parse_strict_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("settings are not a JSON object"));

  AppConfig cfg;
  std::string bad_key;
  for_each_field(cfg, [&](const char* key, auto& field) {
    if (!bad_key.empty()) return;
    auto it = parsed->find(key);
    if (it != parsed->end() && !read_value(*it, field)) bad_key = key;
  });
  if (!bad_key.empty()) return std::unexpected("wrong type for \"" + bad_key + "\"");

  if (cfg.fps != 24 && cfg.fps != 30 && cfg.fps != 60) cfg.fps = 30;
  if (util::trim(cfg.output_dir).empty()) cfg.output_dir = default_output_dir();
  return cfg;
}

AppConfig load_config() {
  const auto path = config_path();
  auto text = read_whole_file(path);
  if (!text) return AppConfig{};
  auto cfg = parse_config(*text);
  if (cfg) return std::move(*cfg);
  // Keep the damaged file for the user, bytes that are not UTF-8 included (a file saved in
  // another encoding still holds every setting); the next save replaces config.json itself.
  std::error_code ignored;
  std::filesystem::copy_file(path, sibling("corrupt.bak"), std::filesystem::copy_options::overwrite_existing,
                             ignored);
  return AppConfig{};
}

std::expected<void, std::string> save_config(const AppConfig& cfg) {
  const auto path = config_path();
  const auto folder = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("Create config dir failed: " + util::errno_text(ec.value()));

  const auto tmp = sibling("tmp");
  if (int err = util::write_durably(tmp, serialize_config(cfg)); err != 0)
    return std::unexpected("Write config failed: " + util::errno_text(err));

  // rename() replaces config.json atomically; deleting it first would leave a moment in which a
  // crash loses every setting.
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return std::unexpected("Commit config failed: " + util::errno_text(errno));
  util::sync_folder(folder);
  return {};
}

void apply_config_patch(AppConfig& cfg, const nlohmann::json& patch) {
  if (!patch.is_object()) return;
  auto find = [&](const char* key) -> const Json* {
    auto it = patch.find(key);
    return it == patch.end() ? nullptr : &*it;
  };
  auto text = [&](const char* key, std::string& out) {
    if (auto v = find(key); v && v->is_string()) out = v->get<std::string>();
  };
  auto flag = [&](const char* key, bool& out) {
    if (auto v = find(key); v && v->is_boolean()) out = v->get<bool>();
  };
  auto count = [&](const char* key, std::uint32_t lo, std::uint32_t hi, std::uint32_t& out) {
    if (auto v = find(key))
      if (auto n = low32(*v, false)) out = std::clamp(*n, lo, hi);
  };

  // A choice given as a string takes effect; an unknown name is the default choice.
  auto choice = [&](const char* key, auto& out) {
    if (auto v = find(key); v && v->is_string()) out = choice_of<std::remove_reference_t<decltype(out)>>(v->get<std::string>());
  };

  choice("capture_mode", cfg.capture_mode);
  if (auto v = find("screen_index"))
    if (auto n = low32(*v, true)) cfg.screen_index = static_cast<std::int32_t>(*n);
  text("target_window_title", cfg.target_window_title);
  if (auto v = find("fps"))
    if (auto n = low32(*v, false); n && (*n == 24 || *n == 30 || *n == 60)) cfg.fps = *n;
  choice("quality", cfg.quality);
  text("audio_device", cfg.audio_device);
  flag("record_system_audio", cfg.record_system_audio);
  flag("draw_mouse", cfg.draw_mouse);
  flag("show_recording_border", cfg.show_recording_border);
  flag("show_keystroke_overlay", cfg.show_keystroke_overlay);
  flag("keystroke_shortcuts_only", cfg.keystroke_shortcuts_only);
  flag("show_click_overlay", cfg.show_click_overlay);
  flag("auto_zoom_enabled", cfg.auto_zoom_enabled);
  count("auto_stop_minutes", 0, 360, cfg.auto_stop_minutes);
  flag("open_editor_after_stop", cfg.open_editor_after_stop);
  count("countdown_seconds", 0, 15, cfg.countdown_seconds);
  flag("minimize_to_tray_on_record", cfg.minimize_to_tray_on_record);
  choice("theme", cfg.theme);
  choice("language", cfg.language);
  flag("teleprompter_enabled", cfg.teleprompter_enabled);
  text("teleprompter_text", cfg.teleprompter_text);
  count("teleprompter_speed", 10, 220, cfg.teleprompter_speed);
  count("teleprompter_opacity", 15, 95, cfg.teleprompter_opacity);
  count("teleprompter_font_size", 14, 38, cfg.teleprompter_font_size);
  flag("teleprompter_auto_start", cfg.teleprompter_auto_start);
  flag("teleprompter_click_through", cfg.teleprompter_click_through);
  choice("teleprompter_sync_mode", cfg.teleprompter_sync_mode);
  text("teleprompter_speech_lang", cfg.teleprompter_speech_lang);
  text("teleprompter_addon_manifest_url", cfg.teleprompter_addon_manifest_url);

  // Last, and all or nothing.
  if (auto v = find("teleprompter_saved_scripts")) {
    std::vector<SavedScript> scripts;
    if (read_value(*v, scripts)) cfg.teleprompter_saved_scripts = std::move(scripts);
  }
}

void add_recent_file(AppConfig& cfg, const std::string& path) {
  auto& files = cfg.recent_files;
  std::erase(files, path);
  files.insert(files.begin(), path);
  if (files.size() > kMaxRecentFiles) files.resize(kMaxRecentFiles);
}

std::string effective_language(const AppConfig& cfg, std::string_view system_locale) {
  if (cfg.language != LanguageChoice::automatic) return std::string(choice_name(cfg.language));
  std::string country = util::ascii_upper(util::trim(cfg.cached_country));
  if (country.size() == 2) return country == "VN" ? "vi" : "en";
  return system_locale.starts_with("vi") ? "vi" : "en";
}

std::string effective_language(const AppConfig& cfg) {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = detail::env_value(name)) {
      locale = *v;
      break;
    }
  }
  return effective_language(cfg, locale);
}

std::string effective_theme(const AppConfig& cfg, bool system_prefers_dark) {
  if (cfg.theme != ThemeChoice::automatic) return std::string(choice_name(cfg.theme));
  return system_prefers_dark ? "dark" : "light";
}

std::string effective_theme(const AppConfig& cfg) {
  // Only "auto" (or anything unknown) asks the desktop; an explicit choice never pays for it.
  if (cfg.theme != ThemeChoice::automatic) return std::string(choice_name(cfg.theme));
  return system_prefers_dark() ? "dark" : "light";
}

template <class E>
std::string_view choice_name_of(E c) {
  const auto i = static_cast<std::size_t>(c);
  return i < ChoiceTable<E>::names.size() ? ChoiceTable<E>::names[i] : ChoiceTable<E>::names[0];
}
std::string_view choice_name(CaptureMode c) { return choice_name_of(c); }
std::string_view choice_name(Quality c) { return choice_name_of(c); }
std::string_view choice_name(ThemeChoice c) { return choice_name_of(c); }
std::string_view choice_name(LanguageChoice c) { return choice_name_of(c); }
std::string_view choice_name(SyncMode c) { return choice_name_of(c); }

template <class E>
E choice_from(std::string_view name) {
  return choice_of<E>(name);
}
template CaptureMode choice_from<CaptureMode>(std::string_view);
template Quality choice_from<Quality>(std::string_view);
template ThemeChoice choice_from<ThemeChoice>(std::string_view);
template LanguageChoice choice_from<LanguageChoice>(std::string_view);
template SyncMode choice_from<SyncMode>(std::string_view);

}  // namespace tavrino::config
