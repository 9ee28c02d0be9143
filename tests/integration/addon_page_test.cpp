// The speech add-on from the Script tab of the real program: the page's controls clicked through
// WebKit's remote inspector, downloads from a real HTTPS server with its own authority, archives
// made with libzip, the real file picker driven with xdotool, and the add-on folder under a
// private XDG_DATA_HOME.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "app_harness.hpp"
#include "support/dbus_session.hpp"
#include "support/page_script.hpp"
#include "support/pulse_session.hpp"
#include "support/test_archives.hpp"
#include "support/test_https_server.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string js(const std::string& text) { return nlohmann::json(text).dump(); }




const std::string k_engine_lib = random_bytes(1024 * 1024, 11);  // 1 MB: enough progress steps
const std::string k_model_data = random_bytes(200 * 1024, 12);

std::vector<ZipItem> engine_files() {
  return {{"vosk-linux-x86_64-0.3.45/libvosk.so", k_engine_lib}, {"vosk-linux-x86_64-0.3.45/vosk_api.h", "/* api */"}};
}
std::vector<ZipItem> model_files(const std::string& top) {
  return {{top + "/conf/model.conf", "--sample-frequency=16000\n"}, {top + "/am/final.mdl", k_model_data}};
}

// Every file under `folder`, relative, with its bytes.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out[fs::relative(it->path(), folder).string()] = read_text_file(it->path()).value_or("");
  return out;
}

// The size the page shows for the add-on folder: megabytes to one decimal, as JavaScript prints it.
std::string shown_size(const fs::path& folder) {
  std::size_t bytes = 0;
  for (const auto& [name, data] : tree(folder)) bytes += data.size();
  const double mb = std::round(static_cast<double>(bytes) / 1048576.0 * 10) / 10;
  char text[32];
  std::snprintf(text, sizeof text, mb == std::floor(mb) ? "%.0f" : "%.1f", mb);
  return text;
}

const std::string k_not_installed = "Not installed (~48 MB Engine + Language Model, kept outside Tavrino)";

// Page-side helpers, defined by every script before its own code. `__rec` records what the host
// hands the page's add-on entry points and what the group shows right after each call; `onProgress`
// lets a test act while the first download is under way.
const std::string k_helpers = R"JS(
window.__q = window.__q || {
  el: (sel) => document.querySelector(sel),
  text: (sel) => { const e = document.querySelector(sel); return e ? e.textContent.trim() : null; },
  shown: (sel) => { const e = document.querySelector(sel); return !!e && !e.closest('[hidden]'); },
  click: (sel) => {
    const e = document.querySelector(sel);
    if (!e || e.closest('[hidden]') || e.disabled) return '';
    e.click();
    return 'done';
  },
  // The add-on group as the user sees it.
  addon: () => ({
    status: __q.text('#addon-status'), sub: __q.text('#addon-sub'), track: __q.shown('#addon-track'),
    cancel: __q.shown('#addon-cancel'), dl: __q.text('#addon-dl'), dlDisabled: __q.el('#addon-dl').disabled,
    zipDisabled: __q.el('#addon-zip').disabled, delDisabled: __q.el('#addon-del').disabled,
    fill: __q.el('#addon-fill').style.width, line: __q.shown('#fb-addon') ? __q.text('#fb-addon') : '',
  }),
  // Types an address into the manifest field as the user does (the field has the focus, so a
  // state push does not put the saved one back) and presses `button`.
  manifestAndPress: (url, button) => {
    const f = __q.el('#addon-manifest');
    f.focus();
    f.value = url;
    f.dispatchEvent(new Event('input', {bubbles: true}));
    const r = __q.click(button);
    f.blur();
    return r;
  },
};
if (!window.__rec) {
  const rec = window.__rec = {progress: [], checks: [], onProgress: null};
  const t = window.__tavrino, progress = t.addonProgress, check = t.addonUpdateCheck;
  t.addonProgress = (p) => {
    progress(p);
    rec.progress.push({p, shows: __q.addon()});
    if (rec.onProgress) { const f = rec.onProgress; rec.onProgress = null; f(); }
  };
  t.addonUpdateCheck = (r) => { check(r); rec.checks.push({r, sub: __q.text('#addon-sub')}); };
}
)JS";

class AddonPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = std::make_unique<TempDir>();
    const fs::path f = fixtures_->path();
    engine_zip_ = make_zip(f / "engine.zip", engine_files());
    const std::string model_en = make_zip(f / "model-en.zip", model_files("vosk-model-small-en-us-0.15"));
    // Paced so that a download stays busy for a while; the slow one for many seconds.
    auto archives = TestHttpsServer::start({
        {"/engine.zip", HttpResponse{.status = 200, .body = engine_zip_, .chunk_bytes = 32 * 1024, .chunk_pause_ms = 50}},
        {"/engine-slow.zip",
         HttpResponse{.status = 200, .body = engine_zip_, .chunk_bytes = 8 * 1024, .chunk_pause_ms = 100}},
        {"/model-en.zip", HttpResponse{200, model_en, {}}},
    });
    if (!archives) {
      start_error_ = archives.error();
      return;
    }
    archives_ = std::move(*archives);

    const auto entry = [&](const std::string& version, const std::string& path, double size_mb,
                           const std::string& sha) {
      return nlohmann::json{{"version", version}, {"url", archives_->url(path)}, {"size_mb", size_mb}, {"sha256", sha}};
    };
    const auto manifest = [&](nlohmann::json engine, const std::string& model_version) {
      return nlohmann::json{{"schema", 1},
                            {"engine", std::move(engine)},
                            {"models", {{"en", entry(model_version, "/model-en.zip", 40, sha256_hex(model_en))}}}}
          .dump();
    };
    const std::string good = manifest(entry("0.3.45", "/engine.zip", 16, sha256_hex(engine_zip_)), "0.15");
    auto manifests = TestHttpsServer::start({
        {"/good.json", HttpResponse{200, good, {}}},
        {"/second.json", HttpResponse{200, good, {}}},
        {"/bad-sha.json",
         HttpResponse{200, manifest(entry("0.3.45", "/engine.zip", 16, std::string(64, 'a')), "0.15"), {}}},
        {"/slow.json", HttpResponse{200, manifest(entry("0.3.45", "/engine-slow.zip", 16, sha256_hex(engine_zip_)), "0.15"), {}}},
        {"/older.json", HttpResponse{200, manifest(entry("0.3.44", "/engine.zip", 16, ""), "0.15"), {}}},
    });
    if (!manifests) {
      start_error_ = manifests.error();
      return;
    }
    manifests_ = std::move(*manifests);
  }
  static void TearDownTestSuite() {
    manifests_.reset();
    archives_.reset();
    fixtures_.reset();
  }

  void SetUp() override {
#ifndef TAVRINO_TEST_BUILD
    GTEST_SKIP() << "release build: the test authority is not read";
#endif
    ASSERT_NE(manifests_, nullptr) << start_error_;
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    ASSERT_TRUE(bus.ready());
    inspector_port = free_tcp_port();
    ASSERT_NE(inspector_port, 0);
    app = std::make_unique<AppHarness>(x, inspected_env(pulse, bus, inspector_port));
    home = app->config_dir().parent_path().parent_path();
    tmp = home / "tmp";
    fs::create_directories(tmp);
    app->env["XDG_DATA_HOME"] = (home / "data").string();
    app->env["TMPDIR"] = tmp.string();
    app->env["TAVRINO_TEST_CA_FILE"] = manifests_->ca_file();
    // The manifests come from the maker's host, which alone vouches for an engine.
    app->env["TAVRINO_TEST_MAKER_BASE_URL"] = manifests_->url();
    app->env["no_proxy"] = "127.0.0.1,localhost";
    app->env["NO_PROXY"] = "127.0.0.1,localhost";
    root = home / "data" / "Tavrino" / "addons" / "speech_follow";
    first_archive_request = archives_->requests().size();
    first_manifest_request = manifests_->requests().size();
  }

  void TearDown() override {
    if (!proc) return;
    app->send_close(app->wait_for_main_window(5s));
    EXPECT_TRUE(proc->wait_exit(20s)) << app->log();
    // The download's work folder and the archive's staging folder are gone on every path.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp, ec)) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with("tavrino_dl_") || name.starts_with("tavrino_unzip_")) << name;
    }
  }

  void launch(nlohmann::json cfg) {
    cfg["output_dir"] = (home / "out").string();
    cfg["language"] = "en";
    cfg["countdown_seconds"] = 0;
    cfg["open_editor_after_stop"] = false;
    cfg["minimize_to_tray_on_record"] = false;
    app->write_config(cfg.dump());
    proc = app->launch();
    ASSERT_NE(app->wait_for_main_window(), 0u) << app->log();
    ASSERT_TRUE(app->wait_for_log("command ready")) << app->log();
    ASSERT_TRUE(click("#tab-script"));
    ASSERT_EQ(wait_page("__q.shown('#addon-dl') && __q.text('#addon-status') ? 'yes' : ''"), "yes");
  }

  std::string page(const std::string& setup, const std::string& poll, std::chrono::milliseconds timeout = 40s) {
    auto v = run_in_page(inspector_port, home, k_helpers + "{" + setup + "\n}", k_helpers + "{" + poll + "\n}", timeout);
    return v.value_or("");
  }
  std::string wait_page(const std::string& poll, std::chrono::milliseconds timeout = 40s) {
    return page("'ok'", poll, timeout);
  }
  bool click(const std::string& selector) { return wait_page("__q.click(" + js(selector) + ")") == "done"; }
  // The add-on group once `condition` (an expression over `a`, the group) holds.
  nlohmann::json addon_once(const std::string& condition, std::chrono::milliseconds timeout = 60s) {
    const std::string got = wait_page("const a = __q.addon(); (" + condition + ") ? JSON.stringify(a) : ''", timeout);
    return got.empty() ? nlohmann::json() : nlohmann::json::parse(got);
  }
  nlohmann::json recorded(const std::string& what) { return nlohmann::json::parse(wait_page("JSON.stringify(__rec." + what + ")")); }
  nlohmann::json saved_config() { return nlohmann::json::parse(read_text_file(app->config_file()).value_or("null")); }

  std::size_t requests_for(const TestHttpsServer& server, std::size_t first, const std::string& path) {
    const auto all = server.requests();
    return static_cast<std::size_t>(
        std::count_if(all.begin() + static_cast<std::ptrdiff_t>(first), all.end(), [&](const RecordedRequest& r) { return r.path == path; }));
  }
  std::size_t archive_requests(const std::string& path) { return requests_for(*archives_, first_archive_request, path); }
  std::size_t manifest_requests(const std::string& path) { return requests_for(*manifests_, first_manifest_request, path); }

  // Nothing of the add-on on disk (the folder itself may be there, empty).
  void expect_nothing_installed() { EXPECT_EQ(tree(root), (std::map<std::string, std::string>{})); }

  static inline std::unique_ptr<TempDir> fixtures_;
  static inline std::unique_ptr<TestHttpsServer> archives_, manifests_;
  static inline std::string start_error_, engine_zip_;

  XvfbSession x;  // large enough for the whole file picker
  PulseSession pulse;
  SessionBus bus;
  std::unique_ptr<AppHarness> app;
  std::unique_ptr<ChildProcess> proc;
  int inspector_port = 0;
  fs::path home, tmp, root;
  std::size_t first_archive_request = 0, first_manifest_request = 0;
};

