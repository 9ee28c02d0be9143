// The speech add-on jobs against a real HTTPS server with its own authority, real archives made
// with libzip, and the real add-on folder under a private XDG_DATA_HOME and TMPDIR.
#include "speech_sync/addon_manager.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/test_archives.hpp"
#include "support/test_https_server.hpp"

namespace tavrino::speech {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::TestHttpsServer;
using test::make_zip;
using test::random_bytes;
using test::sha256_hex;
using test::ZipItem;

// Runs the add-on code from end to end: manifest choice, update check, download with progress,
// extraction, status and uninstall. The suite setup builds archives, serves them from one HTTPS
// server, and then serves manifests from a second, since these need the archive URLs and digests.
// SetUp gives a test its own data and temp folders, and the test goes through install for an
// archive on disk or download for the whole job. Outcomes are judged by error texts, recorded
// progress, request logs and snapshots of the install folder, and teardown checks that the temp
// folder is empty.
template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
  return r ? std::string() : r.error();
}

// ---- Archives -------------------------------------------------------------------------------

std::string read_bytes(const fs::path& p) { return test::read_text_file(p).value_or(""); }


// Writes v lowest byte first, the order zip headers use, whatever the machine's own order: 1000
// (0x3e8) becomes e8 03 00 00. The caller must make sure that four bytes exist from `at` on,
// because the index is not checked.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Rewrites the uncompressed size that the local header and the central directory declare for
// `name`, as a hostile archive would.
void declare_size(const fs::path& path, const std::string& name, std::uint32_t size) {
  std::string bytes = read_bytes(path);
  int patched = 0;
  // A central directory record has 46 fixed bytes before its name, a local header 30, so this
  // bound keeps both name offsets inside the buffer. A name cut off by the end of the data simply
  // fails to match.
  for (std::size_t i = 0; i + 46 < bytes.size(); ++i) {
    // In a local header the uncompressed size is at offset 22 and the name at 30. The name is
    // compared as a prefix, so it must not also be the beginning of another entry's name.
    if (bytes.compare(i, 4, "PK\x03\x04") == 0 && bytes.compare(i + 30, name.size(), name) == 0) {
      put_u32(bytes, i + 22, size);
      ++patched;
    } else if (bytes.compare(i, 4, "PK\x01\x02") == 0 && bytes.compare(i + 46, name.size(), name) == 0) {
      // The central directory record keeps the same field at offset 24.
      put_u32(bytes, i + 24, size);
      ++patched;
    }
  }
  // One local header and one central record must match. Fewer means the entry is missing, more
  // that something else was changed too; in both cases the file on disk stays as it was.
  if (patched != 2) throw std::runtime_error("entry not found twice: " + name);
  test::write_text_file(path, bytes);
}


// Random data hardly shrinks when deflated, so the archive stays about as large as the library and
// its transfer takes many blocks.
const std::string k_engine_lib = random_bytes(2 * 1024 * 1024, 1);  // about 2 MB: many progress steps
const std::string k_model_data = random_bytes(300 * 1024, 2);

// The top folder has an entry of its own here, while model_items lists files alone, so extraction
// has to cope with archives that do and do not name their folders.
std::vector<ZipItem> engine_items() {
  return {{"vosk-linux-x86_64-0.3.45/", "", ZipItem::Kind::folder},
          {"vosk-linux-x86_64-0.3.45/libvosk.so", k_engine_lib},
          {"vosk-linux-x86_64-0.3.45/vosk_api.h", "/* api */"}};
}

// `top` can carry a language hint for the installer, as in "vosk-model-small-vn-0.4", or withhold
// it, as in plain "model".
std::vector<ZipItem> model_items(const std::string& top) {
  return {{top + "/conf/model.conf", "--sample-frequency=16000\n"},
          {top + "/am/final.mdl", k_model_data},
          {top + "/README", "small model\n"}};
}

// ---- Folders --------------------------------------------------------------------------------

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  // With an error code, a missing folder gives an empty set instead of an exception. An empty
  // result therefore means that the folder is empty or is not there.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.insert(it->path().filename().string());
  return out;
}

// Every file under `folder`, relative, with its bytes.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  // Two snapshots compare with ==, which catches an added, missing or changed file. Folders are
  // not recorded, so an empty one makes no difference. A missing root gives an empty map.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out[fs::relative(it->path(), folder).string()] = read_bytes(it->path());
  return out;
}

// ---- Fixture --------------------------------------------------------------------------------

