// The real main page in the real program: WebKitGTK under a private Xvfb, a private PulseAudio
// and session bus, driven through WebKit's remote inspector as a user would drive it (clicks on
// its controls, what it shows), with no test hook in the program.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "inspected_page.hpp"
#include "support/capture_window.hpp"
#include "support/ffprobe.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The status a HEAD request for `url` gets (0 when there is no answer).
long head_status(const std::string& url) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return 0;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  long status = 0;
  if (curl_easy_perform(curl.get()) == CURLE_OK) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}


class MainPage : public InspectedPage {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InspectedPage::SetUp());
    app->env["XDG_DATA_HOME"] = (home / "data").string();

    // The default program for videos: a desktop entry of the test's own that writes down what
    // it was asked to open.
    opened = home / "opened.txt";
    const auto opener = home / "opener.sh";
    write_text_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    write_text_file(home / "data" / "applications" / "test-opener.desktop",
                    "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + opener.string() +
                        " %u\nMimeType=video/mp4;\n");
    write_text_file(home / "cfg" / "mimeapps.list", "[Default Applications]\nvideo/mp4=test-opener.desktop\n");
  }

  nlohmann::json saved_config() { return nlohmann::json::parse(read_text_file(app->config_file()).value_or("null")); }

  // The file the recording that started is writing, once its first fragment is on disk.
  fs::path wait_for_recording_file() {
    if (!app->wait_for_log("tavrino: recording ")) return {};
    std::smatch m;
    const std::string log = app->log();
    if (!std::regex_search(log, m, std::regex("tavrino: recording ([^\n]+)\n"))) return {};
    const fs::path video = m[1].str();
    wait_until([&] {
      std::error_code ec;
      return fs::file_size(video, ec) > 4096 && !ec;
    }, 20s);
    return video;
  }

  std::string next_opened() {
    std::string text;
    wait_until([&] {
      text = read_text_file(opened).value_or("");
      return !text.empty() && text.back() == '\n';
    }, 20s);
    return text;
  }

  fs::path opened;
};

// What the host found reaches the page's controls; a settings switch reaches the settings file.
TEST_F(MainPage, ShowsTheSourcesTheHostFoundAndSavesASwitch) {
  CaptureWindow probe(x.display(), {.x = 40, .y = 60, .width = 321, .height = 123, .title = "Main page probe"});
  ASSERT_NO_FATAL_FAILURE(launch({{"show_recording_border", false}}));

  // Hydrated: the host's version replaces the page's built-in one.
  EXPECT_EQ(wait_page("__q.text('#brand-version') === 'v3.1.0' ? 'yes' : ''"), "yes") << app->log();
  EXPECT_EQ(wait_page("__q.text('#rec-btn')"), "Record");

  // Displays: one entry per monitor with its size, then "All Displays".
  auto displays = nlohmann::json::parse(wait_page("JSON.stringify(__q.options('#display-list'))"));
  ASSERT_EQ(displays.size(), 2u) << displays.dump();
  EXPECT_EQ(displays[0]["value"], "0");
  EXPECT_TRUE(std::regex_search(displays[0]["label"].get<std::string>(), std::regex(" \\(1280×720\\)$")))
      << displays.dump();
  EXPECT_EQ(displays[0]["selected"], true);
  EXPECT_EQ(displays[1]["value"], "-1");
  EXPECT_EQ(displays[1]["label"], "All Displays");
  EXPECT_EQ(wait_page("__q.shown('#display-list') ? 'yes' : 'no'"), "yes");

  // Windows: the window list shows in the Single App mode and names the test's window.
  ASSERT_TRUE(click("#mode-window"));
  EXPECT_EQ(wait_page("__q.shown('#window-list') && !__q.shown('#display-list') ? 'yes' : ''"), "yes");
  auto windows = nlohmann::json::parse(wait_page("JSON.stringify(__q.options('#window-list'))"));
  auto probe_entry = std::find_if(windows.begin(), windows.end(),
                                  [](const auto& o) { return o["label"] == "Main page probe (321×123)"; });
  ASSERT_NE(probe_entry, windows.end()) << windows.dump();
  EXPECT_EQ((*probe_entry)["value"], std::to_string(probe.id()));
  ASSERT_TRUE(wait_until([&] { return saved_config()["capture_mode"] == "window"; }, 10s));
  ASSERT_TRUE(click("#mode-fullscreen"));
  ASSERT_TRUE(wait_until([&] { return saved_config()["capture_mode"] == "fullscreen"; }, 10s));

  // Microphones: the Settings list offers muted, the default and each input of the sound server
  // (they arrive in a later snapshot, once the device watcher has read them).
  ASSERT_TRUE(click("#tab-settings"));
  const std::string mics = wait_page(
      "const o = __q.options('#mic-select'); o.length >= 4 && __q.shown('#mic-select') ? JSON.stringify(o.map(x => x.value)) : ''");
  EXPECT_EQ(mics, R"(["","__default__","TestMic","USB Headset Mic"])") << app->log();

  // A switch row: the page shows the new state at once and the host writes it to the file.
  EXPECT_EQ(wait_page("__q.el('#sw-show_recording_border').getAttribute('aria-checked')"), "false");
  ASSERT_TRUE(click("#sw-show_recording_border"));
  EXPECT_EQ(wait_page("__q.el('#sw-show_recording_border').getAttribute('aria-checked') === 'true' ? 'yes' : ''"), "yes");
  EXPECT_TRUE(wait_until([&] { return saved_config()["show_recording_border"] == true; }, 10s))
      << read_text_file(app->config_file()).value_or("");
  ASSERT_TRUE(click("#sw-show_recording_border"));
  EXPECT_TRUE(wait_until([&] { return saved_config()["show_recording_border"] == false; }, 10s))
      << read_text_file(app->config_file()).value_or("");
}

