// The speech add-on's engine is native code: the download job installs one only with a digest
// from a manifest on the maker's allow-listed hosts. Against real HTTPS servers with their own
// authority, a real engine library of ours (fake_vosk, which notes every time it is loaded) in
// archives made with libzip, and the real add-on folder under a private XDG_DATA_HOME and TMPDIR.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>

#include "speech_sync/addon_manager.hpp"
#include "speech_sync/vosk_library.hpp"
#include "support/scoped_env.hpp"
#include "support/test_archives.hpp"
#include "support/test_https_server.hpp"

namespace tavrino::speech {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::make_zip;
using test::sha256_hex;
using test::TestHttpsServer;
using test::ZipItem;

// Starts three local HTTPS servers for the suite, one with archives, one that plays the maker and
// one that plays a foreign mirror, and runs the download job against them. The archives come first
// because the manifests quote their URLs and digest, and the mirror precedes the maker because a
// maker route redirects to it. SetUp gives a test its own data and temp folders. The outcome is
// judged by the result, the engine requests counted on the archive server, the files on disk and
// the marker file that the fake engine writes when loaded.
const std::string k_engine_lib = test::read_text_file(TAVRINO_FAKE_VOSK).value_or("");

std::vector<ZipItem> model_items() {
  return {{"vosk-model-small-en-us-0.15/conf/model.conf", "--sample-frequency=16000\n"},
          {"vosk-model-small-en-us-0.15/am/final.mdl", "model"}};
}

// The cast to unsigned char comes first because std::toupper is undefined for the negative values
// a plain char can hold.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Servers and their request logs are shared by the suite, folders and environment belong to one
// test. Request counts therefore have to be compared before and after a step, not with zero.
class AddonEngineTrust : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_zip_ = make_zip({{"vosk-linux-x86_64-0.3.45/libvosk.so", k_engine_lib}});
    const std::string model_zip = make_zip(model_items());
    auto with_engine = model_items();  // a model's archive (data, no digest) carrying an engine
    // These bytes differ from k_engine_lib, so the content of the installed file tells which
    // archive it came from.
    with_engine.push_back({"vosk-linux-x86_64-0.3.45/libvosk.so", "smuggled"});
    const std::string smuggling_zip = make_zip(with_engine);

    auto archives = TestHttpsServer::start({
        {"/engine.zip", HttpResponse{200, engine_zip_, {}}},
        {"/model.zip", HttpResponse{200, model_zip, {}}},
        {"/smuggling-model.zip", HttpResponse{200, smuggling_zip, {}}},
    });
    // There is no running test to fail here. The text is kept, the return leaves maker_ null, and
    // SetUp fails on that with the stored text.
    if (!archives) return fail(archives.error());
    archives_ = std::move(*archives);
    const auto entry = [&](const std::string& path, const std::string& sha) {
      return nlohmann::json{{"version", "0.3.45"}, {"url", archives_->url(path)}, {"size_mb", 1}, {"sha256", sha}};
    };
    const auto manifest = [&](const std::string& engine_sha, const std::string& model_path) {
      return nlohmann::json{{"engine", entry("/engine.zip", engine_sha)}, {"models", {{"en", entry(model_path, "")}}}}
          .dump();
    };
    const std::string verified = manifest(sha256_hex(engine_zip_), "/model.zip");
    // The same good manifest under a host name that is not the maker's (localhost).
    auto mirror = TestHttpsServer::start({{"/verified.json", HttpResponse{200, verified, {}}}});
    if (!mirror) return fail(mirror.error());
    mirror_ = std::move(*mirror);
    const std::string elsewhere = "https://localhost:" + std::to_string(mirror_->port()) + "/verified.json";
    // Each route changes one thing about the good manifest: letter case and padding of the digest,
    // its absence, its length (4 hex digits where SHA-256 has 64), the model archive, or the host
    // that finally answers.
    auto maker = TestHttpsServer::start({
        {"/verified.json", HttpResponse{200, verified, {}}},
        {"/upper.json", HttpResponse{200, manifest("  " + upper(sha256_hex(engine_zip_)) + " ", "/model.zip"), {}}},
        {"/unverified.json", HttpResponse{200, manifest("", "/model.zip"), {}}},
        {"/short-digest.json", HttpResponse{200, manifest("ab12", "/model.zip"), {}}},
        {"/smuggling.json", HttpResponse{200, manifest(sha256_hex(engine_zip_), "/smuggling-model.zip"), {}}},
        {"/hop.json", HttpResponse{302, "", {{"Location", elsewhere}}}},
    });
    if (!maker) return fail(maker.error());
    // Set last of the three, so a non-null maker_ means that all servers are running.
    maker_ = std::move(*maker);
    elsewhere_ = elsewhere;
  }
  static void fail(const std::string& why) { start_error_ = why; }
  static void TearDownTestSuite() {
    maker_.reset();
    mirror_.reset();
    archives_.reset();
  }

  void SetUp() override {
#ifndef TAVRINO_TEST_BUILD
    GTEST_SKIP() << "release build: the test authority is not read";
#endif
    ASSERT_NE(maker_, nullptr) << start_error_;
    // An unreadable library becomes an empty string at start-up, and the byte comparisons in the
    // tests would then prove nothing.
    ASSERT_GT(k_engine_lib.size(), 0u);
    data_ = std::make_unique<test::TempDir>();
    tmp_ = std::make_unique<test::TempDir>();
    env_.set("XDG_DATA_HOME", data_->path().string());
    env_.set("TMPDIR", tmp_->path().string());
    env_.set("TAVRINO_TEST_CA_FILE", maker_->ca_file());
    env_.set("TAVRINO_TEST_MAKER_BASE_URL", maker_->url());  // 127.0.0.1: localhost is another host
    // The marker lies beside the install roots, not inside one, so writing it cannot make a
    // refused root exist.
    env_.set("TAVRINO_FAKE_VOSK_LOADED", (data_->path() / "loaded").string());
    env_.set("no_proxy", "127.0.0.1,localhost");
    env_.set("NO_PROXY", "127.0.0.1,localhost");
  }

  // Forced, without a progress callback, and with a flag that nobody sets, so a failure cannot
  // come from a cancellation.
  std::expected<AddonStatus, std::string> download(const fs::path& root, const std::string& url) {
    std::atomic<bool> cancel = false;
    return download_addon(root, "en", url, true, {}, cancel);
  }
  // A missing marker reads as an empty string, which the tests take as not loaded.
  std::string loaded() const { return test::read_text_file(data_->path() / "loaded").value_or(""); }
  std::size_t engine_requests() const {
    std::size_t n = 0;
    for (const auto& r : archives_->requests()) n += r.path == "/engine.zip";
    return n;
  }
  // This iterator throws on error, so a vanished temp folder fails the test instead of passing for
  // an empty one.
  std::set<std::string> temp_names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_->path())) out.insert(e.path().filename().string());
    return out;
  }

  static inline std::unique_ptr<TestHttpsServer> archives_, mirror_, maker_;
  static inline std::string start_error_, engine_zip_, elsewhere_;
  test::ScopedEnv env_;
  std::unique_ptr<test::TempDir> data_, tmp_;
};

