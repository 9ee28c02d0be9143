#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "config/endpoints.hpp"
#include "config/system_theme.hpp"
#include "endpoints_build.hpp"
#include "support/scoped_env.hpp"
#include "util/text.hpp"

namespace tavrino::config {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text_file;
using test::write_text_file;

// Every test gets its own HOME and config home, no session bus and no locale, so nothing of the
// machine running the tests leaks in.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", (tmp_.path() / "home").string());
    env_.set("XDG_CONFIG_HOME", (tmp_.path() / "config").string());
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "LC_ALL", "LC_MESSAGES", "LANG", "TAVRINO_TEST_COUNTRY_URL",
                             "TAVRINO_TEST_MAKER_BASE_URL", "TAVRINO_TEST_CA_FILE"})
      env_.unset(name);
    fs::create_directories(tmp_.path() / "home");
  }
  void TearDown() override { refresh_system_theme(); }

  fs::path folder() const { return tmp_.path() / "config" / "Tavrino"; }
  fs::path file() const { return folder() / "config.json"; }
  fs::path backup() const { return folder() / "config.corrupt.bak"; }
  fs::path home() const { return tmp_.path() / "home"; }

  test::TempDir tmp_;
  test::ScopedEnv env_;
};

// A record with every field away from its default, to catch a field that is lost on the way.
AppConfig changed_config() {
  AppConfig c;
  c.output_dir = "/data/clips";
  c.capture_mode = CaptureMode::region;
  c.screen_index = -2;
  c.region = {-5, 7, 800, 600};
  c.target_window_title = "Editor — ünïcode";
  c.fps = 60;
  c.video_format = "mkv";
  c.quality = Quality::high;
  c.audio_device = "USB Mic";
  c.record_system_audio = false;
  c.draw_mouse = false;
  c.show_recording_border = false;
  c.show_keystroke_overlay = true;
  c.keystroke_shortcuts_only = false;
  c.show_click_overlay = false;
  c.auto_zoom_enabled = true;
  c.auto_stop_minutes = 45;
  c.open_editor_after_stop = false;
  c.countdown_seconds = 99;
  c.minimize_to_tray_on_record = false;
  c.theme = ThemeChoice::dark;
  c.language = LanguageChoice::vi;
  c.cached_country = "VN";
  c.recent_files = {"/a.mp4", "/b.mp4"};
  c.window_bounds = WindowBounds{-10, 20, 1200, 800};
  c.teleprompter_enabled = true;
  c.teleprompter_text = "line 1\nline \"2\"";
  c.teleprompter_speed = 100;
  c.teleprompter_opacity = 50;
  c.teleprompter_font_size = 30;
  c.teleprompter_auto_start = false;
  c.teleprompter_click_through = true;
  c.teleprompter_sync_mode = SyncMode::voice_vad;
  c.teleprompter_speech_lang = "en";
  c.teleprompter_addon_manifest_url = "https://example.test/addon.json";
  c.teleprompter_bounds = {1, 2, 3, 4};
  c.teleprompter_saved_scripts = {{"Intro", "Hello"}, {"", ""}};
  c.screencast_restore_tokens = {"m-token", "", "a-token"};
  return c;
}

const std::vector<std::string> k_file_keys = {
    "output_dir", "capture_mode", "screen_index", "region", "target_window_title", "fps", "video_format",
    "quality", "audio_device", "record_system_audio", "draw_mouse", "show_recording_border",
    "show_keystroke_overlay", "keystroke_shortcuts_only", "show_click_overlay", "auto_zoom_enabled",
    "auto_stop_minutes", "open_editor_after_stop", "countdown_seconds", "minimize_to_tray_on_record", "theme",
    "language", "cached_country", "recent_files", "window_bounds", "teleprompter_enabled", "teleprompter_text",
    "teleprompter_speed", "teleprompter_opacity", "teleprompter_font_size", "teleprompter_auto_start",
    "teleprompter_click_through", "teleprompter_sync_mode", "teleprompter_speech_lang",
    "teleprompter_addon_manifest_url", "teleprompter_bounds", "teleprompter_saved_scripts",
    "screencast_restore_tokens"};

// ---- Folders ----

TEST_F(ConfigTest, FoldersFollowConfigHomeAndAreCreated) {
  EXPECT_EQ(app_data_dir(), folder());
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_EQ(config_path(), file());

  env_.set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(config_path(), home() / ".config" / "Tavrino" / "config.json");
  EXPECT_TRUE(fs::is_directory(home() / ".config" / "Tavrino"));
}