// Download / Install with the address the user typed: progress reaches the group, the pack lands
// in the add-on folder and the group shows it ready; a second download asked for meanwhile is
// not started.
TEST_F(AddonPage, DownloadsThePackWithProgressAndRunsOneJobAtATime) {
  ASSERT_NO_FATAL_FAILURE(launch({{"teleprompter_speech_lang", "en"}}));
  auto before = addon_once("true");
  EXPECT_EQ(before["status"], k_not_installed);
  EXPECT_EQ(before["dl"], "Download / Install");
  EXPECT_EQ(before["delDisabled"], true);  // nothing to remove

  const std::string url = manifests_->url("/good.json");
  const std::string second = manifests_->url("/second.json");
  // While the first runs, a second download is asked for straight away, as a double click racing
  // the page's own disabling would.
  ASSERT_EQ(page("__rec.onProgress = () => window.ipc.postMessage(JSON.stringify({action: 'addon_download', manifest_url: " +
                     js(second) + ", force: true}));\n__q.manifestAndPress(" + js(url) + ", '#addon-dl')",
                 "'ok'"),
            "ok");

  const auto done = addon_once("a.line === 'Level 2 Speech Pack installed!' && !a.track", 90s);
  ASSERT_FALSE(done.is_null()) << app->log() << addon_once("true").dump();
  EXPECT_EQ(done["status"], "Ready — Engine v0.3.45 • Model EN v0.15 (" + shown_size(root) + " MB)");
  EXPECT_EQ(done["dl"], "Update Pack");
  EXPECT_EQ(done["cancel"], false);
  EXPECT_EQ(done["dlDisabled"], false);
  EXPECT_EQ(done["delDisabled"], false);
  EXPECT_EQ(done["sub"], "Extract: 100% (40.0 / 40.0 MB)");  // the last progress text stays

  // Progress in order of the stages, each rising; the group busy all along.
  const auto progress = recorded("progress");
  ASSERT_FALSE(progress.empty());
  std::vector<std::string> stages;
  int last = -1;
  for (const auto& r : progress) {
    SCOPED_TRACE(r.dump());
    const auto& p = r["p"];
    const std::string stage = p["stage"];
    if (stages.empty() || stages.back() != stage) stages.push_back(stage), last = -1;
    EXPECT_GT(p["pct"].get<int>(), last);
    last = p["pct"];
    EXPECT_EQ(r["shows"]["track"], true);
    EXPECT_EQ(r["shows"]["cancel"], true);
    EXPECT_EQ(r["shows"]["dlDisabled"], true);
    EXPECT_EQ(r["shows"]["zipDisabled"], true);
    EXPECT_EQ(r["shows"]["fill"], std::to_string(p["pct"].get<int>()) + "%");
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"dl_engine", "extract_engine", "dl_model", "extract_model"}));
  const double engine_mb = static_cast<double>(engine_zip_.size()) / 1048576.0;
  const auto& first = progress.front();
  EXPECT_NEAR(first["p"]["tot"].get<double>(), engine_mb, 1e-9);  // the server's length
  char first_text[80];
  std::snprintf(first_text, sizeof first_text, "Engine: %d%% (%.1f / %.1f MB)", first["p"]["pct"].get<int>(),
                first["p"]["cur"].get<double>(), engine_mb);
  EXPECT_EQ(first["shows"]["sub"], first_text);
  const auto engine_steps = std::count_if(progress.begin(), progress.end(),
                                          [](const auto& r) { return r["p"]["stage"] == "dl_engine"; });
  EXPECT_GT(engine_steps, 5);

  // On disk: the engine folder and the English model, with their versions.
  EXPECT_EQ(read_text_file(root / "engine" / "libvosk.so"), k_engine_lib);
  EXPECT_EQ(read_text_file(root / "engine" / "vosk_api.h"), "/* api */");
  EXPECT_TRUE(fs::is_regular_file(root / "models" / "en" / "conf" / "model.conf"));
  EXPECT_EQ(read_text_file(root / "models" / "en" / "am" / "final.mdl"), k_model_data);
  const auto meta = nlohmann::json::parse(read_text_file(root / "meta.json").value_or("null"));
  EXPECT_EQ(meta["engine_version"], "0.3.45") << meta.dump();
  EXPECT_EQ(meta["models"]["en"]["version"], "0.15") << meta.dump();

  // One job: the second request reached the program, yet the typed address was kept, the second
  // manifest was never fetched and each archive came once.
  const std::string log = app->log();
  std::size_t commands = 0;
  for (auto at = log.find("command addon_download\n"); at != std::string::npos; at = log.find("command addon_download\n", at + 1))
    ++commands;
  EXPECT_EQ(commands, 2u) << log;
  EXPECT_EQ(saved_config()["teleprompter_addon_manifest_url"], url);
  EXPECT_EQ(manifest_requests("/good.json"), 1u);
  EXPECT_EQ(manifest_requests("/second.json"), 0u);
  EXPECT_EQ(archive_requests("/engine.zip"), 1u);
  EXPECT_EQ(archive_requests("/model-en.zip"), 1u);

  // The report shows beside the add-on's buttons, where the download was asked for, and only there:
  // not again on the Record tab's dock.
  EXPECT_EQ(wait_page("__q.shown('#fb-addon') ? __q.text('#fb-addon') : ''"), "Level 2 Speech Pack installed!");
  ASSERT_TRUE(click("#tab-record"));
  EXPECT_EQ(wait_page("__q.shown('#status-line') ? __q.text('#status-line') : ''"), "Ready to capture cleanly");
}

