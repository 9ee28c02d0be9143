// The updater against a real HTTPS server with its own authority: the manifest check, the
// verified download and staging, and the swap script run for real on a small program of our own
// standing in for the installed build and the new one.
#include "updater/updater.hpp"

#include <arpa/inet.h>
#include <elf.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/test_archives.hpp"
#include "support/test_https_server.hpp"
#include "util/unique_fd.hpp"

// Runs the update check, the download and staging, and the swap against a local HTTPS server, and
// judges them by the returned error texts, the files left on disk, the requests the server
// recorded and a log that the probe builds write. The suite starts one server and fills the digest
// table once; SetUp then points the environment at that server and puts the old build in a fresh
// install folder. Staging and install tests set target_.pid, take an update from offer() and pass
// both to stage_update or install_update. The swap tests poll the probe log with wait_until,
// because the script and the builds run as separate processes.
extern char** environ;

namespace tavrino::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpResponse;
using test::TestHttpsServer;
using test::make_zip;

// Success becomes an empty string, so one EXPECT_EQ covers both outcomes and prints the error when
// success was expected.
template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
  return r ? std::string() : r.error();
}

// A file that cannot be read counts as empty. The /proc scan relies on this, since a process may
// end between being listed and being read.
std::string read_bytes(const fs::path& p) { return test::read_text_file(p).value_or(""); }

// Compared without printing megabytes of binary on a mismatch.
bool holds(const fs::path& p, const std::string& bytes) { return read_bytes(p) == bytes; }

std::string proc_text(const std::string& pid, const char* file) { return read_bytes(fs::path("/proc") / pid / file); }

// The swap script is in its wait loop: one of its pauses is running as its child. `script` may be
// the start of the script's path.
bool script_is_waiting(const fs::path& script) {
  // With an error code, a /proc that cannot be opened gives an empty loop and the answer false
  // instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // The kernel ends each argument with a NUL, so the text is 6 + 5 = 11 bytes, and the length is
    // given because a plain C string would stop at the first NUL. The literal is split because
    // "\0" followed directly by "0" would be read as one octal escape.
    if (proc_text(pid, "cmdline") != std::string("sleep\0" "0.15\0", 11)) continue;
    const std::string stat = proc_text(pid, "stat");
    // The command name in parentheses may itself hold spaces or brackets, so fields are counted
    // from the last ')'. From "812 (sleep) S 790 ..." the text after it yields state "S" and
    // parent "790".
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, parent;
    fields >> state >> parent;
    // A substring match on the parent's arguments is what lets the caller pass just the start of a
    // path whose ending is random.
    if (proc_text(parent, "cmdline").find(script.string()) != std::string::npos) return true;
  }
  return false;
}

// The mode is set after the file exists, so the process's umask does not alter it.
void write_file(const fs::path& p, std::string_view bytes, fs::perms mode) {
  test::write_text_file(p, bytes);
  fs::permissions(p, mode);
}

// Polls for something the program does; false when it has not happened in time.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  // The steady clock keeps the limit right when the wall clock is adjusted.
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the time, so it is checked at least once, and once more after
  // the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Both builds are read before main runs. A file that could not be read leaves an empty string
// here, which the size check in SetUp reports.
const std::string k_old_build = read_bytes(TAVRINO_UPDATE_PROBE_OLD);
const std::string k_new_build = read_bytes(TAVRINO_UPDATE_PROBE_NEW);


// Bytes 18 and 19 of an ELF header hold the machine type, low byte first in a little-endian file:
// EM_ARM, 40, is stored as 0x28 0x00. The build is taken by value, so the shared copy stays as it
// was, and it must be at least 20 bytes long.
std::string with_machine(std::string elf, std::uint16_t machine) {
  elf[18] = static_cast<char>(machine & 0xff);
  elf[19] = static_cast<char>(machine >> 8);
  return elf;
}

// The first entry is another app with the higher version "99", so a check that took the first or
// the highest entry instead of matching the id would fail. The arguments go into the JSON
// unescaped and must not contain quotes or backslashes.
std::string manifest(const std::string& version, int build, const std::string& apk_url, const std::string& sha) {
  return R"({"apps": [{"id": "other", "name": "Other", "version": "99"},
    {"id": "tavrino", "name": "Tavrino", "version": ")" + version + R"(", "buildCode": )" + std::to_string(build) + R"(,
     "whatsNew": "Faster export", "apkUrl": ")" + apk_url + R"(", "apkFileName": "tavrino",
     "apkSizeLabel": "24 KB", "sha256": ")" + sha + R"("}]})";
}