TEST_F(ConfigTest, DefaultOutputDirUsesTheVideosFolder) {
  const std::string h = home().string();
  struct Case {
    const char* name;
    std::optional<std::string> user_dirs;  // content of user-dirs.dirs
    bool home_set;
    std::string expected;
  };
  const Case cases[] = {
      {"no user-dirs file", std::nullopt, true, h + "/Videos/Tavrino"},
      {"$HOME relative", "# comment\nXDG_MUSIC_DIR=\"$HOME/M\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n", true,
       h + "/Filme/Tavrino"},
      {"absolute", "XDG_VIDEOS_DIR=\"/srv/video\"\n", true, "/srv/video/Tavrino"},
      {"last entry wins", "XDG_VIDEOS_DIR=\"$HOME/A\"\nXDG_VIDEOS_DIR=\"$HOME/B\"\n", true, h + "/B/Tavrino"},
      {"relative value ignored", "XDG_VIDEOS_DIR=\"Videos2\"\n", true, h + "/Videos/Tavrino"},
      {"no entry", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", true, h + "/Videos/Tavrino"},
      {"no HOME", std::nullopt, false, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv local;
    fs::remove(tmp_.path() / "config" / "user-dirs.dirs");
    if (c.user_dirs) write_text_file(tmp_.path() / "config" / "user-dirs.dirs", *c.user_dirs);
    if (!c.home_set) local.unset("HOME");
    EXPECT_EQ(default_output_dir(), c.expected);
  }
  EXPECT_FALSE(fs::exists(home() / "Videos"));  // not created
}

// ---- Load ----

TEST_F(ConfigTest, MissingFileGivesDefaultsAndWritesNothing) {
  EXPECT_EQ(load_config(), AppConfig{});
  EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(ConfigTest, LoadKeepsGoodValuesAndRepairsTwo) {
  struct Case {
    const char* text;
    std::function<void(AppConfig&)> expect;
  };
  const Case cases[] = {
      {R"({"fps": 25})", [](AppConfig&) {}},
      {R"({"fps": 24})", [](AppConfig& c) { c.fps = 24; }},
      {R"({"output_dir": "   "})", [](AppConfig&) {}},
      {R"({"output_dir": " /x "})", [](AppConfig& c) { c.output_dir = " /x "; }},
      {R"({"countdown_seconds": 99, "teleprompter_speed": 1})",
       [](AppConfig& c) {
         c.countdown_seconds = 99;
         c.teleprompter_speed = 1;
       }},
      {R"({"unknown": [1, {"a": 2}], "theme": "dark"})", [](AppConfig& c) { c.theme = ThemeChoice::dark; }},
      {R"({"window_bounds": null})", [](AppConfig&) {}},
      {R"({"window_bounds": {"x": -1, "y": 2, "width": 300, "height": 400, "extra": true}})",
       [](AppConfig& c) { c.window_bounds = WindowBounds{-1, 2, 300, 400}; }},
      {R"({"screen_index": -2147483648, "region": {"x": 0, "y": -1, "width": 4294967295, "height": 0}})",
       [](AppConfig& c) {
         c.screen_index = -2147483648;
         c.region = {0, -1, 4294967295u, 0};
       }},
      {R"({"recent_files": ["/a", "/b"], "teleprompter_saved_scripts": [{"title": "t", "text": "x"}]})",
       [](AppConfig& c) {
         c.recent_files = {"/a", "/b"};
         c.teleprompter_saved_scripts = {{"t", "x"}};
       }},
      // A file from before a kind of source had a token still reads.
      {R"({"screencast_restore_tokens": {"window": "w"}})", [](AppConfig& c) { c.screencast_restore_tokens.window = "w"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text_file(file(), c.text);
    AppConfig expected;
    c.expect(expected);
    EXPECT_EQ(load_config(), expected);
    EXPECT_FALSE(fs::exists(backup()));
  }
}

// A settings file written by another program in Latin-1: one byte that is not UTF-8.
const std::string k_latin1_file = "{\"output_dir\": \"/home/ren\xe9/Videos\", \"fps\": 60}";

TEST_F(ConfigTest, DamagedFileIsBackedUpAndDefaultsUsed) {
  const std::string cases[] = {
      k_latin1_file,
      "{\"theme\": \"dark\xff\"}",
      R"({"fps": "30"})",
      R"({"fps": 30} x)",
      R"({"fps": 30}{})",
      R"({"fps": 30, "fps": 30})",
      R"({"region": {"x": 1, "x": 1, "y": 1, "width": 1, "height": 1}})",
      R"({"region": {"x": 1, "y": 1, "width": 1}})",
      R"({"region": {"x": 1, "y": 1, "width": -1, "height": 1}})",
      R"({"screen_index": 2147483648})",
      R"({"fps": 30.0})",
      R"({"draw_mouse": 1})",
      R"({"theme": null})",
      R"({"window_bounds": "none"})",
      R"({"window_bounds": {"x": 1, "y": 1, "width": 1, "height": 1.5}})",
      R"({"recent_files": ["/a", 1]})",
      R"({"teleprompter_saved_scripts": [{"title": "t"}]})",
      R"({"screencast_restore_tokens": {"monitor": 1}})",
      R"([{"fps": 30}])",
      R"({"fps": 30)",
      "",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    write_text_file(backup(), "older backup");
    write_text_file(file(), text);
    EXPECT_EQ(load_config(), AppConfig{});
    EXPECT_EQ(read_text_file(backup()), text);
    EXPECT_EQ(read_text_file(file()), text);  // left for the next save to replace
  }
}

TEST_F(ConfigTest, UnreadableFileGivesDefaultsWithoutBackup) {
  fs::create_directories(file());
  EXPECT_EQ(load_config(), AppConfig{});
  EXPECT_FALSE(fs::exists(backup()));
}

// ---- Save ----

TEST_F(ConfigTest, SaveWritesEveryKeyInOrderAndLoadsBack) {
  const AppConfig c = changed_config();
  ASSERT_TRUE(save_config(c).has_value());
  EXPECT_EQ(load_config(), c);
  EXPECT_FALSE(fs::exists(folder() / "config.tmp"));

  const auto text = read_text_file(file());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, serialize_config(c));
  EXPECT_TRUE(text->starts_with("{\n  \"output_dir\": \"/data/clips\",\n  \"capture_mode\""));
  EXPECT_NE(text->find("\n  \"region\": {\n    \"x\": -5,"), std::string::npos);
  const auto written = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, k_file_keys);

  // Absent bounds are written as null; a second save replaces the first.
  ASSERT_TRUE(save_config(AppConfig{}).has_value());
  EXPECT_EQ(json::parse(*read_text_file(file()))["window_bounds"], nullptr);
  EXPECT_EQ(load_config(), AppConfig{});
}

// The first change after a damaged load replaces config.json; what the user had stays in the backup.
TEST_F(ConfigTest, SaveReplacesADamagedFile) {
  for (const std::string& damaged : {std::string("{oops"), k_latin1_file}) {
    SCOPED_TRACE(damaged);
    write_text_file(file(), damaged);
    EXPECT_EQ(load_config(), AppConfig{});
    AppConfig c;
    c.fps = 24;
    ASSERT_TRUE(save_config(c).has_value());
    EXPECT_EQ(load_config(), c);
    EXPECT_EQ(read_text_file(backup()), damaged);
  }
}

TEST_F(ConfigTest, SaveErrorsNameTheFailingStep) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  const Case cases[] = {
      {"folder cannot be made",
       [&] {
         fs::remove_all(tmp_.path() / "config");
         write_text_file(tmp_.path() / "config", "a file where the folder should be");
       },
       "Create config dir failed: " + util::errno_text(ENOTDIR)},
      {"temporary file cannot be written", [&] { fs::create_directories(folder() / "config.tmp"); },
       "Write config failed: " + util::errno_text(EISDIR)},
      {"file cannot be replaced", [&] { write_text_file(file() / "keep", "x"); },
       "Commit config failed: " + util::errno_text(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_.path() / "config");
    c.arrange();
    auto result = save_config(AppConfig{});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
  }
}

// ---- Patch ----

TEST_F(ConfigTest, PatchAppliesEachFieldsRule) {
  AppConfig base;
  base.teleprompter_saved_scripts = {{"Keep", "me"}};

  struct Case {
    const char* patch;
    std::function<void(AppConfig&)> expect;  // applied to a copy of base
  };
  const Case cases[] = {
      {R"({"teleprompter_speed": 5})", [](AppConfig& c) { c.teleprompter_speed = 10; }},
      {R"({"teleprompter_speed": 500})", [](AppConfig& c) { c.teleprompter_speed = 220; }},
      {R"({"teleprompter_speed": -3})", [](AppConfig&) {}},
      {R"({"teleprompter_speed": 12.5})", [](AppConfig&) {}},
      {R"({"teleprompter_speed": 1e2})", [](AppConfig&) {}},
      {R"({"teleprompter_speed": "100"})", [](AppConfig&) {}},
      {R"({"teleprompter_opacity": 100})", [](AppConfig& c) { c.teleprompter_opacity = 95; }},
      {R"({"teleprompter_opacity": 0})", [](AppConfig& c) { c.teleprompter_opacity = 15; }},
      {R"({"teleprompter_font_size": 0})", [](AppConfig& c) { c.teleprompter_font_size = 14; }},
      {R"({"teleprompter_font_size": 39})", [](AppConfig& c) { c.teleprompter_font_size = 38; }},
      {R"({"auto_stop_minutes": 1000})", [](AppConfig& c) { c.auto_stop_minutes = 360; }},
      {R"({"auto_stop_minutes": 0})", [](AppConfig& c) { c.auto_stop_minutes = 0; }},
      {R"({"countdown_seconds": 99})", [](AppConfig& c) { c.countdown_seconds = 15; }},
      {R"({"fps": 25})", [](AppConfig&) {}},
      {R"({"fps": 60})", [](AppConfig& c) { c.fps = 60; }},
      {R"({"fps": 24})", [](AppConfig& c) { c.fps = 24; }},
      {R"({"screen_index": -1})", [](AppConfig& c) { c.screen_index = -1; }},
      {R"({"screen_index": 2.0})", [](AppConfig&) {}},
      // Integers are reduced to their low 32 bits before the clamp, also above INT64_MAX.
      {R"({"screen_index": 4294967295})", [](AppConfig& c) { c.screen_index = -1; }},
      {R"({"screen_index": 18446744073709551615})", [](AppConfig& c) { c.screen_index = -1; }},
      {R"({"screen_index": -4294967294})", [](AppConfig& c) { c.screen_index = 2; }},
      {R"({"countdown_seconds": 4294967298})", [](AppConfig& c) { c.countdown_seconds = 2; }},
      {R"({"auto_stop_minutes": 9223372036854775813})", [](AppConfig& c) { c.auto_stop_minutes = 5; }},
      {R"({"teleprompter_speed": 4294967346})", [](AppConfig& c) { c.teleprompter_speed = 50; }},
      {R"({"theme": 1, "language": "en"})", [](AppConfig& c) { c.language = LanguageChoice::en; }},
      // A choice is its exact name: " window " is no known mode, so the default one.
      {R"({"capture_mode": " window "})", [](AppConfig& c) { c.capture_mode = CaptureMode::fullscreen; }},
      {R"({"capture_mode": "window", "quality": "compact", "teleprompter_sync_mode": "speech_follow"})",
       [](AppConfig& c) {
         c.capture_mode = CaptureMode::window;
         c.quality = Quality::compact;
         c.teleprompter_sync_mode = SyncMode::speech_follow;
       }},
      {R"({"draw_mouse": 0, "show_keystroke_overlay": true})", [](AppConfig& c) { c.show_keystroke_overlay = true; }},
      {R"({"output_dir": "/elsewhere", "region": {"x": 1, "y": 2, "width": 3, "height": 4}})", [](AppConfig&) {}},
      {R"({"video_format": "mkv", "cached_country": "VN", "recent_files": ["/a"],
           "window_bounds": {"x": 1, "y": 2, "width": 300, "height": 300},
           "teleprompter_bounds": {"x": 1, "y": 2, "width": 3, "height": 4}})",
       [](AppConfig&) {}},
      {R"({"teleprompter_saved_scripts": [{"title": "A", "text": "a"}, {"title": "B"}]})", [](AppConfig&) {}},
      {R"({"teleprompter_saved_scripts": [{"title": "A", "text": 1}]})", [](AppConfig&) {}},
      {R"({"teleprompter_saved_scripts": {"title": "A", "text": "a"}})", [](AppConfig&) {}},
      {R"({"teleprompter_saved_scripts": [{"title": "A", "text": "a", "x": 1}, {"title": "", "text": ""}]})",
       [](AppConfig& c) { c.teleprompter_saved_scripts = {{"A", "a"}, {"", ""}}; }},
      {R"({"teleprompter_saved_scripts": []})", [](AppConfig& c) { c.teleprompter_saved_scripts.clear(); }},
      // The portal's restore tokens are the host's own: no page sets them.
      {R"({"screencast_restore_tokens": {"window": "w"}})", [](AppConfig&) {}},
      {R"([{"fps": 60}])", [](AppConfig&) {}},
      {R"("fps")", [](AppConfig&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    AppConfig actual = base;
    apply_config_patch(actual, json::parse(c.patch));
    AppConfig expected = base;
    c.expect(expected);
    EXPECT_EQ(actual, expected);
  }
}

TEST_F(ConfigTest, PatchReachesEveryPatchableField) {
  // Every patchable key at once (catches a misspelt key); the result is the changed record
  // except for the fields that are not patchable.
  const AppConfig target = changed_config();
  json patch = json::parse(serialize_config(target));
  patch["countdown_seconds"] = 15;
  AppConfig actual;
  apply_config_patch(actual, patch);

  AppConfig expected = target;
  expected.countdown_seconds = 15;
  const AppConfig defaults;
  expected.output_dir = defaults.output_dir;
  expected.region = defaults.region;
  expected.video_format = defaults.video_format;
  expected.cached_country = defaults.cached_country;
  expected.recent_files = defaults.recent_files;
  expected.window_bounds = defaults.window_bounds;
  expected.teleprompter_bounds = defaults.teleprompter_bounds;
  expected.screencast_restore_tokens = defaults.screencast_restore_tokens;
  EXPECT_EQ(actual, expected);
}

// ---- Recent files ----

TEST_F(ConfigTest, RecentFilesKeepEightMostRecentFirst) {
  AppConfig c;
  for (int i = 1; i <= 9; ++i) add_recent_file(c, "/v" + std::to_string(i) + ".mp4");
  EXPECT_EQ(c.recent_files, (std::vector<std::string>{"/v9.mp4", "/v8.mp4", "/v7.mp4", "/v6.mp4", "/v5.mp4",
                                                       "/v4.mp4", "/v3.mp4", "/v2.mp4"}));

  add_recent_file(c, "/v5.mp4");
  EXPECT_EQ(c.recent_files, (std::vector<std::string>{"/v5.mp4", "/v9.mp4", "/v8.mp4", "/v7.mp4", "/v6.mp4",
                                                       "/v4.mp4", "/v3.mp4", "/v2.mp4"}));

  c.recent_files = {"/a", "/b", "/a"};
  add_recent_file(c, "/A");  // exact comparison: a different path
  EXPECT_EQ(c.recent_files, (std::vector<std::string>{"/A", "/a", "/b", "/a"}));
  add_recent_file(c, "/a");  // every equal entry goes
  EXPECT_EQ(c.recent_files, (std::vector<std::string>{"/a", "/A", "/b"}));
}

// ---- Derived values ----

TEST_F(ConfigTest, EffectiveLanguage) {
  struct Case {
    const char* language;
    const char* country;
    const char* locale;
    const char* expected;
  };
  const Case cases[] = {
      {" VI ", "", "en_US.UTF-8", "vi"},  {"en", "VN", "vi_VN.UTF-8", "en"}, {"auto", " vn", "en_US", "vi"},
      {"auto", "us", "vi_VN", "en"},      {"auto", "VNM", "vi_VN.UTF-8", "vi"}, {"auto", "VNM", "C.UTF-8", "en"},
      {"fr", "", "vi", "vi"},             {"auto", "", "", "en"},             {"auto", "", "en_VI", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + "|" + c.country + "|" + c.locale);
    AppConfig cfg;
    cfg.language = choice_from<LanguageChoice>(c.language);
    cfg.cached_country = c.country;
    EXPECT_EQ(effective_language(cfg, c.locale), c.expected);
  }
}

TEST_F(ConfigTest, EffectiveLanguageReadsTheLocaleEnvironment) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, "vi_VN.UTF-8", "vi"},
      {"", "vi_VN", "en_US", "vi"},  // empty values are skipped
      {"en_GB", "vi_VN", "vi_VN", "en"},
      {nullptr, nullptr, nullptr, "en"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv local;
    const std::pair<const char*, const char*> vars[] = {
        {"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
    for (const auto& [name, value] : vars) value ? local.set(name, value) : local.unset(name);
    EXPECT_EQ(effective_language(AppConfig{}), c.expected);
  }
}

TEST_F(ConfigTest, EffectiveTheme) {
  struct Case {
    const char* theme;
    bool system_dark;
    const char* expected;
  };
  const Case cases[] = {
      {" DARK ", false, "dark"}, {"light", true, "light"}, {"auto", true, "dark"},
      {"auto", false, "light"},  {"sepia", true, "dark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme);
    AppConfig cfg;
    cfg.theme = choice_from<ThemeChoice>(c.theme);
    EXPECT_EQ(effective_theme(cfg, c.system_dark), c.expected);
  }
}

TEST_F(ConfigTest, SystemThemeFallsBackToGtkSettingsWithoutSessionBus) {
  struct Case {
    std::optional<std::string> settings_ini;
    bool dark;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"[Settings]\ngtk-application-prefer-dark-theme=1\n", true},
      {"[Settings]\ngtk-application-prefer-dark-theme = true\n", true},
      {"[Settings]\ngtk-application-prefer-dark-theme=0\ngtk-theme-name=Adwaita\n", false},
      {"[Settings]\ngtk-theme-name=Arc-Dark\n", true},
      {"[Settings]\ngtk-theme-name=Darkness\n", false},
      {"[Other]\ngtk-application-prefer-dark-theme=1\n", false},
  };
  const fs::path ini = tmp_.path() / "config" / "gtk-3.0" / "settings.ini";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings_ini.value_or("(none)"));
    fs::remove(ini);
    if (c.settings_ini) write_text_file(ini, *c.settings_ini);
    refresh_system_theme();
    EXPECT_EQ(system_prefers_dark(), c.dark);
    EXPECT_EQ(effective_theme(AppConfig{}), c.dark ? "dark" : "light");
  }
}

TEST_F(ConfigTest, SystemThemeIsCachedAndSurvivesABrokenBus) {
  const fs::path ini = tmp_.path() / "config" / "gtk-3.0" / "settings.ini";
  write_text_file(ini, "[Settings]\ngtk-application-prefer-dark-theme=1\n");
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp_.path() / "no-bus").string());
  refresh_system_theme();
  EXPECT_TRUE(system_prefers_dark());

  fs::remove(ini);
  EXPECT_TRUE(system_prefers_dark());  // the first answer holds until refreshed
  refresh_system_theme();
  EXPECT_FALSE(system_prefers_dark());
}

