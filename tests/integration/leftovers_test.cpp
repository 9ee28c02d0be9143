// What a run killed mid-download or mid-install leaves behind (private temporary folders, the
// older builds' names, a part's hidden staging folder in the add-on) is removed when the real
// program next starts, while a running process's folders and anything not ours stay.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "app_harness.hpp"
#include "support/scoped_env.hpp"

extern char** environ;

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A process id that was just in use and is gone.
pid_t gone_pid() {
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>("true"), nullptr};
  if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return -1;
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A folder holding a file, both last changed `age` ago.
void folder_with_file(const fs::path& folder, std::chrono::seconds age) {
  write_text_file(folder / "part", std::string(4096, 'x'));
  const auto when = fs::file_time_type::clock::now() - age;
  fs::last_write_time(folder / "part", when);
  fs::last_write_time(folder, when);
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

TEST(Leftovers, StaleOnesAreRemovedAtStart) {
  XvfbSession x;
  TempDir tmp, data;
  const pid_t dead = gone_pid();
  ASSERT_GT(dead, 0);
  const std::string d = std::to_string(dead), live = std::to_string(::getpid());
  const fs::path root = data.path() / "Tavrino" / "addons" / "speech_follow";

  // Stale: the owner is gone, or an older build's name untouched for an hour.
  for (const std::string& name : std::vector<std::string>{"tavrino-" + d + "-dl-Ab12Cd", "tavrino-" + d + "-update-Ef34Gh",
                                                          "tavrino_dl_1767225600123456789",
                                                          "tavrino_unzip_1767225600123456789"})
    folder_with_file(tmp.path() / name, 3600s);
  write_text_file(tmp.path() / ("tavrino_new_" + d), "old staged build");
  folder_with_file(root / "models" / (".vi.new-" + d + "-Ab12Cd"), 0s);
  folder_with_file(root / "models" / ".en.new-1767225600123456789", 3600s);
  folder_with_file(root / (".engine.new-" + d + "-Ab12Cd.old"), 0s);
  // Kept: a running process's (this test's), an older build's name changed just now, the
  // installed parts, and what is not ours.
  const std::set<std::string> kept_tmp = {"tavrino-" + live + "-dl-Ij56Kl", "tavrino_dl_1767225600999999999", "notes.txt",
                                          "tavrino-other"};
  folder_with_file(tmp.path() / ("tavrino-" + live + "-dl-Ij56Kl"), 3600s);
  folder_with_file(tmp.path() / "tavrino_dl_1767225600999999999", 0s);
  folder_with_file(tmp.path() / "tavrino-other", 3600s);
  write_text_file(tmp.path() / "notes.txt", "mine");
  folder_with_file(root / "models" / (".en.new-" + live + "-Mn78Op"), 0s);
  write_text_file(root / "models" / "vi" / "conf" / "model.conf", "--sample-frequency=16000\n");
  write_text_file(root / "engine" / "libvosk.so", "engine");

  AppHarness app(x, {{"TMPDIR", tmp.path().string()}, {"XDG_DATA_HOME", data.path().string()}});
  app.write_config(R"({"language": "en"})");
  auto proc = app.launch();
  ASSERT_TRUE(app.wait_for_log("stale leftovers removed")) << app.log();
  EXPECT_EQ(names_in(tmp.path()), kept_tmp);
  EXPECT_EQ(names_in(root / "models"), (std::set<std::string>{"vi", ".en.new-" + live + "-Mn78Op"}));
  EXPECT_EQ(names_in(root), (std::set<std::string>{"models", "engine"}));
  app.send_close(app.wait_for_main_window(20s));
  EXPECT_TRUE(proc->wait_exit(20s)) << app.log();
}

}  // namespace
}  // namespace tavrino::test
