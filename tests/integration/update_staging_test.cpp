// The update download's time limit and cancel against a real HTTPS server that trickles the
// build one byte at a time, and a staging folder that cannot be made; the real updater, with a
// small program of our own standing in for the installed build and the new one.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/test_https_server.hpp"
#include "support/test_archives.hpp"
#include "updater/updater.hpp"

namespace tavrino::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpResponse;
using test::TestHttpsServer;

const std::string k_old_build = test::read_text_file(TAVRINO_UPDATE_PROBE_OLD).value_or("");
const std::string k_new_build = test::read_text_file(TAVRINO_UPDATE_PROBE_NEW).value_or("");

class UpdateStaging : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One byte every five seconds, its whole length announced: each silence is short, the end
    // is hours away.
    auto s = TestHttpsServer::start({
        {"/builds/trickle", HttpResponse{.status = 200, .body = k_new_build, .chunk_bytes = 1, .chunk_pause_ms = 5000}},
        {"/builds/new", HttpResponse{200, k_new_build}},
    });
    if (s) server_ = std::move(*s);
    else start_error_ = s.error();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr) << start_error_;
    ASSERT_GT(k_new_build.size(), 8192u);
    env_.set("no_proxy", "127.0.0.1,localhost");
    env_.set("NO_PROXY", "127.0.0.1,localhost");
    env_.set("TAVRINO_TEST_MAKER_BASE_URL", server_->url());
    env_.set("TAVRINO_TEST_CA_FILE", server_->ca_file());
    env_.set("TMPDIR", temp_.path().string());
    target_ = {install_.path() / "tavrino", 4300, update_temp_dir()};
    test::write_text_file(target_.executable, k_old_build);
    fs::permissions(target_.executable, fs::perms(0750));
  }

  AvailableUpdate offer(const std::string& path) const {
    return AvailableUpdate{"3.2.0", "", "tavrino", "", 320, server_->url(path), test::sha256_hex(k_new_build)};
  }
  std::set<std::string> temp_files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(temp_.path())) names.insert(e.path().filename().string());
    return names;
  }
  std::size_t requests_for(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_->requests()) n += r.path == path;
    return n;
  }

  static inline std::unique_ptr<TestHttpsServer> server_;
  static inline std::string start_error_;
  test::ScopedEnv env_;
  test::TempDir temp_, install_;
  InstallTarget target_;
};

// The limit follows the announced size; a floor of one second at a fast pace makes it short here.
TEST_F(UpdateStaging, ATricklingDownloadEndsAtItsTimeLimit) {
  UpdateService quick = default_update_service();
  quick.pace = DownloadPace{1s, 1u << 30};
  const auto result = install_update(offer("/builds/trickle"), target_, quick);
  EXPECT_EQ(result ? std::string("installed") : result.error(), "Update download too slow: it did not finish in time");
  EXPECT_EQ(temp_files(), std::set<std::string>{});
  EXPECT_EQ(test::read_text_file(target_.executable), k_old_build);
}

// Cancelled while the bytes trickle in: it ends soon after, leaving nothing behind.
TEST_F(UpdateStaging, ACancelledDownloadEndsAndLeavesNothing) {
  std::atomic<bool> cancel = false;
  UpdateService service = default_update_service();
  service.cancel = &cancel;
  std::jthread canceller([&](std::stop_token stop) {
    while (!stop.stop_requested() && requests_for("/builds/trickle") == 0) std::this_thread::sleep_for(20ms);
    cancel = true;
  });
  const auto result = install_update(offer("/builds/trickle"), target_, service);
  EXPECT_EQ(result ? std::string("installed") : result.error(), "Download cancelled");
  EXPECT_EQ(temp_files(), std::set<std::string>{});
  EXPECT_EQ(test::read_text_file(target_.executable), k_old_build);
}

// A staging folder that cannot be made says where.
TEST_F(UpdateStaging, AFolderThatCannotBeMadeIsNamed) {
  target_.temp_dir = temp_.path() / "missing";
  const auto result = stage_update(offer("/builds/new"), target_);
  EXPECT_EQ(result ? std::string("staged") : result.error(),
            "Cannot make a staging folder: " + (target_.temp_dir / "tavrino-4300-update-XXXXXX").string() +
                ": No such file or directory (0x00000002)");
  EXPECT_EQ(temp_files(), std::set<std::string>{});
}

}  // namespace
}  // namespace tavrino::updater