// One server for the suite: certificate generation and the python start-up are not free.
class Updater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // It starts as a genuine build and is padded with zeros to one byte over the limit, so its
    // size is the one thing wrong with it.
    std::string huge = k_new_build;
    huge.resize(kExtractedMaxBytes + 1, '\0');
    const std::string text(5000, 't');
    std::string noise(6000, '\0');  // does not shrink in an archive
    // The fixed seed gives the same bytes, and so the same archives and digests, on every run.
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    // The first manifest gives its digest in upper case with spaces around it, to show that the
    // check normalises it. The "/limit" body is 2 + (kManifestMaxBytes - 2) bytes, exactly the
    // most that is accepted, and the "/big" ones are one byte longer.
    TestHttpsServer::Routes routes = {
        {"/apps.json", HttpResponse{200, manifest("3.2.0", 320, "/builds/new", "  " + upper(sha256_hex(k_new_build)) + " ")}},
        {"/same/apps.json", HttpResponse{200, manifest("3.1.0", 310, "/builds/new", sha256_hex(k_new_build))}},
        {"/bad/apps.json", HttpResponse{200, R"({"apps": [{"id": "tavrino"}]})"}},
        {"/big/apps.json", HttpResponse{200, std::string(kManifestMaxBytes + 1, ' ')}},
        {"/big-unsized/apps.json",
         HttpResponse{.status = 200, .body = std::string(kManifestMaxBytes + 1, ' '), .omit_content_length = true}},
        {"/limit/apps.json", HttpResponse{200, "{}" + std::string(kManifestMaxBytes - 2, ' ')}},
        {"/hop/apps.json", HttpResponse{302, "", {{"Location", "https://localhost/apps.json"}}}},
        {"/hop-home/apps.json", HttpResponse{302, "", {{"Location", "/apps.json"}}}},
        {"/stall-head/apps.json", HttpResponse{.status = 200, .body = "{}", .stall_after = 0}},
        {"/stall-body/apps.json", HttpResponse{.status = 200, .body = "{\"apps\": []}", .stall_after = 5}},
        {"/builds/new", HttpResponse{200, k_new_build}},
        {"/builds/old", HttpResponse{200, k_old_build}},
        {"/builds/short", HttpResponse{200, k_new_build.substr(0, kDownloadMinBytes - 1)}},
        {"/builds/text", HttpResponse{200, text}},
        {"/builds/arm", HttpResponse{200, with_machine(k_new_build, EM_ARM)}},
        {"/builds/pkg.zip",
         HttpResponse{200, make_zip({{"tavrino/", ""}, {"readme.txt", text}, {"pkg/tavrino.exe", text},
                                     {"pkg/TAVRINO", k_new_build}, {"later/tavrino", k_old_build}})}},
        // The noise keeps the archive above the download minimum however small the build compiles
        // (a build without debug information deflates to less than that).
        {"/builds/nopkg.zip",
         HttpResponse{200, make_zip({{"tavrino.exe", k_new_build}, {"docs/tavrino.txt", text}, {"docs/notes.bin", noise}})}},
        {"/builds/text-inside.zip", HttpResponse{200, make_zip({{"tavrino", noise}})}},
        {"/builds/huge-inside.zip", HttpResponse{200, make_zip({{"bin/tavrino", huge}})}},
        {"/builds/too-big",
         HttpResponse{.status = 200, .body = k_new_build, .declared_length = kDownloadMaxBytes + 1}},
        {"/builds/moved", HttpResponse{302, "", {{"Location", "https://localhost/builds/new"}}}},
    };
    // These bodies get their true digests, so that the checks after the SHA-256 one are reached
    // and give the refusal. This has to happen before the routes are moved into the server.
    for (const auto& path : {"/builds/short", "/builds/text", "/builds/arm", "/builds/pkg.zip", "/builds/nopkg.zip",
                             "/builds/text-inside.zip", "/builds/huge-inside.zip"})
      digests_[path] = sha256_hex(routes.at(path).body);
    for (const auto& [path, response] : routes)  // or it is refused before it is opened
      if (path.ends_with(".zip") && response.body.size() < kDownloadMinBytes)
        ADD_FAILURE() << path << " is " << response.body.size() << " bytes, under the download minimum";
    // A failed start is only remembered here; SetUp then fails each test with the stored reason.
    auto started = TestHttpsServer::start(std::move(routes));
    if (started)
      server_ = std::move(*started);
    else
      start_error_ = started.error();
  }
  // The pointer is static, so without this the server would live on until the test program exits.
  static void TearDownTestSuite() { server_.reset(); }

  static std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can have.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr) << start_error_;
    // The failing-copy test caps files at 4 blocks, at most 4096 bytes with 1024-byte blocks, so
    // the new build must be clearly larger than that.
    ASSERT_GT(k_new_build.size(), 8192u);
    // With identical builds, holds() could not tell a swapped program from an untouched one.
    ASSERT_NE(k_old_build, k_new_build);
    // A proxy set on the machine must not catch requests to the local server. Both spellings are
    // set because programs differ in which one they read.
    env_.set("no_proxy", "127.0.0.1,localhost");
    env_.set("NO_PROXY", "127.0.0.1,localhost");
    env_.set("TAVRINO_TEST_MAKER_BASE_URL", server_->url());
    env_.set("TAVRINO_TEST_CA_FILE", server_->ca_file());
    // This must come before target_ is filled below, where update_temp_dir() is called, so that
    // staging happens inside temp_ and temp_files() sees it.
    env_.set("TMPDIR", temp_.path().string());
    // The probe builds inherit this variable and log into the install folder, which is why the
    // swap tests expect probe.log beside the program.
    env_.set("TAVRINO_UPDATE_PROBE_LOG", (install_.path() / "probe.log").string());
    // The process number stays 0 here; tests that stage or install set their own.
    target_ = {install_.path() / "tavrino", 0, update_temp_dir()};
    // Mode 0750 is distinctive, so the tests can tell that it was carried over to the staged and
    // the swapped program.
    write_file(target_.executable, k_old_build, fs::perms(0750));
  }

  // The update the manifest would offer for a download path.
  AvailableUpdate offer(const std::string& path, std::string sha = {}) const {
    // Without an explicit digest, a path in digests_ gets the digest of its own body. Other paths
    // get that of the new build, which is also what "/builds/new" serves.
    if (sha.empty()) sha = digests_.contains(path) ? digests_.at(path) : sha256_hex(k_new_build);
    return AvailableUpdate{"3.2.0", "", "tavrino", "", 320, server_->url(path), sha};
  }
  // The prefix picks the manifest: "/same" makes the check ask for "/same/apps.json".
  UpdateService service(const std::string& prefix = "") const {
    UpdateService s = default_update_service();
    s.base_url += prefix;
    return s;
  }
  // Lists the top level only, so a staging folder counts as one name whatever it contains.
  std::set<std::string> temp_files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(temp_.path())) names.insert(e.path().filename().string());
    return names;
  }
  // The server's record covers the whole suite, so callers compare counts from before and after.
  // The path must match exactly, query string included.
  std::size_t requests_for(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_->requests()) n += r.path == path;
    return n;
  }
  // With pid 4244, "tavrino_upd_" and ".sh" give "tavrino_upd_4244.sh". target_.pid must be set
  // before the call.
  std::string pid_name(std::string_view prefix, std::string_view suffix = "") const {
    return std::string(prefix) + std::to_string(target_.pid) + std::string(suffix);
  }

  static inline std::unique_ptr<TestHttpsServer> server_;
  static inline std::string start_error_;
  static inline std::map<std::string, std::string> digests_;
  // GoogleTest builds a new fixture object for each test, so these members start afresh, while the
  // static ones above last for the suite.
  test::ScopedEnv env_;
  test::TempDir temp_;
  test::TempDir install_;
  InstallTarget target_;
};