// Record and Stop & Save from the dock; the Library lists the file, plays it in the page over
// the media listener (and the policy refuses any other origin), hands it to the default program,
// and moves it with its sidecar to the Trash.
TEST_F(MainPage, RecordsListsPlaysAndDeletesARecording) {
  // Smart Zoom asks for the sidecar, so the recording has one.
  ASSERT_NO_FATAL_FAILURE(launch({{"auto_zoom_enabled", true}}));
  EXPECT_EQ(wait_page("__q.text('#rec-btn') === 'Record' ? 'yes' : ''"), "yes") << app->log();

  ASSERT_TRUE(click("#rec-btn"));
  const fs::path video = wait_for_recording_file();
  ASSERT_FALSE(video.empty()) << app->log();
  EXPECT_EQ(video.parent_path(), out);
  EXPECT_EQ(wait_page("__q.text('#rec-btn') === 'Stop & Save' && __q.shown('#pause-btn') ? 'yes' : ''"), "yes");
  // Two recorded seconds as the dock's clock shows them, so that the file has something to play.
  EXPECT_EQ(wait_page("/^00:0[2-9]$/.test(__q.text('#timer')) ? 'yes' : ''"), "yes") << app->log();
  ASSERT_TRUE(click("#rec-btn"));
  ASSERT_TRUE(app->wait_for_log("tavrino: status Saved: ", 30s)) << app->log();
  EXPECT_EQ(wait_page("__q.text('#rec-btn') === 'Record' && !__q.shown('#pause-btn') ? 'yes' : ''"), "yes");
  ASSERT_TRUE(fs::exists(video.string() + ".events.json")) << app->log();

  // The Library lists it, with the Zoom pill its sidecar earns.
  ASSERT_TRUE(click("#tab-library"));
  const std::string row = ".lib-row[data-path=" + js(video.string()) + "]";
  const std::string listed = wait_page(
      "const r = __q.el(" + js(row) + "); r && __q.shown(" + js(row) + ") ? JSON.stringify({name: r.querySelector('.lib-name').textContent.trim(), pill: !!r.querySelector('.lib-pill') && !r.querySelector('.lib-pill').closest('[hidden]'), sub: r.querySelector('.lib-sub').textContent.trim(), empty: __q.shown('#lib-empty')}) : ''");
  ASSERT_FALSE(listed.empty()) << app->log();
  const auto l = nlohmann::json::parse(listed);
  EXPECT_EQ(l["name"], video.filename().string());
  EXPECT_EQ(l["pill"], true);
  EXPECT_TRUE(std::regex_search(l["sub"].get<std::string>(), std::regex("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d  •  \\d+(\\.\\d)? (KB|MB)$")))
      << l["sub"];
  EXPECT_EQ(l["empty"], false);

  // The recording plays in the page from the listener's address; the same address under another
  // host name (which the listener would answer) is another origin, and the policy refuses it.
  const std::string media_setup = R"JS(
    window.__media = {violations: [], played: null, blocked: {metadata: false}};
    document.addEventListener('securitypolicyviolation', e => window.__media.violations.push({directive: e.effectiveDirective, uri: e.blockedURI}));
    const path = )JS" + js(video.string()) + R"JS(;
    const ok = document.createElement('video');
    ok.muted = true;
    ok.addEventListener('loadedmetadata', () => ok.play());
    ok.addEventListener('error', () => { window.__media.played = {error: ok.error ? ok.error.code : -1}; });
    ok.src = window.__tavrino.mediaUrl(path);
    const other = document.createElement('video');
    other.muted = true;
    other.addEventListener('loadedmetadata', () => { window.__media.blocked.metadata = true; });
    other.src = ok.src.replace('http://127.0.0.1:', 'http://localhost:');
    document.body.append(ok, other);
    window.__media.ok = ok; window.__media.other = other;
    window.__media.okSrc = ok.src; window.__media.otherSrc = other.src;
    'ok')JS";
  const std::string media_poll = R"JS(
    const m = window.__media;
    if (m.played && m.played.error !== undefined) JSON.stringify(m.played);
    else if (m.ok.readyState >= 2 && m.ok.currentTime > 0.3 && m.violations.length > 0)
      JSON.stringify({okSrc: m.okSrc, otherSrc: m.otherSrc, duration: m.ok.duration, time: m.ok.currentTime,
                      violations: m.violations, blockedMetadata: m.blocked.metadata, blockedReadyState: m.other.readyState});
    else '')JS";
  const std::string media = page(media_setup, media_poll);
  ASSERT_FALSE(media.empty()) << page("", "const m = window.__media; JSON.stringify({readyState: m.ok.readyState, "
                                          "networkState: m.ok.networkState, time: m.ok.currentTime, paused: m.ok.paused, "
                                          "violations: m.violations})")
                              << app->log();
  const auto mj = nlohmann::json::parse(media);
  ASSERT_FALSE(mj.contains("error")) << media;
  EXPECT_TRUE(mj["okSrc"].get<std::string>().starts_with("http://127.0.0.1:")) << media;
  EXPECT_GT(mj["duration"].get<double>(), 1.0) << media;
  EXPECT_EQ(mj["violations"].size(), 1u) << media;
  EXPECT_EQ(mj["violations"][0]["directive"], "media-src") << media;
  EXPECT_TRUE(mj["violations"][0]["uri"].get<std::string>().starts_with("http://localhost:")) << media;
  EXPECT_EQ(mj["blockedMetadata"], false) << media;
  EXPECT_EQ(mj["blockedReadyState"], 0) << media;
  // It is the page's policy that refused it: the listener itself answers that address.
  EXPECT_EQ(head_status(mj["otherSrc"].get<std::string>()), 200) << media;

  // Play hands the file to the default program.
  ASSERT_TRUE(click(row + " button.lib-play"));
  EXPECT_EQ(next_opened(), video.string() + "\n") << app->log();

  // Delete asks first; Move to Trash sends the file and its sidecar to the Trash.
  ASSERT_TRUE(click(row + " input.lib-check"));
  ASSERT_TRUE(click("#lib-delete"));
  // The bin is named as the desktop names it (the freedesktop Trash here).
  const std::string confirm = wait_page("__q.shown('#confirm-bar') ? __q.text('#confirm-text') : ''");
  EXPECT_EQ(confirm, "Move 1 video(s) to Trash?");
  EXPECT_EQ(wait_page("__q.text('#confirm-del')"), "Move to Trash");
  ASSERT_TRUE(click("#confirm-del"));
  const auto trash = home / "data" / "Trash" / "files";
  EXPECT_TRUE(wait_until([&] { return fs::exists(trash / video.filename()); }, 20s)) << app->log();
  EXPECT_TRUE(fs::exists(trash / (video.filename().string() + ".events.json")));
  EXPECT_FALSE(fs::exists(video));
  EXPECT_FALSE(fs::exists(video.string() + ".events.json"));
  // The next state drops the row and the list is empty again.
  EXPECT_EQ(wait_page("!__q.el(" + js(row) + ") && __q.shown('#lib-empty') ? 'yes' : ''"), "yes");
}

