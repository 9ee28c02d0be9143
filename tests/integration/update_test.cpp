// The self-update in the real program, against a real HTTPS server with its own authority
// standing in for the maker's: the start-up check's banner, the manual check, a refused
// download, one install at a time, and a real newer build (the same program linked with another
// version) downloaded, verified, swapped in over a copy of the program in an install folder of
// the test's own after it exits, and started.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "app_harness.hpp"
#include "support/page_script.hpp"
#include "support/test_archives.hpp"
#include "support/test_https_server.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


std::string manifest(const std::string& version, int build, const std::string& sha) {
  return nlohmann::json{{"apps",
                         {{{"id", "tavrino"},
                           {"name", "Tavrino"},
                           {"version", version},
                           {"buildCode", build},
                           {"apkUrl", "/builds/tavrino"},
                           {"apkFileName", "tavrino"},
                           {"sha256", sha}}}}}
      .dump();
}

bool process_alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    next_build = read_text_file(TAVRINO_NEXT_BINARY).value_or("");
    ASSERT_GT(next_build.size(), 4096u);
    // A copy of the program in an install folder of our own, so that the swap replaces it.
    fs::create_directories(install.path());
    fs::copy_file(TAVRINO_BINARY, program());
    fs::permissions(program(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    old_build = read_text_file(program()).value_or("");
    inspector_port = free_tcp_port();
    ASSERT_NE(inspector_port, 0);
  }

  void TearDown() override {
    if (proc && proc->wait_exit(0ms) == std::nullopt) {
      app->send_close(app->wait_for_main_window(5s));
      EXPECT_TRUE(proc->wait_exit(20s)) << app->log();
    }
    if (started_pid > 0 && process_alive(started_pid)) kill(started_pid, SIGTERM);
  }

  fs::path program() const { return install.path() / "tavrino"; }

  void serve(TestHttpsServer::Routes routes) {
    auto s = TestHttpsServer::start(std::move(routes));
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
  }

  void start_app() {
    app = std::make_unique<AppHarness>(
        x, std::map<std::string, std::string>{
               {"TAVRINO_TEST_MAKER_BASE_URL", server->url()},
               {"TAVRINO_TEST_CA_FILE", server->ca_file()},
               {"TMPDIR", tmp.path().string()},
               {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(inspector_port)}});
    app->write_config(R"({"language": "en"})");
    proc = app->launch_binary(program());
    ASSERT_NE(app->wait_for_main_window(), 0u) << app->log();
    ASSERT_TRUE(app->wait_for_log("command ready")) << app->log();
  }

  std::string page(const std::string& setup, const std::string& poll) {
    return run_in_page(inspector_port, app->home(), "{" + setup + "\n}", "{" + poll + "\n}", 40s).value_or("");
  }
  // The banner once it shows, with its text.
  std::string banner() {
    return page("1", "const b = document.getElementById('update-banner'); b && !b.hidden ? b.textContent : ''");
  }
  void click(const std::string& id) {
    ASSERT_EQ(page("1", "const b = document.getElementById('" + id + "'); if (b && !b.hidden) b.click(); b && !b.hidden ? 'ok' : ''"),
              "ok");
  }
  // Requests for `path`, with any query.
  std::size_t requests_for(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server->requests()) n += r.path == path || r.path.starts_with(path + "?");
    return n;
  }

  XvfbSession x{{.width = 1280, .height = 720}};
  TempDir install, tmp;
  std::string next_build, old_build;
  std::unique_ptr<TestHttpsServer> server;
  std::unique_ptr<AppHarness> app;
  std::unique_ptr<ChildProcess> proc;
  int inspector_port = 0;
  pid_t started_pid = 0;
};