class AddonManager : public ::testing::Test {
 protected:
  // A failed start cannot fail a test from here, so it leaves its text in start_error_ and SetUp
  // reports it. manifests_ is set last: when it is not null, both servers are running.
  static void SetUpTestSuite() {
    fixtures_ = std::make_unique<test::TempDir>();
    const fs::path f = fixtures_->path();
    engine_zip_ = make_zip(f / "engine.zip", engine_items());
    model_en_zip_ = make_zip(f / "vosk-model-small-en-us-0.15.zip", model_items("vosk-model-small-en-us-0.15"));
    model_vi_zip_ = make_zip(f / "vosk-model-small-vn-0.4.zip", model_items("vosk-model-small-vn-0.4"));

    // The cut archive sends half its bytes under the full length, so the connection ends too
    // early. The huge one declares 181 MiB (189792256 bytes) but carries the normal body of about
    // 2 MB, so a refusal for size can come from the header alone.
    auto archives = TestHttpsServer::start({
        {"/engine.zip", HttpResponse{200, engine_zip_, {}}},
        {"/model-en.zip", HttpResponse{200, model_en_zip_, {}}},
        {"/model-vi.zip", HttpResponse{200, model_vi_zip_, {}}},
        {"/engine-no-length.zip", HttpResponse{.status = 200, .body = engine_zip_, .omit_content_length = true}},
        {"/engine-cut.zip",
         HttpResponse{.status = 200, .body = engine_zip_.substr(0, engine_zip_.size() / 2),
                      .declared_length = engine_zip_.size()}},
        {"/engine-huge.zip", HttpResponse{.status = 200, .body = engine_zip_, .declared_length = 181ull * 1048576}},
    });
    if (!archives) {
      start_error_ = archives.error();
      return;
    }
    archives_ = std::move(*archives);

    // An empty sha leaves the key out, so that part has no digest at all instead of an empty one.
    const auto entry = [&](const std::string& version, const std::string& path, double size_mb,
                           const std::string& sha) {
      nlohmann::json e = {{"version", version}, {"url", archives_->url(path)}, {"size_mb", size_mb}};
      if (!sha.empty()) e["sha256"] = sha;
      return e;
    };
    const auto manifest = [&](nlohmann::json engine, nlohmann::json models) {
      return nlohmann::json{{"schema", 1}, {"engine", std::move(engine)}, {"models", std::move(models)}}.dump();
    };
    const auto engine_ok = entry("0.3.45", "/engine.zip", 16, sha256_hex(engine_zip_));
    const nlohmann::json models_ok = {
        {"en", entry("0.15", "/model-en.zip", 40, sha256_hex(model_en_zip_))},
        {"vi", entry("0.4", "/model-vi.zip", 32, "")},
    };
    const std::string good = manifest(engine_ok, models_ok);
    auto shouting = entry("0.3.45", "/engine.zip", 16, "");
    shouting["sha256"] = util_upper(sha256_hex(engine_zip_));
    // Most routes spoil one detail of the good manifest. /bad.json loses its closing brace and no
    // longer parses; /huge.json is still valid JSON, but its trailing blanks push it over the
    // limit; /not-found.json has a perfect body, so the status has to decide. The digest in
    // /bad-sha.json has the right form, 64 hex digits, so it fails on comparison with the
    // downloaded data and not on its shape.
    auto manifests = TestHttpsServer::start({
        {"/good.json", HttpResponse{200, good, {}}},
        {"/upper-sha.json", HttpResponse{200, manifest(shouting, models_ok), {}}},
        {"/bad-sha.json", HttpResponse{200, manifest(entry("0.3.45", "/engine.zip", 16, std::string(64, 'a')), models_ok), {}}},
        // The engine always with its digest: without one it is refused before any download.
        {"/no-length-4mb.json",
         HttpResponse{200, manifest(entry("0.3.45", "/engine-no-length.zip", 4, sha256_hex(engine_zip_)), models_ok), {}}},
        {"/no-length-0mb.json",
         HttpResponse{200, manifest(entry("0.3.45", "/engine-no-length.zip", 0, sha256_hex(engine_zip_)), models_ok), {}}},
        {"/cut.json", HttpResponse{200, manifest(entry("0.3.45", "/engine-cut.zip", 16, sha256_hex(engine_zip_)), models_ok), {}}},
        {"/huge-archive.json",
         HttpResponse{200, manifest(entry("0.3.45", "/engine-huge.zip", 16, sha256_hex(engine_zip_)), models_ok), {}}},
        {"/plain-archive.json",
         HttpResponse{200,
                      manifest({{"version", "0.3.45"}, {"url", "http://127.0.0.1:1/engine.zip"}, {"sha256", sha256_hex(engine_zip_)}},
                               models_ok),
                      {}}},
        {"/model-missing.json",
         HttpResponse{200, manifest(engine_ok, {{"en", entry("0.15", "/gone.zip", 40, "")}, {"vi", entry("0.4", "/gone.zip", 32, "")}}), {}}},
        {"/only-de.json", HttpResponse{200, manifest(engine_ok, {{"de", entry("1", "/model-en.zip", 1, "")}}), {}}},
        {"/no-models.json", HttpResponse{200, manifest(engine_ok, nlohmann::json::object()), {}}},
        {"/no-engine-url.json",
         HttpResponse{200, manifest({{"version", "0.3.45"}, {"url", ""}, {"size_mb", 16}}, models_ok), {}}},
        {"/bad.json", HttpResponse{200, good.substr(0, good.size() - 1), {}}},
        {"/not-found.json", HttpResponse{404, good, {}}},
        {"/huge.json", HttpResponse{200, good + std::string(k_manifest_max_bytes, ' '), {}}},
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

  // Casting to unsigned char keeps std::toupper defined for char values below zero.
  static std::string util_upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  void SetUp() override {
#ifndef TAVRINO_TEST_BUILD
    GTEST_SKIP() << "release build: the test authority is not read";
#endif
    ASSERT_NE(manifests_, nullptr) << start_error_;
    // Both made before TMPDIR points into one of them.
    data_ = std::make_unique<test::TempDir>();
    tmp_ = std::make_unique<test::TempDir>();
    env_.set("XDG_DATA_HOME", data_->path().string());
    env_.set("TMPDIR", tmp_->path().string());
    env_.set("TAVRINO_TEST_CA_FILE", manifests_->ca_file());
    // The manifests come from the maker's host, which alone vouches for an engine.
    env_.set("TAVRINO_TEST_MAKER_BASE_URL", manifests_->url());
    // Set in both spellings because clients differ in which one they read. A proxy configured on
    // the machine would otherwise come between the job and the loopback servers.
    env_.set("no_proxy", "127.0.0.1,localhost");
    env_.set("NO_PROXY", "127.0.0.1,localhost");
    // Asked for after XDG_DATA_HOME is set, so that the root lies in this test's private folder
    // and not in the user's own data.
    root_ = addon_root();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp was skipped or failed, and then the folder may not
    // have been made.
    if (tmp_) {
      EXPECT_EQ(names_in(tmp_->path()), std::set<std::string>{}) << "staging or work folders left behind";
    }
  }

  // The file name is part of the input, since the installer can read a language from it, as in
  // pack_vi.zip. The folder is shared by the suite and names such as hostile.zip are reused, so a
  // path holds its content until the next call with that name.
  fs::path fixture(const std::string& name, const std::vector<ZipItem>& items) {
    const fs::path p = fixtures_->path() / name;
    make_zip(p, items);
    return p;
  }

  // A version left empty is recorded as "local" for the part that gets installed.
  std::expected<InstalledArchive, std::string> install(const fs::path& zip, std::string_view lang = "vi",
                                                       std::string_view engine_version = "",
                                                       std::string_view model_version = "") {
    return install_addon_archive(root_, zip, lang, engine_version, model_version);
  }

  struct Job {
    std::expected<AddonStatus, std::string> result;
    std::vector<AddonProgress> progress;
  };
  Job download(const std::string& manifest, std::string_view lang = "en", bool force = true,
               bool cancel_at_first_progress = false) {
    // Starts as an error, because a default-constructed expected holds a value and an unassigned
    // result would pass for success.
    Job job{std::unexpected(std::string("not run")), {}};
    std::atomic<bool> cancel = false;
    job.result = download_addon(
        root_, lang, manifests_->url(manifest), force,
        [&](const AddonProgress& p) {
          job.progress.push_back(p);
          // Sets the flag from inside the job's own callback, after a first block has arrived. The
          // cancellation thus falls in the middle of the transfer without any timing or second
          // thread.
          if (cancel_at_first_progress) cancel = true;
        },
        cancel);
    return job;
  }

  // The log grows over the whole suite, so a test has to compare two readings.
  std::size_t archive_requests() const { return archives_->requests().size(); }

  // The root folder itself may exist; what counts is that neither part and no record of versions
  // is in it.
  void expect_nothing_installed() {
    EXPECT_FALSE(fs::exists(engine_dir(root_)));
    EXPECT_FALSE(fs::exists(root_ / "models"));
    EXPECT_FALSE(fs::exists(meta_path(root_)));
  }

  static inline std::unique_ptr<test::TempDir> fixtures_;
  static inline std::unique_ptr<TestHttpsServer> archives_, manifests_;
  static inline std::string start_error_, engine_zip_, model_en_zip_, model_vi_zip_;
  test::ScopedEnv env_;
  std::unique_ptr<test::TempDir> data_, tmp_;
  fs::path root_;
};

// ---- Manifest and update check --------------------------------------------------------------

TEST_F(AddonManager, UsesTheConfiguredManifestOnlyWhenItIsGood) {
  struct Case {
    std::string url;
    std::string source;
  };
  // The good URL also works with blanks around it. The others fail at different stages: parsing,
  // missing content, status, size, scheme, connection, and no URL at all. For plain http,
  // substr(5) cuts "https" and leaves "://" with the rest.
  const Case cases[] = {
      {manifests_->url("/good.json"), "manifest"},
      {"  " + manifests_->url("/good.json") + " ", "manifest"},
      {manifests_->url("/bad.json"), "builtin"},
      {manifests_->url("/no-models.json"), "builtin"},
      {manifests_->url("/no-engine-url.json"), "builtin"},
      {manifests_->url("/not-found.json"), "builtin"},
      {manifests_->url("/huge.json"), "builtin"},
      {"http" + manifests_->url("/good.json").substr(5), "builtin"},  // the same server, plain http
      {"https://127.0.0.1:1/good.json", "builtin"},                   // nobody listens
      {"", "builtin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const ChosenManifest chosen = fetch_manifest(c.url);
    EXPECT_EQ(chosen.source, c.source);
    // The fallback has to be the built-in manifest as a whole, with nothing taken over from the
    // one that was rejected.
    if (c.source == "builtin") {
      EXPECT_EQ(chosen.manifest, builtin_addon_manifest());
    }
  }
  const ChosenManifest good = fetch_manifest(manifests_->url("/good.json"));
  // The source label alone would not show what was parsed, so values that exist just in the served
  // manifest are checked too.
  EXPECT_EQ(good.manifest.engine.url, archives_->url("/engine.zip"));
  EXPECT_EQ(good.manifest.models.at("en").version, "0.15");
  // The last logged request is the fetch just made. A missing User-Agent makes at() throw, which
  // fails the test as well.
  const auto requests = manifests_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().headers.at("User-Agent"), "Tavrino-Updater/3.1");
}

TEST_F(AddonManager, UpdateCheckComparesInstalledVersions) {
  const fs::path engine = fixture("engine-only.zip", engine_items());
  const fs::path model = fixture("vosk-model-small-en-us-0.15.zip", model_items("vosk-model-small-en-us-0.15"));
  struct Case {
    const char* what;
    std::optional<std::string> engine_version, model_version;  // nothing: not installed
    std::string lang;
    bool has_update, needs_install;
  };
  const Case cases[] = {
      {"nothing installed", std::nullopt, std::nullopt, "en", false, true},
      {"engine only", "0.3.45", std::nullopt, "en", false, true},
      {"older engine", "0.3.44", "0.15", "en", true, false},
      {"older model", "0.3.45", "0.14", "en", true, false},
      {"same versions, one more zero", "0.3.45.0", "0.15", "en", false, false},
      {"newer than the manifest", "0.4", "0.16", "en", false, false},
      {"imported without a version", "", "", "en", false, false},  // recorded as "local"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a part left from the previous case would stand in for one that this case
    // leaves out.
    uninstall_addon(root_);
    if (c.engine_version) {
      ASSERT_TRUE(install(engine, c.lang, *c.engine_version).has_value());
    }
    if (c.model_version) {
      ASSERT_TRUE(install(model, c.lang, "", *c.model_version).has_value());
    }
    if (c.engine_version && c.model_version) {
      // The model archive must not have touched the engine's record.
      EXPECT_EQ(addon_status(root_, c.lang).engine_version, c.engine_version->empty() ? "local" : *c.engine_version);
    }
    const AddonUpdateCheck check = check_addon_updates(root_, c.lang, manifests_->url("/good.json"));
    // The two versions are those the manifest offers, not those installed, so they are the same in
    // every case.
    EXPECT_EQ(check, (AddonUpdateCheck{"manifest", c.has_update, c.needs_install, "0.3.45", "0.15"}));
  }
  // A language the manifest lacks, from the built-in one.
  const AddonUpdateCheck builtin = check_addon_updates(root_, "vi", "https://127.0.0.1:1/");
  EXPECT_EQ(builtin.source, "builtin");
  EXPECT_EQ(builtin.model_version, "0.4");
}

TEST(AddonProgressJson, HasThePagesKeysInOrder) {
  // Compares the text and not parsed values, because key order and number form count: the total is
  // a floating-point field, so 40 comes out as 40.0.
  EXPECT_EQ(addon_progress_json({"dl_model", 42, 1.5, 40}).dump(),
            R"({"stage":"dl_model","pct":42,"cur":1.5,"tot":40.0})");
}

// ---- Downloads ------------------------------------------------------------------------------

TEST_F(AddonManager, DownloadsBothPartsWithProgress) {
  const Job job = download("/good.json", "en");
  ASSERT_TRUE(job.result.has_value()) << job.result.error();
  EXPECT_TRUE(job.result->ready);
  EXPECT_EQ(job.result->engine_version, "0.3.45");
  EXPECT_EQ(job.result->model_version, "0.15");
  // The returned status must match what a fresh look at the folder finds.
  EXPECT_EQ(*job.result, addon_status(root_, "en"));
  EXPECT_EQ(read_bytes(engine_library(root_)), k_engine_lib);

  // dl_engine rising to at most 99, extract_engine 100, then the same for the model.
  std::vector<std::string> stages;
  // Runs of the same stage shrink to one entry, so a stage that came back later would appear twice
  // and fail the comparison.
  for (const auto& p : job.progress)
    if (stages.empty() || stages.back() != p.stage) stages.push_back(p.stage);
  EXPECT_EQ(stages, (std::vector<std::string>{"dl_engine", "extract_engine", "dl_model", "extract_model"}));
  const double engine_mb = static_cast<double>(engine_zip_.size()) / 1048576.0;
  // Starting at -1 lets a first record of 0 percent pass the strict comparison. It is reset when
  // the stage changes, because the model's download counts from the bottom again.
  int last = -1;
  std::string stage;
  for (const auto& p : job.progress) {
    SCOPED_TRACE(p.stage + " " + std::to_string(p.pct));
    if (p.stage != stage) last = -1, stage = p.stage;
    EXPECT_GT(p.pct, last) << "a record only when the whole percent changes";
    last = p.pct;
    if (p.stage.starts_with("dl_")) {
      EXPECT_LE(p.pct, 99);
      EXPECT_LE(p.cur_mb, p.tot_mb);
    }
    // The manifest claims 16 MB for this archive of about 2 MB, so the two possible sources of the
    // total cannot be confused.
    if (p.stage == "dl_engine") {
      EXPECT_DOUBLE_EQ(p.tot_mb, engine_mb);  // from Content-Length
    }
    // The closing record takes both its sizes from the manifest, 16 here and 40 for the model, not
    // from the bytes transferred.
    if (p.stage == "extract_engine") {
      EXPECT_EQ(p, (AddonProgress{"extract_engine", 100, 16, 16}));
    }
    if (p.stage == "extract_model") {
      EXPECT_EQ(p, (AddonProgress{"extract_model", 100, 40, 40}));
    }
  }
  const auto engine_steps = std::count_if(job.progress.begin(), job.progress.end(),
                                          [](const AddonProgress& p) { return p.stage == "dl_engine"; });
  EXPECT_GT(engine_steps, 10);
  EXPECT_EQ(job.progress.front().stage, "dl_engine");  // the first block is always reported
  EXPECT_GT(job.progress.front().cur_mb, 0);

  // Up to date and not forced: nothing is fetched again.
  const std::size_t before = archive_requests();
  const Job again = download("/good.json", "en", false);
  ASSERT_TRUE(again.result.has_value()) << again.result.error();
  // Manifests come from the other server, so fetching one again does not disturb this count.
  EXPECT_EQ(archive_requests(), before);
  EXPECT_TRUE(again.progress.empty());
}

TEST_F(AddonManager, WithoutContentLengthTheManifestSizeIsTheTotal) {
  struct Case {
    const char* manifest;
    double total_mb;
    int last_pct;
  };
  const double engine_mb = static_cast<double>(engine_zip_.size()) / 1048576.0;
  // About 2 MB of 4 gives about 50 percent, with the fraction cut off by the cast. Against a total
  // of 1 MB the same bytes would come to about 200 percent, which is why the second case ends at
  // the cap.
  const Case cases[] = {
      {"/no-length-4mb.json", 4, static_cast<int>(engine_mb / 4 * 100)},
      {"/no-length-0mb.json", 1, 99},  // at least 1 MB, and held at 99 until the extraction
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    uninstall_addon(root_);
    const Job job = download(c.manifest, "en");
    ASSERT_TRUE(job.result.has_value()) << job.result.error();
    EXPECT_TRUE(job.result->engine_ready);
    std::vector<AddonProgress> engine;
    for (const auto& p : job.progress)
      if (p.stage == "dl_engine") engine.push_back(p);
    ASSERT_FALSE(engine.empty());
    // Checked on every record: the total must stay put even when more bytes arrive than it
    // announced.
    for (const auto& p : engine) EXPECT_EQ(p.tot_mb, c.total_mb);
    EXPECT_EQ(engine.back().pct, c.last_pct);
  }
}

TEST_F(AddonManager, FailedDownloadsInstallNothing) {
  struct Case {
    const char* manifest;
    bool cancel;
    std::string error;
  };
  // The cancelled case uses the good manifest, so nothing but the flag can stop it. The checksum
  // error quotes the digest computed from the received bytes, hence the archive's real one. For
  // the plain http address nobody listens, so an attempt to connect would give a different text.
  const Case cases[] = {
      {"/good.json", true, "Download cancelled"},
      {"/bad-sha.json", false, "Checksum mismatch: " + sha256_hex(engine_zip_)},
      {"/cut.json", false, "Connection lost while downloading"},
      {"/huge-archive.json", false, "Archive exceeds size limit"},  // refused by its declared length
      {"/plain-archive.json", false, "Only HTTPS URLs supported: http://127.0.0.1:1/engine.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    uninstall_addon(root_);
    const Job job = download(c.manifest, "en", true, c.cancel);
    // error_of gives an empty text on success, so an unexpected install fails here too.
    EXPECT_EQ(error_of(job.result), c.error);
    expect_nothing_installed();
    // Teardown looks as well, but once at the end; here a leftover can be tied to its case.
    EXPECT_EQ(names_in(tmp_->path()), std::set<std::string>{});
  }
  // Digests compare regardless of letter case.
  uninstall_addon(root_);
  EXPECT_TRUE(download("/upper-sha.json", "en").result.has_value());
}

TEST_F(AddonManager, AFailedModelKeepsTheEngineJustInstalled) {
  // The engine's entry is good and the model's address does not exist on the server. The job as a
  // whole reports an error, yet the part finished before it stays installed with its version.
  const Job job = download("/model-missing.json", "en");
  EXPECT_EQ(error_of(job.result), "Download returned HTTP 404");
  const AddonStatus status = addon_status(root_, "en");
  EXPECT_TRUE(status.engine_ready);
  EXPECT_EQ(status.engine_version, "0.3.45");
  EXPECT_FALSE(status.model_ready);
}

TEST_F(AddonManager, ALanguageMissingFromTheManifestFails) {
  // The engine's entry is good, so an empty root shows that the language is looked up before the
  // engine is put in place.
  EXPECT_EQ(error_of(download("/only-de.json", "vi").result), "No manifest entry for language vi");
  expect_nothing_installed();
}

// ---- Archives from disk ---------------------------------------------------------------------

TEST_F(AddonManager, HostileArchivesAreRefusedWhole) {
  // A real, writable folder for the absolute path: an extraction that followed it would leave a
  // visible file instead of failing on permissions.
  const fs::path outside = fixtures_->path() / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* what;
    std::vector<ZipItem> extra;  // after a good engine, so that nothing may be extracted first
    std::string error;
  };
  const std::string absolute = (outside / "abs.txt").string();
  // Backslashes count as separators and a drive letter is refused even without a slash after it.
  // "vosk/../../escape.txt" goes down one level and up two, so it leaves the root; "a/../b.txt"
  // stays inside and is still refused, with a different message.
  const Case cases[] = {
      {"absolute", {{absolute, "x"}}, "Unsafe zip path: " + absolute},
      {"backslash root", {{"\\abs.txt", "x"}}, "Unsafe zip path: \\abs.txt"},
      {"drive", {{"C:/evil.txt", "x"}}, "Unsafe zip path: C:/evil.txt"},
      {"drive relative", {{"c:evil.txt", "x"}}, "Unsafe zip path: c:evil.txt"},
      {"climbs out", {{"../escape.txt", "x"}}, "Unsafe zip path: ../escape.txt"},
      {"climbs out later", {{"vosk/../../escape.txt", "x"}}, "Unsafe zip path: vosk/../../escape.txt"},
      {"climbs out with backslashes", {{"..\\escape.txt", "x"}}, "Unsafe zip path: ..\\escape.txt"},
      {"dot-dot inside", {{"a/../b.txt", "x"}}, "Path traversal blocked: a/../b.txt"},
      {"symlink", {{"vosk/link", "/etc/passwd", ZipItem::Kind::symlink}}, "Unsafe zip entry type: vosk/link"},
      {"fifo", {{"vosk/pipe", "", ZipItem::Kind::fifo}}, "Unsafe zip entry type: vosk/pipe"},
  };
  // A good engine installed before: it must come through every refusal unchanged.
  ASSERT_TRUE(install(fixture("good-engine.zip", engine_items()), "en", "0.3.44").has_value());
  const auto before = tree(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ZipItem> items = model_items("vosk-model-small-en-us-0.15");
    // The hostile entry goes last, so code that checked and wrote entry by entry would already
    // have put the model's files in place.
    items.insert(items.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(error_of(install(fixture("hostile.zip", items), "en")), c.error);
    EXPECT_EQ(tree(root_), before);
    EXPECT_EQ(names_in(tmp_->path()), std::set<std::string>{});
    EXPECT_EQ(names_in(outside), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(fixtures_->path() / "escape.txt"));
  }
}

TEST_F(AddonManager, SizesTheDirectoryDeclaresAreNotTrusted) {
  struct Case {
    const char* what;
    std::uint32_t declared;
    std::string error_prefix;
  };
  // 0xC0000000 is 3 GiB while the real data is 100000 bytes, so the first error can come from the
  // declared size alone. The declared 1000 passes that check, and the copy has to stop once the
  // data runs past it.
  const Case cases[] = {
      {"declared beyond the limit", 0xC0000000u, "Archive expands beyond the size limit"},
      {"more data than declared", 1000u,
       "extract copy: entry larger than its declared size: vosk-linux-x86_64-0.3.45/zeros.bin"},
  };
  ASSERT_TRUE(install(fixture("good-engine.zip", engine_items()), "en", "0.3.44").has_value());
  const auto before = tree(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Zeros deflate well: a few hundred bytes that expand to 100 kB.
    std::vector<ZipItem> items = engine_items();
    items.push_back({"vosk-linux-x86_64-0.3.45/zeros.bin", std::string(100000, '\0')});
    const fs::path zip = fixture("sizes.zip", items);
    declare_size(zip, "vosk-linux-x86_64-0.3.45/zeros.bin", c.declared);
    // The version differs from the installed 0.3.44, so a record updated despite the failure would
    // show in the tree as well.
    const std::string error = error_of(install(zip, "en", "0.3.45"));
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << error;
    EXPECT_EQ(tree(root_), before);
  }
}

TEST_F(AddonManager, InstallsPartsFoundInAnArchive) {
  struct Case {
    const char* what;
    std::string archive_name;
    std::vector<ZipItem> items;
    std::string lang;
    std::vector<std::string> items_installed;
  };
  // A hint in the model's folder or in the archive's name wins over the language passed in, which
  // counts when neither has one. Both "vn" and "vi" lead to model:vi.
  const Case cases[] = {
      {"engine in a subfolder", "vosk-linux-x86_64-0.3.45.zip", engine_items(), "vi", {"engine"}},
      {"English model while the language is Vietnamese", "pack.zip", model_items("vosk-model-small-en-us-0.15"),
       "vi", {"model:en"}},
      {"Vietnamese by the archive's name", "vosk-model-small-vn-0.4.zip", model_items("model"), "en", {"model:vi"}},
      {"Vietnamese by _vi", "pack_vi.zip", model_items("model"), "en", {"model:vi"}},
      {"English by _en", "pack_en.zip", model_items("model"), "vi", {"model:en"}},
      {"the given language when nothing tells", "pack.zip", model_items("model"), "en", {"model:en"}},
      {"model marked by am/final.mdl alone", "pack.zip", {{"m/am/final.mdl", "x"}}, "en", {"model:en"}},
      {"engine and model together", "all.zip",
       [] {
         auto v = engine_items();
         for (auto& m : model_items("vosk-model-small-vn-0.4")) v.push_back(m);
         return v;
       }(),
       "vi", {"engine", "model:vi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uninstall_addon(root_);
    // The model's version is given as "7", which matches no folder or archive name, so the
    // recorded value must come from the argument.
    auto installed = install(fixture(c.archive_name, c.items), c.lang, "0.3.45", "7");
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(installed->items, c.items_installed);
    // The returned status is for the language asked for, which in several cases is not the
    // language of the model just installed.
    EXPECT_EQ(installed->status, addon_status(root_, c.lang));
    const AddonMeta meta = parse_addon_meta(read_bytes(meta_path(root_)));
    for (const auto& item : c.items_installed) {
      if (item == "engine") {
        EXPECT_EQ(read_bytes(engine_library(root_)), k_engine_lib);
        // The file beside the library must arrive too: the folder that holds libvosk.so is
        // installed, not the library alone.
        EXPECT_EQ(read_bytes(engine_dir(root_) / "vosk_api.h"), "/* api */");
        EXPECT_EQ(meta.engine_version, "0.3.45");
      } else {
        // Skips the six characters of "model:", so "model:vi" gives "vi".
        const std::string lang = item.substr(6);
        EXPECT_TRUE(addon_status(root_, lang).model_ready);
        EXPECT_EQ(meta.models.at(lang).version, "7");
      }
    }
  }
}

TEST_F(AddonManager, AModelsFolderInstallsEachModelByName) {
  std::vector<ZipItem> items;
  for (auto& m : model_items("models/de")) items.push_back(m);
  // The marker sits one level deeper than in the German model, so the folder that gives the name
  // and the folder that is copied are not the same.
  items.push_back({"models/fr/deep/am/final.mdl", "x"});
  items.push_back({"models/notes/readme.txt", "not a model"});
  auto installed = install(fixture("models.zip", items), "vi");
  ASSERT_TRUE(installed.has_value()) << installed.error();
  // Compared as sets, so the order in which the two models are installed does not matter.
  EXPECT_EQ(std::set<std::string>(installed->items.begin(), installed->items.end()),
            (std::set<std::string>{"model:de", "model:fr"}));
  EXPECT_TRUE(fs::is_regular_file(root_ / "models" / "de" / "conf" / "model.conf"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "models" / "fr" / "am" / "final.mdl"));  // the model root, not deep/
  // The notes folder has no model marker and is left out. The language passed in gets no model
  // either, because the names below models/ decide.
  EXPECT_EQ(names_in(root_ / "models"), (std::set<std::string>{"de", "fr"}));
  for (const char* lang : {"vi", "en"}) EXPECT_FALSE(addon_status(root_, lang).model_ready);
  const AddonMeta meta = parse_addon_meta(read_bytes(meta_path(root_)));
  EXPECT_EQ(meta.models.at("de").version, "local");
  EXPECT_EQ(meta.models.at("fr").version, "local");
}

TEST_F(AddonManager, AnotherInstallReplacesThePartWhole) {
  std::vector<ZipItem> first = engine_items();
  first.push_back({"vosk-linux-x86_64-0.3.45/old-only.txt", "old"});
  ASSERT_TRUE(install(fixture("first.zip", first), "en", "0.3.44").has_value());
  ASSERT_TRUE(fs::exists(engine_dir(root_) / "old-only.txt"));
  // This archive has neither the header nor old-only.txt, so merging it into the existing folder
  // would leave both behind.
  ASSERT_TRUE(install(fixture("second.zip", {{"v2/libvosk.so", "new"}}), "en", "0.3.45").has_value());
  EXPECT_EQ(tree(engine_dir(root_)), (std::map<std::string, std::string>{{"libvosk.so", "new"}}));
  EXPECT_EQ(names_in(root_), (std::set<std::string>{"engine", "meta.json"}));  // no copies left beside it
  EXPECT_EQ(addon_status(root_, "en").engine_version, "0.3.45");
}

TEST_F(AddonManager, ArchivesWithoutPartsOrNotArchivesAreRefused) {
  struct Case {
    const char* what;
    fs::path archive;
    std::string error_prefix;
  };
  test::write_text_file(fixtures_->path() / "not-a.zip", "plain text, no archive");
  // The first two are near misses: the marker is conf/model.conf as a whole, and neither the
  // folder nor the file name is enough alone. A missing file and a file that is no zip get
  // different messages, of which just the fixed beginning is compared.
  const Case cases[] = {
      {"nothing to install", fixture("readme.zip", {{"docs/readme.txt", "hello"}, {"conf/model.txt", "x"}}),
       "Archive does not contain libvosk.so or a valid Vosk model."},
      {"model.conf outside conf", fixture("loose.zip", {{"m/model.conf", "x"}}),
       "Archive does not contain libvosk.so or a valid Vosk model."},
      {"not an archive", fixtures_->path() / "not-a.zip", "Invalid zip: "},
      {"no file", fixtures_->path() / "missing.zip", "Open zip: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string error = error_of(install(c.archive));
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << error;
    EXPECT_FALSE(fs::exists(meta_path(root_)));
  }
}

TEST_F(AddonManager, UninstallRemovesEverything) {
  ASSERT_TRUE(install(fixture("all.zip", engine_items()), "en").has_value());
  ASSERT_TRUE(install(fixture("vosk-model-small-en-us-0.15.zip", model_items("m")), "en").has_value());
  // The parts came from two separate archives, so this also shows that the second install kept the
  // first.
  ASSERT_TRUE(addon_status(root_, "en").ready);
  uninstall_addon(root_);
  // The root folder itself must go, which is more than expect_nothing_installed asks for.
  EXPECT_FALSE(fs::exists(root_));
  const AddonStatus after = addon_status(root_, "en");
  EXPECT_FALSE(after.engine_ready || after.model_ready);
  EXPECT_EQ(after.size_mb, 0);
  uninstall_addon(root_);  // nothing there: no error either
}

}  // namespace
}  // namespace tavrino::speech