// Keeps each snapshot the host sends (the page still gets it), then asks for a fresh one.
const std::string k_keep_state = R"JS(
  const t = window.__tavrino;
  if (!t.__kept) { const h = t.hydrate; t.hydrate = (s) => { window.__lastState = s; return h(s); }; t.__kept = true; }
  window.__lastState = null;
  window.ipc.postMessage(JSON.stringify({action: 'refresh_library'}));
  'ok')JS";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The file a recording is writing is listed as being recorded: the page offers nothing to do
// with it, and the host refuses every command that would trash, play or edit it. After Stop it
// is saved and listed like any other.
TEST_F(MainPage, TheFileBeingRecordedIsListedButNotTouched) {
  ASSERT_NO_FATAL_FAILURE(launch({{"auto_zoom_enabled", true}}));
  ASSERT_TRUE(click("#rec-btn"));
  const fs::path video = wait_for_recording_file();
  ASSERT_FALSE(video.empty()) << app->log();

  const std::string entry_of_video =
      "const e = window.__lastState && window.__lastState.library.find(x => x.path === " + js(video.string()) +
      "); e ? JSON.stringify(e) : ''";
  const std::string listed = page(k_keep_state, entry_of_video);
  ASSERT_FALSE(listed.empty()) << app->log();
  EXPECT_EQ(nlohmann::json::parse(listed)["being_recorded"], true) << listed;

  ASSERT_TRUE(click("#tab-library"));
  const std::string row = ".lib-row[data-path=" + js(video.string()) + "]";
  EXPECT_EQ(wait_page("const r = __q.el(" + js(row) + "); r && __q.shown(" + js(row) +
                      ") ? r.querySelector('.lib-rec').textContent + '|' + r.querySelectorAll('input, button').length : ''"),
            "Being recorded|0");

  // What an older page, or one that missed a state, could still send.
  const std::string refused = "tavrino: status This video is still being recorded";
  const nlohmann::json commands = {
      {{"action", "delete_files"}, {"paths", {video.string()}}},
      {{"action", "play_external"}, {"path", video.string()}},
      {{"action", "open_editor"}, {"path", video.string()}},
      {{"action", "editor_export_gif"}, {"path", video.string()}, {"start", 0}, {"end", 1}},
  };
  std::size_t asked = 0;
  for (const auto& c : commands) {
    ASSERT_EQ(page("window.ipc.postMessage(" + js(c.dump()) + "); 'ok'", "'ok'"), "ok");
    ++asked;
    EXPECT_TRUE(wait_until([&] { return count_of(app->log(), refused) == asked; }, 20s)) << c.dump() << app->log();
  }
  EXPECT_EQ(wait_page("__q.shown('#lib-toast') ? __q.text('#lib-toast') : ''"),
            "This video is still being recorded: stop the recording before deleting, playing or editing it.");
  EXPECT_TRUE(fs::exists(video));
  EXPECT_FALSE(fs::exists(home / "data" / "Trash" / "files" / video.filename()));
  EXPECT_FALSE(fs::exists(opened));
  EXPECT_EQ(app->log().find("editor opened"), std::string::npos) << app->log();
  EXPECT_EQ(app->log().find("editor job started"), std::string::npos) << app->log();
  // The recorder goes on writing into it.
  std::error_code size_ec;
  const auto size = fs::file_size(video, size_ec);
  EXPECT_TRUE(!size_ec && wait_until([&] {
    std::error_code ec;
    return fs::file_size(video, ec) > size && !ec;
  }, 20s));

  ASSERT_TRUE(click("#tab-record"));
  ASSERT_TRUE(click("#rec-btn"));
  ASSERT_TRUE(app->wait_for_log("tavrino: status Saved: ", 30s)) << app->log();
  EXPECT_EQ(app->log().find("its file is gone"), std::string::npos) << app->log();
  EXPECT_TRUE(fs::exists(video.string() + ".events.json"));
  const std::string saved = page(k_keep_state, entry_of_video);
  ASSERT_FALSE(saved.empty()) << app->log();
  EXPECT_EQ(nlohmann::json::parse(saved)["being_recorded"], false) << saved;
  ASSERT_TRUE(click("#tab-library"));
  EXPECT_EQ(wait_page("const r = __q.el(" + js(row) + "); r && !r.querySelector('.lib-rec') && r.querySelector('.lib-edit') && "
                      "r.querySelector('.lib-play') && r.querySelector('.lib-check') ? 'yes' : ''"),
            "yes");
  ASSERT_TRUE(click(row + " button.lib-play"));
  EXPECT_EQ(next_opened(), video.string() + "\n") << app->log();
}