// A download that fails its checksum or is cancelled installs nothing and ends the busy state with
// the reason in the status line.
TEST_F(AddonPage, AFailedOrCancelledDownloadInstallsNothing) {
  ASSERT_NO_FATAL_FAILURE(launch({{"teleprompter_speech_lang", "en"}}));
  struct Case {
    const char* manifest;
    bool cancel;
    std::string status;
  };
  const Case cases[] = {
      {"/bad-sha.json", false, "Checksum mismatch: " + sha256_hex(engine_zip_)},
      {"/slow.json", true, "Download cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    ASSERT_EQ(page("__q.manifestAndPress(" + js(manifests_->url(c.manifest)) + ", '#addon-dl')", "'ok'"), "ok");
    if (c.cancel) {
      // Pressed once the slow archive was asked for (Cancel shows as soon as the job is busy,
      // before the manifest is even read), while it is still coming.
      ASSERT_TRUE(wait_until([&] { return archive_requests("/engine-slow.zip") == 1; }, 60s)) << app->log();
      ASSERT_TRUE(click("#addon-cancel")) << app->log();
    }
    const auto done = addon_once("a.line === " + js(c.status) + " && !a.track && !a.cancel && !a.dlDisabled", 90s);
    ASSERT_FALSE(done.is_null()) << app->log() << addon_once("true").dump();
    EXPECT_EQ(done["status"], k_not_installed);
    EXPECT_EQ(done["dl"], "Download / Install");
    expect_nothing_installed();
  }
  // The slow archive never finished, and no model was asked for after either failure.
  EXPECT_EQ(archive_requests("/model-en.zip"), 0u);
  EXPECT_EQ(archive_requests("/engine-slow.zip"), 1u);
}

// Install / Update from .zip through the real file picker, then Uninstall: the pack arrives with
// local versions, then the folder is emptied and Level 2 sync falls back to timed.
TEST_F(AddonPage, InstallsAChosenArchiveThenUninstalls) {
  ASSERT_NO_FATAL_FAILURE(launch({{"teleprompter_speech_lang", "vi"}, {"teleprompter_sync_mode", "speech_follow"}}));
  auto files = engine_files();
  for (auto& m : model_files("vosk-model-small-vn-0.4")) files.push_back(m);
  const fs::path archive = home / "packs" / "tavrino-pack.zip";
  fs::create_directories(archive.parent_path());
  make_zip(archive, files);

  ASSERT_TRUE(click("#addon-zip"));
  ASSERT_TRUE(app->wait_for_log("file picker open")) << app->log();
  // The dialog once it is mapped: keys sent before that reach widgets not yet realized.
  const auto dialog_file = home / "dialog.out";
  ASSERT_EQ(x.run({"sh", "-c", "timeout 20 xdotool search --sync --onlyvisible --name '^Install speech add-on$' | head -1 > '" +
                                   dialog_file.string() + "'"}),
            0) << app->log();
  std::string dialog = read_text_file(dialog_file).value_or("");
  dialog.erase(dialog.find_last_not_of("\n") + 1);
  ASSERT_FALSE(dialog.empty()) << app->log();
  ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", dialog}), 0);
  ASSERT_EQ(x.run({"xdotool", "key", "--window", dialog, "ctrl+l"}), 0);
  ASSERT_EQ(x.run({"xdotool", "type", "--window", dialog, archive.string()}), 0);
  // The picker takes Return only once it has looked the typed file up, so it is pressed until
  // the picker answers.
  ASSERT_TRUE(wait_until([&] {
    if (app->log().find("file picked " + archive.string() + "\n") != std::string::npos) return true;
    x.run({"xdotool", "key", "--window", dialog, "Return"});
    return false;
  }, 30s)) << app->log();
  ASSERT_TRUE(app->wait_for_log("tavrino: status Installed offline pack (engine, model:vi)\n")) << app->log();

  const auto ready = addon_once("a.status.startsWith('Ready')");
  ASSERT_FALSE(ready.is_null()) << app->log();
  EXPECT_EQ(ready["status"], "Ready — Engine vlocal • Model VI vlocal (" + shown_size(root) + " MB)");
  EXPECT_EQ(ready["line"], "Installed offline pack (engine, model:vi)");
  EXPECT_EQ(ready["delDisabled"], false);
  EXPECT_EQ(read_text_file(root / "engine" / "libvosk.so"), k_engine_lib);
  EXPECT_EQ(read_text_file(root / "models" / "vi" / "am" / "final.mdl"), k_model_data);
  const auto meta = nlohmann::json::parse(read_text_file(root / "meta.json").value_or("null"));
  EXPECT_EQ(meta["engine_version"], "local") << meta.dump();
  EXPECT_EQ(meta["models"]["vi"]["version"], "local") << meta.dump();
  EXPECT_TRUE(fs::exists(archive));  // the chosen archive is left where it was

  ASSERT_TRUE(click("#addon-del"));
  ASSERT_TRUE(app->wait_for_log("tavrino: status Level 2 add-on uninstalled.\n")) << app->log();
  expect_nothing_installed();
  EXPECT_TRUE(wait_until([&] { return saved_config()["teleprompter_sync_mode"] == "timed"; }, 10s))
      << read_text_file(app->config_file()).value_or("");
  const auto gone = addon_once("a.status === " + js(k_not_installed));
  ASSERT_FALSE(gone.is_null()) << app->log();
  EXPECT_EQ(gone["line"], "Level 2 add-on uninstalled.");
  EXPECT_EQ(gone["delDisabled"], true);
  EXPECT_EQ(wait_page("__q.el('#sync-timed').classList.contains('active') ? 'yes' : ''"), "yes");
}

// Check Updates against what is installed: the server's manifest when it can be had, else the
// built-in catalog; the page names which, and the address is kept.
TEST_F(AddonPage, UpdateCheckNamesItsSourceAndWhatIsAvailable) {
  write_text_file(root / "engine" / "libvosk.so", "engine");
  write_text_file(root / "models" / "en" / "conf" / "model.conf", "--sample-frequency=16000\n");
  write_text_file(root / "meta.json", R"({"engine_version": "0.3.44", "models": {"en": {"version": "0.15"}}})");
  ASSERT_NO_FATAL_FAILURE(launch({{"teleprompter_speech_lang", "en"}}));
  const auto installed = addon_once("a.status.startsWith('Ready')");
  ASSERT_FALSE(installed.is_null()) << app->log();
  EXPECT_EQ(installed["status"], "Ready — Engine v0.3.44 • Model EN v0.15 (0 MB)");
  EXPECT_EQ(installed["dl"], "Update Pack");

  struct Case {
    std::string url;
    std::string source;
    bool has_update;
    std::string sub;
  };
  const Case cases[] = {
      {manifests_->url("/good.json"), "manifest", true, "Available (Server): Engine v0.3.45 • Model v0.15"},
      {manifests_->url("/older.json"), "manifest", false, "Up to date (Server)."},
      {"https://127.0.0.1:1/manifest.json", "builtin", true, "Available (Catalog): Engine v0.3.45 • Model v0.15"},
      {"http" + manifests_->url("/good.json").substr(5), "builtin", true,
       "Available (Catalog): Engine v0.3.45 • Model v0.15"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ++n;
    ASSERT_EQ(page("__q.manifestAndPress(" + js(c.url) + ", '#addon-chk')", "'ok'"), "ok");
    const std::string got =
        wait_page("__rec.checks.length >= " + std::to_string(n) + " ? JSON.stringify(__rec.checks[" +
                  std::to_string(n - 1) + "]) : ''");
    ASSERT_FALSE(got.empty()) << app->log();
    const auto check = nlohmann::json::parse(got);
    EXPECT_EQ(check["r"]["source"], c.source) << got;
    EXPECT_EQ(check["r"]["has_update"], c.has_update) << got;
    EXPECT_EQ(check["r"]["needs_install"], false) << got;
    EXPECT_EQ(check["sub"], c.sub);
    EXPECT_EQ(wait_page("__q.text('#addon-sub')"), c.sub);
    EXPECT_TRUE(wait_until([&] { return saved_config()["teleprompter_addon_manifest_url"] == c.url; }, 10s))
        << read_text_file(app->config_file()).value_or("");
  }
  // A check installs nothing.
  EXPECT_EQ(archive_requests("/engine.zip"), 0u);
  EXPECT_EQ(read_text_file(root / "engine" / "libvosk.so"), "engine");
}

// An engine the maker's manifest gives no digest for is refused before anything is fetched, with
// the reason in the user's language; the archive import says it is the user's own choice.
TEST_F(AddonPage, AnEngineWithoutADigestIsRefused) {
  ASSERT_NO_FATAL_FAILURE(launch({{"teleprompter_speech_lang", "en"}}));
  EXPECT_EQ(wait_page("__q.text('#addon-zip')"), "Install your own .zip (not checked by Tavrino)...");
  struct Case {
    std::string language;
    std::string status;
  };
  const Case cases[] = {
      {"en",
       "The speech engine can't be verified: the add-on manifest from Tavrino's maker gives no SHA-256 digest for it. "
       "Nothing was installed or loaded. To use a pack you trust, choose \"Install your own .zip\"."},
      {"vi",
       "Không thể xác minh bộ máy nhận dạng giọng nói: danh mục của nhà phát triển Tavrino không có mã SHA-256 cho nó. "
       "Chưa có gì được cài đặt hay nạp. Để dùng một gói bạn tin cậy, hãy chọn \"Tự cài từ .zip của bạn\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    ASSERT_EQ(page("window.ipc.postMessage(JSON.stringify({action: 'update_config', patch: {language: " + js(c.language) +
                       "}}))",
                   "'ok'"),
              "ok");
    const std::string shown = c.language == "vi" ? "VI" : "EN";
    ASSERT_EQ(wait_page("__q.text('#quick-lang') === " + js(shown) + " ? 'yes' : ''"), "yes") << app->log();
    // /older.json offers an engine without a digest.
    ASSERT_EQ(page("__q.manifestAndPress(" + js(manifests_->url("/older.json")) + ", '#addon-dl')", "'ok'"), "ok");
    const auto done = addon_once("a.line === " + js(c.status) + " && !a.track && !a.dlDisabled", 60s);
    ASSERT_FALSE(done.is_null()) << app->log() << addon_once("true").dump();
    expect_nothing_installed();
  }
  EXPECT_EQ(manifest_requests("/older.json"), 2u);
  EXPECT_EQ(archive_requests("/engine.zip"), 0u);
  EXPECT_EQ(archive_requests("/model-en.zip"), 0u);
}

}  // namespace
}  // namespace tavrino::test