TEST_F(Updater, CheckFindsTheNewerEntry) {
  // The two clock readings bracket the request, so the time stamp in its query must lie between
  // them. They are wall-clock milliseconds, the same unit as the stamp.
  const auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto found = check_for_update();
  const auto after =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value());
  // The manifest gave a relative address and a padded upper-case digest; the result must hold the
  // full address and the plain lower-case digest.
  EXPECT_EQ(**found, (AvailableUpdate{"3.2.0", "Faster export", "tavrino", "24 KB", 320, server_->url("/builds/new"),
                                      sha256_hex(k_new_build)}));

  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  const auto& r = requests.back();
  ASSERT_TRUE(r.path.starts_with("/apps.json?t=")) << r.path;
  const long long t = std::stoll(r.path.substr(std::string_view("/apps.json?t=").size()));
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_EQ(r.headers.at("User-Agent"), "Tavrino-Updater/3.0");
}

TEST_F(Updater, CheckOutcomes) {
  struct Case {
    const char* prefix;
    std::string error;  // empty: nothing newer
  };
  const Case cases[] = {
      {"/same", ""},
      {"/limit", ""},  // exactly at the limit
      {"/big", "Update download exceeded maximum size limit"},
      {"/big-unsized", "Update download exceeded maximum size limit"},  // counted as it arrives
      {"/missing", "Server returned status 404"},
      {"/hop", "Update host not allowed: localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    // The result has two layers: the outer one says whether the check worked, the inner one
    // whether there is an update. An empty expected error therefore still needs the inner check
    // below.
    const auto outcome = check_for_update(service(c.prefix));
    EXPECT_EQ(error_of(outcome), c.error);
    if (outcome) {
      EXPECT_FALSE(outcome->has_value());
    }
  }
  // Only the start is compared, as the rest of the text is the detail of what was wrong.
  EXPECT_TRUE(error_of(check_for_update(service("/bad"))).starts_with("Invalid apps.json: "));
  // A redirect back to an allowed host is followed.
  const auto home = check_for_update(service("/hop-home"));
  ASSERT_TRUE(home.has_value()) << home.error();
  EXPECT_TRUE(home->has_value());
}

// A listener that takes connections and never says a word: the TLS handshake waits.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one, and getsockname reads it back into the
    // same structure.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // No accept call is needed: the kernel completes connections for a listening socket by itself,
    // so a client gets connected and then waits for a TLS answer.
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_.get(), 8) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("silent listener");
    port_ = ntohs(a.sin_port);
  }
  int port() const { return port_; }

 private:
  util::UniqueFd fd_;
  int port_ = 0;
};

