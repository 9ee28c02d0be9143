// The main page's state: the recording library on real files, the snapshot's keys and types, the
// device name rule and the call texts, with the desktop replaced at its boundary (Shell).
#include "main/snapshot.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "config/endpoints.hpp"
#include "main/app.hpp"
#include "main/device_watcher.hpp"
#include "main/recording.hpp"
#include "support/fake_shell.hpp"
#include "main/routes.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Checks what the main page is sent, from the files on disk up to the script text. The first tests
// call the scan, the name rules and build_snapshot directly with chosen inputs. PushTest then runs
// an App against PageShell, whose scripts list keeps the calls meant for the page, and
// sent_snapshot cuts the JSON back out of a hydrate call. Files get fixed modification times
// through make_file, because the library is ordered by time before name. PushTest points HOME and
// the config folder into a temporary folder before a test creates its App.
constexpr std::int64_t kBase = 1'700'000'000;  // seconds

// A recording with a chosen modification time (seconds, nanoseconds).
void make_file(const fs::path& p, std::int64_t sec, long nsec = 0, std::string_view content = "x") {
  // The content goes in first, since writing afterwards would set the modification time back to
  // now.
  test::write_text_file(p, content);
  const timespec times[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  // ASSERT leaves only this function, not the test that called it: the failure is recorded and the
  // caller carries on.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

std::vector<std::string> names_of(const std::vector<LibraryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

struct LibraryCase {
  const char* what;
  // Fills the output folder `out` and the folder `elsewhere`; returns recent_files.
  std::function<std::vector<std::string>(const fs::path& out, const fs::path& elsewhere)> setup;
  std::vector<std::string> expected;  // names in sending order
};

// GoogleTest finds this by argument lookup and prints the case by its label; without it the struct
// would be shown as raw bytes.
void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.what; }

class LibraryScanTest : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(LibraryScanTest, ListsTheRightFilesInOrder) {
  test::TempDir dir;
  const fs::path out = dir.path() / "Videos";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(out);
  fs::create_directories(elsewhere);
  // The setup has to run before the scan, as it creates the files and also decides which recent
  // paths are handed over.
  const auto recent = GetParam().setup(out, elsewhere);
  EXPECT_EQ(names_of(scan_library(out.string(), recent)), GetParam().expected) << GetParam().what;
}

// Counts down from 249 to 50, so rec1249.mp4 comes first and rec1050.mp4 last. The 50 oldest,
// rec1000.mp4 to rec1049.mp4, are the ones the limit of 200 cuts off.
std::vector<std::string> newest_200() {
  std::vector<std::string> names;
  for (int i = 249; i >= 50; --i) names.push_back("rec" + std::to_string(1000 + i) + ".mp4");
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryScanTest,
    ::testing::Values(
        LibraryCase{"250 recordings: the 200 newest",
                    [](const fs::path& out, const fs::path&) {
                      // Names run against the times, so the order cannot come from the names.
                      for (int i = 0; i < 250; ++i)
                        make_file(out / ("rec" + std::to_string(1000 + i) + ".mp4"), kBase + i);
                      return std::vector<std::string>{};
                    },
                    newest_200()},
        LibraryCase{"extensions in any case; mov, no extension and a folder named x.mp4 left out",
                    [](const fs::path& out, const fs::path&) {
                      // The four accepted files have falling times, so their order is fixed; the
                      // refused ones share a time, which does not matter as they never reach the
                      // list.
                      make_file(out / "a.MKV", kBase + 6);
                      make_file(out / "b.Gif", kBase + 5);
                      make_file(out / "c.webm", kBase + 4);
                      make_file(out / "d.mp4", kBase + 3);
                      make_file(out / "e.mov", kBase + 2);
                      make_file(out / "mp4", kBase + 2);
                      // To std::filesystem a name whose only dot is the leading one has no
                      // extension, so this counts as a bare name just like "mp4" above.
                      make_file(out / ".mp4", kBase + 2);
                      make_file(out / "f.mp4.txt", kBase + 2);
                      fs::create_directories(out / "x.mp4");
                      // The folder is also handed in as a recent file, so it has to be refused on
                      // that way in as well as in the folder scan.
                      return std::vector<std::string>{(out / "x.mp4").string()};
                    },
                    {"a.MKV", "b.Gif", "c.webm", "d.mp4"}},
        LibraryCase{"equal times: by name, descending bytes",
                    [](const fs::path& out, const fs::path&) {
                      // With equal times the first bytes decide, highest first: 0xC3 for é, then b
                      // (0x62), a (0x61) and B (0x42). old.mp4 would lead by name, but it is one
                      // second older and so comes last, which shows that time is compared before
                      // the name.
                      make_file(out / "a.mp4", kBase);
                      make_file(out / "b.mp4", kBase);
                      make_file(out / "B.mp4", kBase);
                      make_file(out / "\xC3\xA9.mp4", kBase);  // é: above every ASCII byte
                      make_file(out / "old.mp4", kBase - 1);
                      return std::vector<std::string>{};
                    },
                    {"\xC3\xA9.mp4", "b.mp4", "a.mp4", "B.mp4", "old.mp4"}},
        LibraryCase{"recent files: one outside the folder listed, a deleted one and a duplicate not",
                    [](const fs::path& out, const fs::path& elsewhere) {
                      make_file(out / "in.mp4", kBase + 1);
                      make_file(elsewhere / "outside.mp4", kBase + 2);
                      // outside.mp4 is given twice and in.mp4 is found both by the folder scan and
                      // here, yet each is listed once. deleted.mp4 was never created, so a recent
                      // path with no file behind it is dropped.
                      return std::vector<std::string>{(elsewhere / "outside.mp4").string(),
                                                      (elsewhere / "deleted.mp4").string(),
                                                      (out / "in.mp4").string(), (elsewhere / "outside.mp4").string()};
                    },
                    {"outside.mp4", "in.mp4"}},
        LibraryCase{"one file by a hard link and by a symbolic link: once, under the folder's path",
                    [](const fs::path& out, const fs::path& elsewhere) {
                      make_file(out / "take.mp4", kBase);
                      // A hard link is a real path of its own, so resolving symbolic links alone
                      // would not show that it is the same file. Both links sit outside the
                      // folder, and the entry found in the folder is the one that stays.
                      fs::create_hard_link(out / "take.mp4", elsewhere / "hard.mp4");
                      fs::create_symlink(out / "take.mp4", elsewhere / "soft.mp4");
                      return std::vector<std::string>{(elsewhere / "hard.mp4").string(),
                                                      (elsewhere / "soft.mp4").string()};
                    },
                    {"take.mp4"}},
        LibraryCase{"paths differing in letter case are two files here",
                    [](const fs::path& out, const fs::path&) {
                      make_file(out / "Take.mp4", kBase);
                      make_file(out / "take.mp4", kBase);
                      // If paths were compared without regard to case, this would match a listed
                      // file. Both files share one time, so t (0x74) comes before T (0x54).
                      return std::vector<std::string>{(out / "TAKE.mp4").string()};  // does not exist
                    },
                    {"take.mp4", "Take.mp4"}},
        LibraryCase{"a symbolic link in the folder to a recording elsewhere is listed; a dangling one not",
                    [](const fs::path& out, const fs::path& elsewhere) {
                      make_file(elsewhere / "real.mp4", kBase);
                      fs::create_symlink(elsewhere / "real.mp4", out / "link.mp4");
                      fs::create_symlink(elsewhere / "gone.mp4", out / "dangling.mp4");
                      // The target is also a recent file, so the same recording is reached twice.
                      // It is listed once, under the name of the link in the output folder, as the
                      // folder's entry wins over the recent one.
                      return std::vector<std::string>{(elsewhere / "real.mp4").string()};
                    },
                    {"link.mp4"}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(LibraryScan, MissingOutputFolderStillListsRecentFiles) {
  test::TempDir dir;
  make_file(dir.path() / "kept.mp4", kBase);
  // A folder that cannot be read counts as empty and does not end the scan, so the recent files
  // are still looked at.
  auto entries = scan_library((dir.path() / "no such folder").string(), {(dir.path() / "kept.mp4").string()});
  EXPECT_EQ(names_of(entries), (std::vector<std::string>{"kept.mp4"}));
}

TEST(LibraryScan, EntryCarriesPathTimeSizeAndSidecar) {
  test::TempDir dir;
  const fs::path a = dir.path() / "a.mp4";
  // The nanoseconds lie just under 124 ms to show that the time is cut to whole milliseconds, not
  // rounded: 123'999'999 ns gives 123, and the entry's time becomes 1700000000123.
  make_file(a, kBase, 123'999'999, "12345");
  test::write_text_file(dir.path() / "a.mp4.events.json", "{}");
  make_file(dir.path() / "b.mp4", kBase - 10);
  fs::create_directories(dir.path() / "b.mp4.events.json");  // a folder is no sidecar
  make_file(dir.path() / "c.mp4", kBase - 20);
  test::write_text_file(dir.path() / "c.events.json", "{}");  // named after the stem: not ours

  // The files are 10 and 20 seconds apart, so entries 0, 1 and 2 are a, b and c. Only a.mp4 has a
  // regular file named after its full name plus .events.json.
  auto entries = scan_library(dir.path().string(), {});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, a.string());
  EXPECT_EQ(entries[0].name, "a.mp4");
  EXPECT_EQ(entries[0].modified_ms, kBase * 1000 + 123);
  EXPECT_EQ(entries[0].size_bytes, 5u);
  EXPECT_TRUE(entries[0].has_events);
  EXPECT_FALSE(entries[1].has_events);
  EXPECT_FALSE(entries[2].has_events);
}

// The file the recording writes, whichever path reaches it, is marked; nothing else is.
TEST(LibraryScan, MarksTheFileBeingRecordedByWhateverPathReachesIt) {
  test::TempDir dir;
  const fs::path rec = dir.path() / "rec.mp4";
  make_file(rec, kBase);
  make_file(dir.path() / "other.mp4", kBase - 10);
  fs::create_directories(dir.path() / "sub");
  fs::create_symlink(rec, dir.path() / "sub" / "link.mp4");
  // The path goes through sub and back out, so it differs as text from rec.string() but leads to
  // the same file. The system can only follow it because sub exists.
  const std::string spelled = (dir.path() / "sub" / ".." / "rec.mp4").string();

  // The scan lists the file as rec.mp4 each time, while the recording is named by its plain path,
  // by the detour or by the link. A comparison of the texts would miss the last two.
  for (const std::string& recording : {rec.string(), spelled, (dir.path() / "sub" / "link.mp4").string()}) {
    auto entries = scan_library(dir.path().string(), {}, recording);
    ASSERT_EQ(entries.size(), 2u) << recording;
    EXPECT_TRUE(entries[0].being_recorded) << recording;
    EXPECT_FALSE(entries[1].being_recorded) << recording;
  }
  for (const auto& e : scan_library(dir.path().string(), {})) EXPECT_FALSE(e.being_recorded) << e.path;

  struct Case {
    std::string path, recording;
    bool same;
  };
  // The cases cover both ways of matching. Paths that exist are the same when they reach one file;
  // for a file that is not there, equal paths must be enough. An empty path on either side matches
  // nothing.
  const std::vector<Case> cases{
      {rec.string(), rec.string(), true},
      {spelled, rec.string(), true},
      {(dir.path() / "sub" / "link.mp4").string(), rec.string(), true},
      {(dir.path() / "gone.mp4").string(), (dir.path() / "gone.mp4").string(), true},  // not on disk yet
      {(dir.path() / "other.mp4").string(), rec.string(), false},
      {(dir.path() / "gone.mp4").string(), (dir.path() / "gone2.mp4").string(), false},
      {rec.string(), "", false},  // nothing records
      {"", rec.string(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_recording_file(c.path, c.recording), c.same) << c.path << " / " << c.recording;
}

TEST(LibraryScan, NameThatIsNotTextBecomesTheDefault) {
  test::TempDir dir;
  // The byte 0xFF cannot occur in UTF-8, so this file name cannot be shown as text. Only the shown
  // name is replaced; the path keeps its exact bytes, without which the file could not be opened
  // again.
  make_file(dir.path() / "bad\xFF.mp4", kBase);
  auto entries = scan_library(dir.path().string(), {});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Tavrino.mp4");
  EXPECT_EQ(entries[0].path, (dir.path() / "bad\xFF.mp4").string());
}

TEST(DeviceNames, InputsOnlyByDescriptionInOrderEachOnce) {
  // The last field marks a monitor, which carries what the speakers play and is no microphone.
  // Duplicates are judged by the shown name, not by the source's own name: mic2 is dropped because
  // TestMic is already listed, although its source name is new.
  const std::vector<SourceRecord> sources{
      {"speakers.monitor", "Monitor of Speakers", true},
      {"mic", "TestMic", false},
      {"usbmic", "USB Headset Mic", false},
      {"raw_input", "", false},       // no description: its name
      {"mic2", "TestMic", false},     // a later exact duplicate
      {"mic3", "testmic", false},     // differs in case: kept
      {"", "", false},                // nothing to show
  };
  EXPECT_EQ(input_device_names(sources),
            (std::vector<std::string>{"TestMic", "USB Headset Mic", "raw_input", "testmic"}));
  EXPECT_TRUE(input_device_names({}).empty());
}

TEST(UrlHost, HostAsShown) {
  // The cases show what is taken off: the scheme, a user name, the port, the path with its query
  // and fragment, and the brackets around an IPv6 address. Capital letters become small ones.
  const std::pair<const char*, const char*> cases[] = {
      {"https://www.marlowbrick.com/bonus/tavrino", "www.marlowbrick.com"},
      {"https://Maker.Test:8443/bonus/tavrino", "maker.test"},
      {"https://user@host.example/x?y#z", "host.example"},
      {"https://[::1]:8443/bonus/tavrino", "::1"},
  };
  for (auto [url, host] : cases) EXPECT_EQ(config::url_host(url), host) << url;
}

SnapshotInputs sample_inputs() {
  SnapshotInputs in;
  in.lang = "vi";
  in.theme = "dark";
  in.monitors = {{0, "DP-1", -1920, -200, 1920, 1080, false}, {1, "HDMI-1", 0, 0, 2560, 1440, true}};
  // Handles are unsigned here but go out as signed 64-bit numbers: 0x1e00007 arrives as 31457287,
  // and the value with all bits set arrives as -1.
  in.windows = {{0x1e00007, "Notes", 800, 600}, {0xFFFFFFFFFFFFFFFFull, "odd", 1, 1}};
  // The repeated name is deliberate: build_snapshot itself must reduce the list to two names, even
  // when its caller has not.
  in.mics = {"TestMic", "USB Headset Mic", "TestMic"};
  in.status_msg = "Saved: a.mp4";
  in.library = {{"/v/a.mp4", "a.mp4", 1'700'000'000'123, 42, true}};
  in.maker_base_url = "https://www.marlowbrick.com";
  return in;
}

TEST(Snapshot, KeysAndTypes) {
  config::AppConfig cfg;
  SnapshotInputs in = sample_inputs();
  // Without a status the key would not have to be an object, so one is set for the type check
  // below.
  in.addon_status = speech::AddonStatus{"en", false, false, false, "", "", 0};
  const Json s = build_snapshot(cfg, in);

  // The exact number kind is part of the check, as the JSON library tells signed from unsigned
  // integers. A new key of the snapshot has to be added here too, or the size check below fails.
  const std::pair<const char*, Json::value_t> keys[] = {
      {"config", Json::value_t::object},         {"lang", Json::value_t::string},
      {"theme", Json::value_t::string},          {"monitors", Json::value_t::array},
      {"windows", Json::value_t::array},         {"mics", Json::value_t::array},
      {"recording", Json::value_t::boolean},     {"paused", Json::value_t::boolean},
      {"elapsed_sec", Json::value_t::number_integer}, {"countdown", Json::value_t::number_unsigned},
      {"status_msg", Json::value_t::string},     {"settings_error", Json::value_t::string},
      {"status_serial", Json::value_t::number_unsigned}, {"status_error", Json::value_t::boolean},
      {"config_updates", Json::value_t::number_unsigned},
      {"schedule", Json::value_t::null},
      {"update_version", Json::value_t::null},
      {"update_busy", Json::value_t::boolean},
      {"library", Json::value_t::array},         {"app_version", Json::value_t::string},
      {"website_url", Json::value_t::string},    {"website_display", Json::value_t::string},
      {"addon_status", Json::value_t::object},   {"addon_busy", Json::value_t::boolean},
      {"desktop", Json::value_t::object},
  };
  // Together with the loop below this proves that the snapshot has exactly the keys of the table:
  // the loop finds a missing key, the count finds an extra one.
  EXPECT_EQ(s.size(), std::size(keys));
  // A pending scheduled start goes out as set, so the page's button follows it once it fires.
  SnapshotInputs armed = in;
  armed.schedule = "09:05";
  EXPECT_EQ(build_snapshot(cfg, armed)["schedule"], "09:05");
  // An X11 desktop by default: overlays shown, nothing of the Wayland limits.
  EXPECT_EQ(s["desktop"], Json::parse(R"({"wayland":false,"overlays":true,"tp_in_recording":false,"free_monitor":-1})"));
  for (auto [key, type] : keys) {
    ASSERT_TRUE(s.contains(key)) << key;
    EXPECT_EQ(s[key].type(), type) << key;
  }
  // The settings exactly as the file holds them, window_bounds null when absent, but for the
  // portal's restore tokens, which never leave the host.
  cfg.screencast_restore_tokens.monitor = "secret-token";
  const Json with_token = build_snapshot(cfg, in);
  // The expected value is taken from the text the settings file would get, so a new setting is
  // covered without a change here. The assertion before the erase makes sure that the tokens
  // really are in that text; otherwise the check for their absence would prove nothing.
  Json file = Json::parse(config::serialize_config(cfg));
  ASSERT_TRUE(file.contains("screencast_restore_tokens"));
  file.erase("screencast_restore_tokens");
  EXPECT_EQ(with_token["config"], file);
  // Searches the whole snapshot, so a token that leaked under some other key would be found as
  // well.
  EXPECT_EQ(with_token.dump().find("secret-token"), std::string::npos);
  EXPECT_TRUE(s["config"]["window_bounds"].is_null());
  EXPECT_EQ(s["monitors"][0],
            Json::parse(R"({"index":0,"name":"DP-1","x":-1920,"y":-200,"width":1920,"height":1080,"is_primary":false})"));
  EXPECT_EQ(s["windows"][0], Json::parse(R"({"hwnd":31457287,"title":"Notes","width":800,"height":600})"));
  EXPECT_EQ(s["windows"][1]["hwnd"], -1);  // a signed 64-bit handle
  EXPECT_EQ(s["mics"], Json::parse(R"(["TestMic","USB Headset Mic"])"));
  EXPECT_EQ(s["library"][0], Json::parse(
                                 R"({"path":"/v/a.mp4","name":"a.mp4","modified_ms":1700000000123,"size_bytes":42,"has_events":true,"being_recorded":false})"));
  EXPECT_EQ(s["app_version"], "3.1.0");
  EXPECT_EQ(s["website_url"], "https://www.marlowbrick.com/bonus/tavrino");
  EXPECT_EQ(s["website_display"], "www.marlowbrick.com");
  EXPECT_EQ(s["addon_status"], Json::parse(R"({"lang":"en","engine_ready":false,"model_ready":false,"ready":false,
                                              "engine_version":"","model_version":"","size_mb":0})"));
  // The comparison above cannot see the number kind: the parsed 0 is unsigned, and the library
  // treats equal integers of both kinds as equal.
  EXPECT_EQ(s["addon_status"]["size_mb"].type(), Json::value_t::number_integer);
}

TEST(Snapshot, SessionFieldsAndUpdate) {
  struct Case {
    bool recording, paused;
    std::int64_t elapsed;
    std::optional<std::string> update;
    bool want_paused;
    std::int64_t want_elapsed;
  };
  // The first row gives a paused flag and 12 seconds without a recording, and both must be cleared
  // on the way out. The last row has an update version that is present but empty, which is not the
  // same as none.
  const Case cases[] = {
      {false, true, 12, std::nullopt, false, 0},  // no session: never paused, no time
      {true, true, 12, "3.2.0", true, 12},
      {true, false, 7, "", false, 7},
  };
  for (const auto& c : cases) {
    SnapshotInputs in = sample_inputs();
    in.recording = c.recording;
    in.paused = c.paused;
    in.elapsed_sec = c.elapsed;
    in.update_version = c.update;
    in.countdown = 2;
    const Json s = build_snapshot(config::AppConfig{}, in);
    EXPECT_EQ(s["recording"], c.recording);
    EXPECT_EQ(s["paused"], c.want_paused);
    EXPECT_EQ(s["elapsed_sec"], c.want_elapsed);
    EXPECT_EQ(s["countdown"], 2);
    // Tests whether a version is present, not whether it has text: the empty one must arrive as an
    // empty string, and only the absent one as null.
    if (c.update) EXPECT_EQ(s["update_version"], *c.update);
    else EXPECT_TRUE(s["update_version"].is_null());
  }
}

TEST(PageCalls, TickText) {
  // Time goes out as plain seconds, so 125 stays 125 and a full day does not wrap to 0. The check
  // in front of the call makes it do nothing while the page has not yet set up window.__tavrino.
  const std::tuple<std::int64_t, bool, std::uint32_t, const char*> cases[] = {
      {0, false, 3, "window.__tavrino && window.__tavrino.tick(0, false, 3);"},
      {125, true, 0, "window.__tavrino && window.__tavrino.tick(125, true, 0);"},
      {86400, false, 0, "window.__tavrino && window.__tavrino.tick(86400, false, 0);"},
  };
  for (auto [elapsed, paused, countdown, text] : cases) EXPECT_EQ(tick_call(elapsed, paused, countdown), text);
}

TEST(PageCalls, HydrateWrapsCompactJsonAndSurvivesPathsThatAreNotText) {
  SnapshotInputs in = sample_inputs();
  // By default the JSON library throws when it writes text that is not valid UTF-8, so one such
  // file name could stop the whole state from being sent. The bad byte must instead become U+FFFD,
  // the bytes EF BF BD, as checked at the end.
  in.library = {{"/v/bad\xFF.mp4", "Tavrino.mp4", 0, 0, false}};
  const std::string call = hydrate_call(build_snapshot(config::AppConfig{}, in));
  const std::string prefix = "window.__tavrino && window.__tavrino.hydrate(";
  ASSERT_TRUE(call.starts_with(prefix));
  ASSERT_TRUE(call.ends_with(");"));
  // Takes off the prefix and the two closing characters, the bracket and the semicolon, which
  // leaves only the JSON argument.
  const std::string body = call.substr(prefix.size(), call.size() - prefix.size() - 2);
  EXPECT_EQ(body.find('\n'), std::string::npos);
  const Json back = Json::parse(body);
  EXPECT_EQ(back["library"][0]["path"], "/v/bad\xEF\xBF\xBD.mp4");
}

// The desktop boundary: records what the page would get.
struct PageShell : test::FakeShell {
  PageShell() {
    rect = Rect{0, 0, 520, 705};
    // The duplicate lets the tests see that a pushed state lists each microphone once.
    mics = {"TestMic", "TestMic", "USB Headset Mic"};
  }
  std::vector<capture::WindowInfo> windows() override { return {{0x400001, "Editor", 640, 480}}; }
};

class PushTest : public ::testing::Test {
 protected:
  PushTest() {
    env.set("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
    env.set("HOME", dir.path().string());
    // The capital letters, the port and the closing slash are chosen on purpose: the website
    // address must keep the first two and join its path with a single slash, while the shown host
    // is only maker.test.
    env.set("TAVRINO_TEST_MAKER_BASE_URL", "https://Maker.Test:8443/");
  }
  // Works only for an index that holds a hydrate call, as it cuts by that call's prefix length
  // without checking it. A missing script makes at() throw, so the test fails there and does not
  // read past the end.
  Json sent_snapshot(std::size_t i) {
    const std::string& call = shell.scripts.at(i);
    const std::string prefix = "window.__tavrino && window.__tavrino.hydrate(";
    return Json::parse(call.substr(prefix.size(), call.size() - prefix.size() - 2));
  }
  // Members are destroyed in reverse order, so the folder goes last, after the shell and the
  // environment that points into it. An App created in a test body is gone before any of them.
  test::TempDir dir;
  test::ScopedEnv env;
  PageShell shell;
};

TEST_F(PushTest, NothingIsSentWithoutAWebview) {
  shell.webview = false;
  App app(config::AppConfig{}, shell);
  routes::push_state(app);
  routes::push_tick(app);
  EXPECT_TRUE(shell.scripts.empty());
  // Without a page even the request for fresh microphones is skipped, so the push ends before it
  // does any work for the snapshot.
  EXPECT_EQ(shell.mic_refreshes, 0);
}

TEST_F(PushTest, StateCarriesTheDesktopTheLibraryAndAsksForFreshMicrophones) {
  config::AppConfig cfg;
  cfg.output_dir = (dir.path() / "Videos").string();
  make_file(dir.path() / "Videos" / "a.mp4", kBase);
  App app(cfg, shell);
  app.state().status_msg = "hello";
  AvailableUpdate update;
  update.version = "3.2.0";
  app.state().available_update = update;
  routes::push_state(app);
  ASSERT_EQ(shell.scripts.size(), 1u);
  // The push sends the microphones known at that moment and asks once for a new list; it does not
  // wait for the answer.
  EXPECT_EQ(shell.mic_refreshes, 1);
  const Json s = sent_snapshot(0);
  EXPECT_EQ(s["mics"], Json::parse(R"(["TestMic","USB Headset Mic"])"));
  EXPECT_EQ(s["windows"][0]["title"], "Editor");
  EXPECT_EQ(s["monitors"][0]["width"], 1920);
  EXPECT_EQ(s["library"][0]["name"], "a.mp4");
  EXPECT_EQ(s["status_msg"], "hello");
  EXPECT_EQ(s["update_version"], "3.2.0");
  EXPECT_EQ(s["website_url"], "https://Maker.Test:8443/bonus/tavrino");
  EXPECT_EQ(s["website_display"], "maker.test");
  EXPECT_EQ(s["recording"], false);
}

TEST_F(PushTest, CountdownWithoutSessionTicksThreeTwoOne) {
  config::AppConfig cfg;
  cfg.countdown_seconds = 3;
  Hooks hooks = default_hooks();
  // The hooks are replaced so that nothing is recorded or drawn. With push_state empty too, the
  // scripts hold nothing but ticks and can be compared as a whole.
  hooks.start_recording = [](App&) {};
  hooks.show_countdown_hud = [](App&, std::uint32_t, int, int) {};
  hooks.push_state = [](App&) {};
  App app(cfg, shell, std::move(hooks));
  // The first tick, with 3 left, comes from begin_recording itself; the timer calls then send 2
  // and 1, and the third one reaches zero.
  app.begin_recording(std::nullopt);
  app.on_countdown_timer();
  app.on_countdown_timer();
  app.on_countdown_timer();  // starts the recording: no tick
  EXPECT_EQ(shell.scripts, (std::vector<std::string>{"window.__tavrino && window.__tavrino.tick(0, false, 3);",
                                                     "window.__tavrino && window.__tavrino.tick(0, false, 2);",
                                                     "window.__tavrino && window.__tavrino.tick(0, false, 1);"}));
}

TEST_F(PushTest, ATickThatChangesNothingIsNotSent) {
  App app(config::AppConfig{}, shell);
  auto session = std::make_shared<RecordingSession>();
  // The extra half second is leeway: the time that passes before the pause on the next line would
  // have to reach 500 ms to turn 65 whole seconds into 66.
  session->start = std::chrono::steady_clock::now() - std::chrono::milliseconds(65'500);
  session->pause_clock->set_paused(true);  // the clock stands still at 65 s
  app.state().session = session;
  app.state().paused = true;
  // Only the first of these four equal ticks is sent.
  for (int i = 0; i < 4; ++i) routes::push_tick(app);
  app.state().countdown_remaining = 2;  // a change is sent at once
  routes::push_tick(app);
  routes::push_tick(app);
  // The state resets the page's clock: the same tick after it is sent again.
  routes::push_state(app);
  routes::push_tick(app);
  // The four are the tick with 0, the tick with 2, the hydrate call and the repeated tick with 2.
  // The hydrate call, at index 2, is then removed so that the ticks can be compared as plain text.
  ASSERT_EQ(shell.scripts.size(), 4u);
  shell.scripts.erase(shell.scripts.begin() + 2);
  EXPECT_EQ(shell.scripts, (std::vector<std::string>{"window.__tavrino && window.__tavrino.tick(65, true, 0);",
                                                     "window.__tavrino && window.__tavrino.tick(65, true, 2);",
                                                     "window.__tavrino && window.__tavrino.tick(65, true, 2);"}));
}

TEST_F(PushTest, TickAndStateTakeTheSessionsPauseClock) {
  App app(config::AppConfig{}, shell);
  auto session = std::make_shared<RecordingSession>();
  // 65.5 s ago, paused now: the clock stands at 65 whole seconds however slowly this runs.
  session->start = std::chrono::steady_clock::now() - std::chrono::milliseconds(65'500);
  session->pause_clock->set_paused(true);
  app.state().session = session;
  app.state().paused = true;
  // The tick goes first, so it is script 0 and the snapshot is script 1. Both must show 65, or the
  // page's clock would jump when a full state follows a tick.
  routes::push_tick(app);
  routes::push_state(app);
  ASSERT_EQ(shell.scripts.size(), 2u);
  EXPECT_EQ(shell.scripts[0], "window.__tavrino && window.__tavrino.tick(65, true, 0);");
  const Json s = sent_snapshot(1);
  EXPECT_EQ(s["recording"], true);
  EXPECT_EQ(s["paused"], true);
  EXPECT_EQ(s["elapsed_sec"], 65);
  app.state().session.reset();
}

}  // namespace
}  // namespace tavrino::app

namespace tavrino::app {
namespace {

// A setting's answer leaves the library out (the page keeps the list it has); a refresh carries it.
// The reports are numbered, the same text set twice being two reports, and failures are marked.
TEST_F(PushTest, ASettingChangeIsAnsweredWithoutTheLibrary) {
  config::AppConfig cfg;
  cfg.output_dir = (dir.path() / "Videos").string();
  // Three files make sure that a missing library in an answer means it was left out and not that
  // it was empty.
  for (int i = 0; i < 3; ++i) make_file(dir.path() / "Videos" / ("r" + std::to_string(i) + ".mp4"), kBase + i);
  App app(cfg, shell);
  app.dispatch(UiCmd{.action = Action::refresh_library});
  // The commands go through the real parser, as text from the page does. The dereference relies on
  // the text being valid, since the parser gives an empty result otherwise.
  app.dispatch(*parse_ui_command(R"({"action":"update_config","patch":{"teleprompter_speed":120}})"));
  app.dispatch(*parse_ui_command(R"({"action":"update_config","patch":{"teleprompter_speed":121}})"));
  // A second refresh after the changes shows that the library is left out of those answers only
  // and not from then on.
  app.dispatch(UiCmd{.action = Action::refresh_library});
  ASSERT_EQ(shell.scripts.size(), 4u);
  const Json full = sent_snapshot(0), first = sent_snapshot(1), second = sent_snapshot(2), again = sent_snapshot(3);
  EXPECT_EQ(full["library"].size(), 3u);
  EXPECT_FALSE(first.contains("library")) << first.dump();
  EXPECT_FALSE(second.contains("library"));
  EXPECT_EQ(again["library"], full["library"]);
  EXPECT_EQ(first["config"]["teleprompter_speed"], 120);
  EXPECT_EQ(second["config"]["teleprompter_speed"], 121);
  // The page counts its own changes against these.
  EXPECT_EQ(full["config_updates"], 0u);
  // Only settings changes are counted: the four snapshots carry 0, 1, 2 and 2, as the last refresh
  // repeats the number it finds.
  EXPECT_EQ(first["config_updates"], 1u);
  EXPECT_EQ(second["config_updates"], 2u);
  EXPECT_EQ(again["config_updates"], 2u);
  // Everything else a state has is there.
  for (const char* key : {"monitors", "windows", "mics", "status_msg", "addon_status", "desktop"})
    EXPECT_TRUE(first.contains(key)) << key;
}

TEST_F(PushTest, EachReportHasItsOwnNumberAndFailuresAreMarked) {
  App app(config::AppConfig{}, shell);
  struct Case {
    std::string text;
    bool error;
  };
  const std::vector<Case> cases{
      {"Could not open the save folder /x/y: Not a directory", true},
      {"Could not open the save folder /x/y: Not a directory", true},  // the same failure again
      {"You are on the latest version.", false},
  };
  std::vector<std::uint64_t> serials;
  // Each push adds exactly one script, so the snapshot of round i is script i.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Setting the text is what counts as a report, even when it equals the text already there.
    // This lets the page show the same failure a second time.
    app.state().status_msg = cases[i].text;
    routes::push_state(app);
    const Json s = sent_snapshot(i);
    EXPECT_EQ(s["status_msg"], cases[i].text);
    EXPECT_EQ(s["status_error"], cases[i].error) << cases[i].text;
    serials.push_back(s["status_serial"]);
  }
  routes::push_state(app);  // nothing new reported
  // A push with no new report repeats the last number, so the page can tell an old message in a
  // fresh state from a new one.
  EXPECT_EQ(sent_snapshot(cases.size())["status_serial"], serials.back());
  EXPECT_LT(serials[0], serials[1]);
  EXPECT_LT(serials[1], serials[2]);
}

}  // namespace
}  // namespace tavrino::app