// A settings save that fails says why, in the interface's language, and the program goes on
// with the values in memory; the next save once the way is clear writes every change.
TEST_F(MainPage, AFailedSettingsSaveSaysWhyAndTheNextSaveCatchesUp) {
  ASSERT_NO_FATAL_FAILURE(launch({{"theme", "light"}, {"fps", 30}}));
  const auto before = read_text_file(app->config_file()).value_or("");
  // A folder where the save writes its temporary file: root's permissions do not stop that.
  const fs::path blocker = app->config_dir() / "config.tmp";
  fs::create_directories(blocker);

  ASSERT_TRUE(click("#tab-settings"));
  ASSERT_TRUE(click("#theme-dark"));
  const std::string warning = "Settings could not be saved: Write config failed: Is a directory";
  ASSERT_TRUE(app->wait_for_log("tavrino: status " + warning)) << app->log();
  EXPECT_TRUE(wait_page("__q.shown('#set-warning') ? __q.text('#set-warning') : ''").starts_with(warning));
  // The theme is in effect all the same.
  EXPECT_EQ(wait_page("document.documentElement.dataset.theme === 'dark' ? 'yes' : ''"), "yes");
  EXPECT_EQ(read_text_file(app->config_file()).value_or(""), before);

  // Still blocked: the next change is kept too, and the warning speaks the new language.
  ASSERT_TRUE(click("#lang-vi"));
  const std::string warning_vi = "Không lưu được cài đặt: Write config failed: Is a directory";
  ASSERT_TRUE(app->wait_for_log("tavrino: status " + warning_vi)) << app->log();
  EXPECT_TRUE(wait_page("__q.shown('#set-warning') ? __q.text('#set-warning') : ''").starts_with(warning_vi));
  ASSERT_TRUE(click("#tab-record"));
  EXPECT_TRUE(wait_page("__q.text('#status-line')").starts_with(warning_vi));
  EXPECT_EQ(read_text_file(app->config_file()).value_or(""), before);

  fs::remove(blocker);
  ASSERT_TRUE(click("#tab-settings"));
  ASSERT_TRUE(click("#fps-60"));
  EXPECT_TRUE(wait_until([&] {
    const auto c = saved_config();
    return c.is_object() && c["fps"] == 60;
  }, 10s)) << app->log();
  const auto c = saved_config();
  EXPECT_EQ(c["theme"], "dark");
  EXPECT_EQ(c["language"], "vi");
  EXPECT_FALSE(fs::exists(blocker));
  // Saved: the warning goes, and the status line is the idle one again.
  EXPECT_EQ(wait_page("!__q.shown('#set-warning') ? 'yes' : ''"), "yes");
  ASSERT_TRUE(click("#tab-record"));
  EXPECT_EQ(wait_page("__q.text('#status-line')"), "Sẵn sàng ghi hình sắc nét");
}

}  // namespace