TEST_F(Updater, StallsHitTheTimeOuts) {
  SilentListener silent;
  UpdateService quick = service();
  quick.timeouts = {1s, 1s, 1s, 1s};
  // Copied after the limits are set, so the silent address is tried with the same short ones.
  UpdateService mute = quick;
  mute.base_url = "https://127.0.0.1:" + std::to_string(silent.port());
  struct Case {
    std::string name;
    UpdateService service;
    std::string error;
  };
  std::vector<Case> cases = {
      {"handshake", mute, "Could not connect to 127.0.0.1"},
      {"head", quick, "Failed receiving HTTP response"},
      {"body", quick, "Connection error reading update stream"},
  };
  // The cases hold copies, so adding a path here leaves quick pointing at the good manifest for
  // the last check.
  cases[1].service.base_url += "/stall-head";
  cases[2].service.base_url += "/stall-body";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(check_for_update(c.service)), c.error);
  }
  // The client's own limits never decide a healthy answer.
  EXPECT_TRUE(check_for_update(quick).has_value());
}

TEST_F(Updater, RefusedDownloadsInstallNothing) {
  // No such process is needed: each case is expected to fail before a swap starts.
  target_.pid = 4242;
  struct Case {
    AvailableUpdate update;
    std::string error;
  };
  // The wrong-digest case offers the new build with the old one's digest. The "nopkg" archive
  // holds only near misses, "tavrino.exe" and "docs/tavrino.txt", which must not be taken for the
  // program.
  const Case cases[] = {
      {offer("/builds/short"), "Downloaded update file is invalid"},
      {offer("/builds/new", sha256_hex(k_old_build)), "Downloaded update failed SHA-256 verification"},
      {offer("/builds/text"), "Downloaded file is not a valid Linux executable"},
      {offer("/builds/arm"), "Downloaded file is not a valid Linux executable"},
      {offer("/builds/nopkg.zip"), "Updated tavrino missing inside zip"},
      {offer("/builds/text-inside.zip"), "Invalid extracted executable"},
      {offer("/builds/huge-inside.zip"), "Invalid extracted executable"},
      {offer("/builds/too-big"), "Update download exceeded maximum size limit"},
      {offer("/builds/moved"), "Update host not allowed: localhost"},
      {offer("/builds/missing"), "Server returned status 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update.url);
    EXPECT_EQ(error_of(install_update(c.update, target_)), c.error);
    EXPECT_TRUE(holds(target_.executable, k_old_build));
    // A refusal must also clear away its staging folder; checking inside the loop ties a leftover
    // to its case.
    EXPECT_EQ(temp_files(), std::set<std::string>{});
  }
}

TEST_F(Updater, StagesTheProgramFoundInAnArchive) {
  target_.pid = 4243;
  // The archive also holds a folder entry "tavrino/", a "pkg/tavrino.exe" and a later "tavrino"
  // with the old build, so a wrong choice shows up in the contents.
  const auto staged = stage_update(offer("/builds/pkg.zip"), target_);
  ASSERT_TRUE(staged.has_value()) << staged.error();
  // In a private folder named after the process, under names no one else can take first.
  const fs::path folder = staged->executable.parent_path();
  EXPECT_EQ(folder.parent_path(), temp_.path());
  EXPECT_TRUE(folder.filename().string().starts_with(pid_name("tavrino-", "-update-"))) << folder;
  // symlink_status does not follow links, so a link to some private folder elsewhere would not
  // pass for the folder itself.
  EXPECT_EQ(fs::symlink_status(folder).permissions(), fs::perms(0700));
  EXPECT_EQ(staged->executable.filename(), "tavrino_new");
  EXPECT_EQ(staged->script, folder / "tavrino_upd.sh");
  // The first matching entry, pkg/TAVRINO, and the archive gone once read.
  EXPECT_TRUE(holds(staged->executable, k_new_build));
  EXPECT_EQ(fs::status(staged->executable).permissions(), fs::perms(0750));
  EXPECT_EQ(read_bytes(staged->script), swap_script_text());
  EXPECT_EQ(temp_files(), std::set<std::string>{folder.filename().string()});
  std::set<std::string> inside;
  for (const auto& e : fs::directory_iterator(folder)) inside.insert(e.path().filename().string());
  EXPECT_EQ(inside, (std::set<std::string>{"tavrino_new", "tavrino_upd.sh"}));
  EXPECT_TRUE(holds(target_.executable, k_old_build));
}

// Names that anyone could predict (the older updater's) planted in the shared temporary folder:
// a folder, a link to a file of the user's, a file. None blocks the update or is written through.
TEST_F(Updater, NamesPlantedInTheTemporaryFolderNeitherBlockNorAreFollowed) {
  target_.pid = 4244;
  const fs::path victim = install_.path() / "victim";
  test::write_text_file(victim, "keep");
  fs::create_directory(temp_.path() / pid_name("tavrino_new_"));
  fs::create_symlink(victim, temp_.path() / pid_name("tavrino_upd_", ".sh"));
  test::write_text_file(temp_.path() / pid_name("tavrino_pkg_", ".zip"), "planted");
  const std::set<std::string> planted = temp_files();
  // The plain build and the archive are both tried, since the archive needs a further file while
  // it is unpacked.
  for (const char* path : {"/builds/new", "/builds/pkg.zip"}) {
    SCOPED_TRACE(path);
    const auto staged = stage_update(offer(path), target_);
    ASSERT_TRUE(staged.has_value()) << staged.error();
    EXPECT_TRUE(holds(staged->executable, k_new_build));
    EXPECT_EQ(read_bytes(staged->script), swap_script_text());
    // Removing the staged folder leaves just the planted names, so the comparison shows that they
    // are still there and nothing else was left behind.
    fs::remove_all(staged->executable.parent_path());
    EXPECT_EQ(temp_files(), planted);
  }
  EXPECT_EQ(read_bytes(victim), "keep");
  EXPECT_TRUE(fs::is_directory(temp_.path() / pid_name("tavrino_new_")));
  EXPECT_EQ(read_bytes(temp_.path() / pid_name("tavrino_pkg_", ".zip")), "planted");
}

// Drops the privilege to ignore file permissions for this thread, so that a folder without
// write permission means what it says also when the tests run as root.
class WithoutDacOverride {
 public:
  WithoutDacOverride() {
    // Version 3 of this interface passes the capability bits in two 32-bit halves, hence the
    // arrays of two, and pid 0 in the header means the calling thread. If reading fails, changed_
    // stays false and nothing is restored later.
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // Only the effective set is lowered. The permitted set keeps the bits, and that is what allows
    // the destructor to raise them again.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    changed_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutDacOverride() {
    if (changed_) syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
};

TEST_F(Updater, AnUnwritableInstallFolderDownloadsNothing) {
  target_.pid = 4245;
  fs::permissions(install_.path(), fs::perms(0555));
  // Other tests also fetch this path from the shared server, so only the difference counts.
  const std::size_t before = requests_for("/builds/new");
  std::expected<void, std::string> result;
  {
    WithoutDacOverride plain_user;
    // Confirms the precondition: if this open succeeded, the refusal tested below would prove
    // nothing.
    ASSERT_LT(::open((install_.path() / "probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), 0)
        << "the folder should refuse new files";
    result = install_update(offer("/builds/new"), target_);
  }
  fs::permissions(install_.path(), fs::perms(0755));
  // 0x0000000D is 13, the Linux error number EACCES.
  EXPECT_EQ(error_of(result),
            "Cannot install update: no write access to " + install_.path().string() + ": Permission denied (0x0000000D)");
  EXPECT_EQ(requests_for("/builds/new"), before);
  EXPECT_EQ(temp_files(), std::set<std::string>{});
  EXPECT_TRUE(holds(target_.executable, k_old_build));
}

// One line of the probe log, with the fields in the order in which probe_log reads them.
struct ProbeEvent {
  std::string build, what;
  long long pid = 0, ns = 0, sid = 0, descriptors = 0, null_stdio = 0;
};
// Reading stops at the first line that lacks a field, so one still being written is left out until
// a later poll. A missing log gives an empty list.
std::vector<ProbeEvent> probe_log(const fs::path& log) {
  std::vector<ProbeEvent> events;
  std::istringstream in(read_bytes(log));
  ProbeEvent e;
  while (in >> e.build >> e.what >> e.pid >> e.ns >> e.sid >> e.descriptors >> e.null_stdio) events.push_back(e);
  return events;
}
// nth counts matching events from 0 and goes down only on a match, so 1 asks for the second one.
std::optional<ProbeEvent> find_event(const fs::path& log, std::string_view build, std::string_view what,
                                     std::size_t nth = 0) {
  for (const auto& e : probe_log(log))
    if (e.build == build && e.what == what && nth-- == 0) return e;
  return std::nullopt;
}

// The installed build, running until its standard input closes.
class RunningBuild {
 public:
  explicit RunningBuild(const fs::path& exe) {
    int fds[2];
    // Close-on-exec keeps the write end out of the child. If the child held a copy, its input
    // would never reach its end, even after exit() closes ours.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    util::UniqueFd read_end(fds[0]);
    input_ = util::UniqueFd(fds[1]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copy made as descriptor 0 does not carry the close-on-exec flag, so the child keeps it
    // as its standard input.
    posix_spawn_file_actions_adddup2(&fa, read_end.get(), 0);
    const std::string path = exe.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--hold"), nullptr};
    const int rc = posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("spawn " + path);
  }
  ~RunningBuild() { exit(); }
  pid_t pid() const { return pid_; }
  // The input has to be closed before the wait, or both sides would wait for each other. Reaping
  // the child also frees its process number, which a zombie would still occupy. Setting pid_ to -1
  // keeps the destructor from waiting a second time.
  void exit() {
    input_.reset();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  util::UniqueFd input_;
  pid_t pid_ = -1;
};

TEST_F(Updater, TheSwapReplacesTheProgramOnceItHasExitedAndStartsIt) {
  const fs::path log = install_.path() / "probe.log";
  RunningBuild running(target_.executable);
  // Waits for the old build's own log entry, so that it is known to be running before the swap
  // begins.
  ASSERT_TRUE(wait_until([&] { return find_event(log, "old", "start").has_value(); }));
  target_.pid = running.pid();

  // A descriptor of ours that a started program would inherit unless it is closed for it.
  util::UniqueFd stray(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(stray);

  // The call returns while the old program still runs; the script does the rest in the background.
  ASSERT_EQ(error_of(install_update(offer("/builds/new"), target_)), "");
  ASSERT_TRUE(wait_until([&] { return script_is_waiting(temp_.path() / pid_name("tavrino-", "-update-")); }))
      << "the script never waited for the program";
  EXPECT_TRUE(holds(target_.executable, k_old_build)) << "swapped while the program still ran";
  running.exit();

  ASSERT_TRUE(wait_until([&] { return find_event(log, "new", "start").has_value(); }))
      << "the new build never started";
  const auto exited = find_event(log, "old", "exit");
  ASSERT_TRUE(exited);
  const auto started = find_event(log, "new", "start");
  // Both times come from the probes' own log lines, so the order does not depend on when this test
  // polled.
  EXPECT_GT(started->ns, exited->ns);
  EXPECT_NE(started->sid, ::getsid(0)) << "the script ran in the program's session";
  EXPECT_EQ(started->descriptors, 0) << "descriptors leaked into the new build";
  EXPECT_EQ(started->null_stdio, 1);
  EXPECT_TRUE(holds(target_.executable, k_new_build));
  EXPECT_EQ(fs::status(target_.executable).permissions(), fs::perms(0750));
  // The script removes the staged build, then itself, and leaves nothing beside the program.
  EXPECT_TRUE(wait_until([&] { return temp_files().empty(); }));
  std::set<std::string> installed;
  for (const auto& e : fs::directory_iterator(install_.path())) installed.insert(e.path().filename().string());
  EXPECT_EQ(installed, (std::set<std::string>{"tavrino", "probe.log"}));
  // Index 1 asks for a second start of the old build; the first is the one this test made.
  EXPECT_FALSE(find_event(log, "old", "start", 1)) << "the old build started again";
}

TEST_F(Updater, AFailingCopyLeavesTheOldProgramWholeAndStartsIt) {
  const fs::path log = install_.path() / "probe.log";
  // A process that is gone already: nothing to wait for.
  pid_t gone = -1;
  char* true_argv[] = {const_cast<char*>("true"), nullptr};
  ASSERT_EQ(posix_spawn(&gone, "/bin/true", nullptr, nullptr, true_argv, environ), 0);
  ::waitpid(gone, nullptr, 0);
  // The process has been reaped by now, so its number no longer names a running program.
  target_.pid = gone;

  const auto staged = stage_update(offer("/builds/new"), target_);
  ASSERT_TRUE(staged.has_value()) << staged.error();
  // The script as start_swap runs it, but in the foreground and under a file size limit far
  // below the new build's size: every copy breaks off part-way.
  const std::string pid = std::to_string(gone);
  const std::string script = staged->script.string(), exe = target_.executable.string(),
                    new_exe = staged->executable.string();
  // With "sh -c", the first argument after the command text becomes "$0", here the script, and
  // "$@" is the rest: the installed program, the new one, the process number and the script again.
  // The limit outlives exec, and exec keeps the process, so waiting for the shell means waiting
  // for the script.
  char* argv[] = {const_cast<char*>("sh"),           const_cast<char*>("-c"),
                  const_cast<char*>("ulimit -f 4 && exec /bin/sh \"$0\" \"$@\""),
                  const_cast<char*>(script.c_str()), const_cast<char*>(exe.c_str()),
                  const_cast<char*>(new_exe.c_str()), const_cast<char*>(pid.c_str()),
                  const_cast<char*>(script.c_str()), nullptr};
  pid_t shell = -1;
  ASSERT_EQ(posix_spawn(&shell, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFEXITED(status));

  EXPECT_TRUE(holds(target_.executable, k_old_build)) << "the installed program was torn";
  EXPECT_EQ(fs::status(target_.executable).permissions(), fs::perms(0750));
  // The script may end before the build it started has written its line, so the log is polled.
  ASSERT_TRUE(wait_until([&] { return find_event(log, "old", "start").has_value(); }))
      << "the old build was not started again";
  EXPECT_EQ(temp_files(), std::set<std::string>{});
  std::set<std::string> installed;
  for (const auto& e : fs::directory_iterator(install_.path())) installed.insert(e.path().filename().string());
  // No partial copy may stay beside the program after the failure.
  EXPECT_EQ(installed, (std::set<std::string>{"tavrino", "probe.log"}));
}

}  // namespace
}  // namespace tavrino::updater