// The start-up check finds the newer build and shows the banner; pressing it downloads and
// verifies the build, the program closes, and the swap puts the new build in its place and
// starts it.
TEST_F(Update, ANewerBuildIsInstalledOverTheProgramAndStarted) {
  ASSERT_NO_FATAL_FAILURE(serve({{"/apps.json", HttpResponse{200, manifest("3.1.1", 311, sha256_hex(next_build))}},
                                 {"/builds/tavrino", HttpResponse{200, next_build}}}));
  ASSERT_NO_FATAL_FAILURE(start_app());
  EXPECT_EQ(banner(), "Update v3.1.1");
  ASSERT_NO_FATAL_FAILURE(click("update-banner"));
  ASSERT_TRUE(proc->wait_exit(60s)) << app->log();
  EXPECT_TRUE(app->log().find("update staged") != std::string::npos) << app->log();

  // The new build replaces the program whole and runs (a whole new program starting: slow on a
  // busy machine).
  ASSERT_TRUE(wait_until([&] { return read_text_file(program()).value_or("") == next_build; }, 30s));
  ASSERT_TRUE(wait_until([&] { return app->wait_for_main_window(1s) != 0; }, 90s)) << "the new build did not show its window\n" << app->log();
  EXPECT_EQ(page("1", "document.body.textContent.includes('3.1.1') ? 'new' : ''"), "new");
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) == program()) started_pid = std::stoi(e.path().filename().string());
  }
  ASSERT_GT(started_pid, 0);
  for (const auto& e : fs::directory_iterator(tmp.path()))  // staged build and script removed
    EXPECT_FALSE(e.path().filename().string().starts_with("tavrino_")) << e.path();
  EXPECT_EQ(fs::status(program()).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  app->send_close(app->wait_for_main_window(5s));
  EXPECT_TRUE(wait_until([&] { return !process_alive(started_pid); }, 20s));
}