// Without a digest the maker vouches for, nothing is fetched, installed or loaded.
TEST_F(AddonEngineTrust, AnEngineWithoutAVouchedDigestIsRefused) {
  struct Case {
    std::string name, url;
  };
  const Case cases[] = {
      {"empty digest from the maker", maker_->url("/unverified.json")},
      {"malformed digest from the maker", maker_->url("/short-digest.json")},
      {"digest from another host", elsewhere_},
      {"redirected to another host", maker_->url("/hop.json")},
      {"the built-in manifest (no digests)", "https://127.0.0.1:1/unreachable.json"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own root, root0 to root4, so a file written by one cannot be blamed on the
    // next.
    const fs::path root = data_->path() / ("root" + std::to_string(n++));
    const std::size_t before = engine_requests();
    const auto result = download(root, c.url);
    // Success is turned into the text "installed", so one comparison catches both a wrong error
    // and an unwanted install.
    EXPECT_EQ(result ? std::string("installed") : result.error(), k_engine_unverified_error);
    EXPECT_FALSE(fs::exists(root)) << "something of the pack was written";
    EXPECT_EQ(engine_requests(), before);
    EXPECT_EQ(temp_names(), std::set<std::string>{});
  }
  EXPECT_EQ(loaded(), "");
}

// With the maker's digest the engine is installed; only loading it runs its code.
TEST_F(AddonEngineTrust, AnEngineWithTheMakersDigestIsInstalledAndLoads) {
  for (const std::string path : {"/verified.json", "/upper.json"}) {
    SCOPED_TRACE(path);
    // "/verified.json" has 14 characters: from index 1, 14 - 6 = 8 of them give "verified".
    // "/upper.json" gives "upper" in the same way.
    const fs::path root = data_->path() / path.substr(1, path.size() - 6);
    const auto result = download(root, maker_->url(path));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->ready);
    EXPECT_EQ(test::read_text_file(engine_library(root)), k_engine_lib);
    EXPECT_EQ(temp_names(), std::set<std::string>{});
  }
  EXPECT_EQ(loaded(), "") << "installing ran the engine's code";
  // Uses the root from the first pass of the loop. A single line in the marker afterwards means
  // one load, although the engine was installed twice.
  auto library = VoskLibrary::load(engine_library(data_->path() / "verified"));
  ASSERT_TRUE(library.has_value()) << library.error();
  EXPECT_EQ(loaded(), "loaded\n");
}

// A model's archive is data and has no digest: an engine inside it is not installed.
TEST_F(AddonEngineTrust, AModelsArchiveInstallsNoEngine) {
  const fs::path root = data_->path() / "root";
  // The engine's digest in this manifest is right, so the job must succeed: the extra library in
  // the model's archive is passed over, not treated as an error.
  const auto result = download(root, maker_->url("/smuggling.json"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->model_ready);
  EXPECT_EQ(test::read_text_file(engine_library(root)), k_engine_lib);  // the verified one
}

}  // namespace
}  // namespace tavrino::speech