// The files in `dir` whose names contain `tag`. The caller waits for the program to say a job is
// done before it looks.
std::vector<fs::path> files_tagged(const fs::path& dir, const std::string& tag) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().find(tag) != std::string::npos) found.push_back(e.path());
  return found;
}

// Cut / Zoom on a recording opens the editor in a larger window; Save Cut writes the cut beside
// the source, the view moves on to it and the Library lists it; Back restores the window.
TEST_F(MainPage, EditorCutsARecordingAndTheLibraryListsTheCut) {
  // The setting opens the editor on each new recording.
  ASSERT_NO_FATAL_FAILURE(launch({{"auto_zoom_enabled", true}, {"open_editor_after_stop", true}}));
  ASSERT_TRUE(click("#rec-btn"));
  const fs::path video = wait_for_recording_file();
  ASSERT_FALSE(video.empty()) << app->log();
  EXPECT_EQ(wait_page("/^00:0[3-9]$/.test(__q.text('#timer')) ? 'yes' : ''"), "yes") << app->log();
  ASSERT_TRUE(click("#rec-btn"));
  ASSERT_TRUE(app->wait_for_log("tavrino: status Saved: ", 30s)) << app->log();
  ASSERT_TRUE(app->wait_for_log("tavrino: editor opened " + video.string())) << app->log();
  EXPECT_EQ(wait_page("__q.shown('#editor') ? 'yes' : ''"), "yes");
  ASSERT_TRUE(click("#ed-back"));
  const auto source_size = fs::file_size(video);

  // Cut / Zoom from the Library opens it again.
  ASSERT_TRUE(click("#tab-library"));
  const std::string row = ".lib-row[data-path=" + js(video.string()) + "]";
  const std::string opened_line = "tavrino: editor opened " + video.string();
  ASSERT_TRUE(click(row + " .lib-edit")) << app->log();
  ASSERT_TRUE(wait_until([&] {
    const std::string log = app->log();
    const auto first = log.find(opened_line);
    return first != std::string::npos && log.find(opened_line, first + 1) != std::string::npos;
  }, 20s)) << app->log();
  EXPECT_TRUE(std::regex_search(app->log(), std::regex("placed -?\\d+,-?\\d+ 900x\\d+"))) << app->log();
  const std::string label = wait_page("__q.shown('#editor') && !__q.shown('#tabs') ? __q.text('#editor-file') : ''");
  EXPECT_TRUE(label.starts_with(video.filename().string() + " · ")) << label;
  // The recording plays in the view, from the media listener.
  EXPECT_EQ(wait_page("const v = __q.el('#ed-video'); v.readyState >= 1 && v.duration > 1 ? 'yes' : ''"), "yes")
      << app->log();

  ASSERT_EQ(page(R"JS(
    const set = (id, v) => { const e = __q.el(id); e.value = v; e.dispatchEvent(new Event('input', {bubbles: true}));
                             e.dispatchEvent(new Event('change', {bubbles: true})); };
    set('#ed-in', '1'); set('#ed-out', '2.5'); 'ok')JS", "'ok'"), "ok");
  ASSERT_TRUE(click("#ed-trim"));
  // The view moves on to the new file once the job is done.
  const std::string moved = wait_page("/_trim_\\d+\\.mp4/.test(__q.text('#editor-file')) ? __q.text('#ed-status') : ''", 90s);
  ASSERT_FALSE(moved.empty()) << app->log();
  const auto cuts = files_tagged(out, "_trim_");
  ASSERT_EQ(cuts.size(), 1u) << app->log();
  const fs::path cut = cuts.front();
  EXPECT_NE(moved.find(cut.filename().string()), std::string::npos) << moved;
  const auto probe = probe_media(cut);
  ASSERT_TRUE(probe) << cut;
  EXPECT_NEAR(std::stod((*probe)["format"]["duration"].get<std::string>()), 1.5, 0.2) << probe->dump();
  EXPECT_FALSE(find_stream(*probe, "audio").is_null()) << probe->dump();
  EXPECT_EQ(fs::file_size(video), source_size);  // the source is left as it was
  // The player reads the cut's whole length from its header, so Out covers all of it.
  const double length = std::stod((*probe)["format"]["duration"].get<std::string>());
  const std::string out_field = wait_page(
      "const v = parseFloat(__q.el('#ed-out').value); Math.abs(v - " + std::to_string(length) +
      ") <= 0.1 ? String(v) : ''");
  EXPECT_FALSE(out_field.empty()) << wait_page("__q.el('#ed-out').value") << " for " << length;

  // Back leaves the view; the Library lists the cut first.
  ASSERT_TRUE(click("#ed-back"));
  EXPECT_EQ(wait_page("__q.shown('#tabs') && !__q.shown('#editor') ? 'yes' : ''"), "yes");
  const std::string first = wait_page(
      "const r = document.querySelector('.lib-row'); r && r.dataset.path === " + js(cut.string()) + " ? 'yes' : ''");
  EXPECT_EQ(first, "yes") << app->log();
  EXPECT_EQ(saved_config()["recent_files"][0], cut.string());
}

// A file the editor cannot read gives the probe's text in the status line and no editor view;
// a job running at quit is stopped and its unfinished file removed.
TEST_F(MainPage, EditorProbeErrorsAndAJobStoppedByQuit) {
  const fs::path broken = out / "broken.mp4";
  write_text_file(broken, std::string(4096, 'x'));
  // A source long enough that its zoom render is still running when the user quits.
  const fs::path longer = out / "longer.mp4";
  ASSERT_TRUE(run_output({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=s=1280x720:r=30:d=60", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                          "yuv420p", longer.string()}));
  write_text_file(longer.string() + ".events.json",
                  R"({"origin_x":0,"origin_y":0,"width":1280,"height":720,)"
                  R"("clicks":[{"t_ms":500,"x":100,"y":100,"button":"left"}],"cursor_samples":[]})");
  ASSERT_NO_FATAL_FAILURE(launch({{"recent_files", {broken.string(), longer.string()}}}));
  ASSERT_TRUE(click("#tab-library"));

  ASSERT_TRUE(click(".lib-row[data-path=" + js(broken.string()) + "] .lib-edit"));
  ASSERT_TRUE(app->wait_for_log("tavrino: status Failed opening video " + broken.string() + ": ")) << app->log();
  EXPECT_EQ(wait_page("__q.shown('#tabs') && !__q.shown('#editor') ? 'yes' : ''"), "yes");

  ASSERT_TRUE(click(".lib-row[data-path=" + js(longer.string()) + "] .lib-edit"));
  ASSERT_TRUE(app->wait_for_log("tavrino: editor opened " + longer.string())) << app->log();
  ASSERT_TRUE(click("#ed-zoom"));
  ASSERT_TRUE(app->wait_for_log("tavrino: editor job started")) << app->log();
  ASSERT_TRUE(wait_until([&] { return !files_tagged(out, "_zoom_").empty(); }, 30s)) << app->log();
  app->send_close(app->wait_for_main_window(5s));
  auto status = proc->wait_exit(20s);
  proc.reset();
  ASSERT_TRUE(status) << app->log();
  EXPECT_TRUE(files_tagged(out, "_zoom_").empty()) << app->log();
  EXPECT_TRUE(fs::exists(longer));
}

}  // namespace tavrino::test