// A manual check says what it found; a download that fails its digest is refused with the
// status text, the program untouched; a second press while one install runs starts no other.
TEST_F(Update, ManualCheckAndARefusedDownload) {
  TestHttpsServer::Routes routes{
      {"/apps.json", HttpResponse{200, manifest("3.1.1", 311, std::string(64, 'a'))}},
      // Held until the second press has reached the program, so the first download is running then.
      {"/builds/tavrino", HttpResponse{.status = 200, .body = next_build, .held = true}}};
  ASSERT_NO_FATAL_FAILURE(serve(std::move(routes)));
  ASSERT_NO_FATAL_FAILURE(start_app());
  EXPECT_EQ(banner(), "Update v3.1.1");
  ASSERT_NO_FATAL_FAILURE(click("update-banner"));
  ASSERT_TRUE(wait_until([&] { return requests_for("/builds/tavrino") == 1; }, 60s)) << app->log();
  ASSERT_NO_FATAL_FAILURE(click("update-banner"));
  const auto presses = [&] {
    const std::string log = app->log();
    std::size_t n = 0;
    for (auto at = log.find("command apply_update\n"); at != std::string::npos; at = log.find("command apply_update\n", at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(wait_until([&] { return presses() == 2; }, 20s)) << app->log();
  server->release();
  ASSERT_TRUE(app->wait_for_log("status Downloaded update failed SHA-256 verification", 60s)) << app->log();
  EXPECT_EQ(requests_for("/builds/tavrino"), 1u);
  EXPECT_EQ(read_text_file(program()).value_or(""), old_build);
  EXPECT_EQ(proc->wait_exit(0ms), std::nullopt);  // still running

  // Pressing again after the failure tries again.
  ASSERT_NO_FATAL_FAILURE(click("update-banner"));
  ASSERT_TRUE(wait_until([&] { return requests_for("/builds/tavrino") == 2; }, 60s));
}

TEST_F(Update, ManualCheckSaysWhenNothingIsNewer) {
  ASSERT_NO_FATAL_FAILURE(serve({{"/apps.json", HttpResponse{200, manifest("3.1.0", 310, std::string(64, 'a'))}}}));
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_EQ(page("window.ipc.postMessage(JSON.stringify({action: 'check_update'}))", "'ok'"), "ok");
  EXPECT_EQ(page("1", "document.body.textContent.includes('You are on the latest version.') ? 'yes' : ''"), "yes");
  EXPECT_EQ(page("1", "document.getElementById('update-banner').hidden ? 'none' : ''"), "none");
}

// While the maker's server keeps a manual check waiting, the window goes on answering, and
// quitting does not wait for the check's time-outs.
TEST_F(Update, AStalledServerKeepsNothingWaiting) {
  ASSERT_NO_FATAL_FAILURE(serve({{"/apps.json", HttpResponse{.status = 200, .body = "{}", .stall_after = 0}}}));
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_EQ(page("window.ipc.postMessage(JSON.stringify({action: 'check_update'}))", "'ok'"), "ok");
  // The start-up check's request and the manual one both wait.
  ASSERT_TRUE(wait_until([&] { return requests_for("/apps.json") == 2; }, 20s));
  ASSERT_EQ(page("window.ipc.postMessage(JSON.stringify({action: 'update_config', patch: {theme: 'dark'}}))", "'ok'"),
            "ok");
  ASSERT_TRUE(wait_until([&] { return read_text_file(app->config_file()).value_or("").find("\"dark\"") != std::string::npos; },
                         20s));
  const auto asked = std::chrono::steady_clock::now();
  app->send_close(app->wait_for_main_window(5s));
  ASSERT_TRUE(proc->wait_exit(20s)) << app->log();
  // The check would wait 45 s for the answer's head by its time-outs.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
}

// A download that trickles can be cancelled from the banner: it ends, leaves nothing in the
// temporary folder, and the banner offers the update again.
TEST_F(Update, TheBannersCancelEndsATricklingDownload) {
  ASSERT_NO_FATAL_FAILURE(serve(
      {{"/apps.json", HttpResponse{200, manifest("3.1.1", 311, sha256_hex(next_build))}},
       {"/builds/tavrino", HttpResponse{.status = 200, .body = next_build, .chunk_bytes = 1, .chunk_pause_ms = 5000}}}));
  ASSERT_NO_FATAL_FAILURE(start_app());
  EXPECT_EQ(banner(), "Update v3.1.1");
  ASSERT_NO_FATAL_FAILURE(click("update-banner"));
  // Under way: the banner says so and offers Cancel.
  ASSERT_EQ(page("1", "const c = document.getElementById('update-cancel'); c && !c.hidden && c.textContent === 'Cancel' && "
                      "document.getElementById('update-banner').textContent === 'Downloading update v3.1.1' ? 'ok' : ''"),
            "ok") << app->log();
  ASSERT_TRUE(wait_until([&] { return requests_for("/builds/tavrino") == 1; }, 30s));
  ASSERT_NO_FATAL_FAILURE(click("update-cancel"));
  ASSERT_TRUE(app->wait_for_log("status Update download cancelled.", 30s)) << app->log();
  EXPECT_EQ(page("1", "const c = document.getElementById('update-cancel'), b = document.getElementById('update-banner');"
                      "c.hidden && !b.hidden && b.textContent === 'Update v3.1.1' && "
                      "document.body.textContent.includes('Update download cancelled.') ? 'ok' : ''"),
            "ok");
  EXPECT_EQ(read_text_file(program()).value_or(""), old_build);
  EXPECT_EQ(proc->wait_exit(0ms), std::nullopt);  // still running
  for (const auto& e : fs::directory_iterator(tmp.path())) EXPECT_FALSE(e.path().filename().string().starts_with("tavrino")) << e.path();
  // Offered again: pressing it starts another download.
  ASSERT_NO_FATAL_FAILURE(click("update-banner"));
  ASSERT_TRUE(wait_until([&] { return requests_for("/builds/tavrino") == 2; }, 30s));
}

}  // namespace
}  // namespace tavrino::test