// ---- Endpoints ----

TEST_F(ConfigTest, EndpointsUseTheBuildSettings) {
  EXPECT_EQ(maker_base_url(), TAVRINO_BUILD_MAKER_BASE_URL);
  EXPECT_EQ(country_endpoint().url, TAVRINO_BUILD_COUNTRY_URL);
  EXPECT_EQ(country_endpoint().ca_file, "");
  EXPECT_EQ(default_addon_manifest_url(), std::string(TAVRINO_BUILD_MAKER_BASE_URL) + "/downloads/tavrino-speech-addon.json");
  EXPECT_EQ(AppConfig{}.teleprompter_addon_manifest_url, default_addon_manifest_url());
  EXPECT_EQ(update_allowed_hosts().size(), 4u);
}

TEST_F(ConfigTest, TestBuildsRedirectEndpointsFromTheEnvironment) {
#ifndef TAVRINO_TEST_BUILD
  GTEST_SKIP() << "release build: endpoints are fixed";
#else
  env_.set("TAVRINO_TEST_MAKER_BASE_URL", "https://Maker.Test:8443/");
  env_.set("TAVRINO_TEST_COUNTRY_URL", "https://127.0.0.1:9/");
  env_.set("TAVRINO_TEST_CA_FILE", "/tmp/ca.pem");
  EXPECT_EQ(maker_base_url(), "https://Maker.Test:8443");
  EXPECT_EQ(default_addon_manifest_url(), "https://Maker.Test:8443/downloads/tavrino-speech-addon.json");
  EXPECT_EQ(country_endpoint().url, "https://127.0.0.1:9/");
  EXPECT_EQ(country_endpoint().ca_file, "/tmp/ca.pem");
  EXPECT_EQ(test_ca_file(), "/tmp/ca.pem");
  EXPECT_EQ(update_allowed_hosts(), (std::vector<std::string>{"maker.test", "github.com", "objects.githubusercontent.com",
                                                              "release-assets.githubusercontent.com"}));
#endif
}

}  // namespace
}  // namespace tavrino::config
