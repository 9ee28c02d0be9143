// Starting, pausing and stopping the running program without a global key grab: the command line
// (`tavrino --toggle-recording` …) through the instance's socket, on a headless GNOME Wayland
// desktop, on X11, and with no program running; and the desktop's global shortcuts through the
// real xdg-desktop-portal where a backend offers them. Every call is the real binary.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app_harness.hpp"
#include "support/ffprobe.hpp"
#include "wayland_harness.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* k_socket_name = "Marlowbrick.Tavrino.SingleInstance.sock";

struct Call {
  std::optional<int> status;
  std::string output;  // standard output and error
};

// One run of the program to its end.
Call run_tavrino(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const fs::path& log) {
  std::vector<std::string> argv{TAVRINO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::error_code ignored;
  fs::remove(log, ignored);
  ChildProcess p(argv, env, log);
  Call c;
  c.status = p.wait_exit(60s);
  c.output = read_text_file(log).value_or("");
  return c;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The file of the newest "recording <path>" trace.
fs::path last_recording(const std::string& log) {
  const std::string mark = "tavrino: recording ";
  const auto at = log.rfind(mark);
  if (at == std::string::npos) return {};
  const auto from = at + mark.size();
  return fs::path(log.substr(from, log.find('\n', from) - from));
}

// The recorder has put its first fragment into the file: a stop from now on keeps a video.
bool wait_for_frames(const fs::path& video) {
  return wait_until(
      [&] {
        std::error_code ec;
        return fs::file_size(video, ec) > 4096 && !ec;
      },
      60s);
}

bool has_video(const fs::path& file) {
  auto probe = probe_media(file);
  return probe && !find_stream(*probe, "video").is_null();
}

// A socket by the instance's name that nobody listens on: what a killed instance leaves.
void leave_stale_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  ASSERT_TRUE(S_ISSOCK(st.st_mode));
}

// ---- no instance, no display ----

TEST(CommandLine, WithNoInstanceACommandSaysSoAndNeedsNoDisplay) {
  TempDir home;
  const fs::path run = home.path() / "run";
  fs::create_directories(run);
  const std::map<std::string, std::string> env{{"DISPLAY", ""},
                                               {"WAYLAND_DISPLAY", ""},
                                               {"XDG_SESSION_TYPE", ""},
                                               {"XDG_RUNTIME_DIR", run.string()},
                                               {"HOME", home.path().string()},
                                               {"XDG_CONFIG_HOME", (home.path() / "cfg").string()},
                                               {"LANG", "C"}};
  const fs::path log = home.path() / "call.log";
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "a socket left by a killed instance" : "no socket at all");
    if (stale) {
      ASSERT_NO_FATAL_FAILURE(leave_stale_socket(run / k_socket_name));
    }
    const Call c = run_tavrino({"--toggle-recording"}, env, log);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.output, "Tavrino is not running. Start it first (run tavrino), then run this command again.\n");
  }
  const Call help = run_tavrino({"--help"}, env, log);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.output.starts_with("Usage: tavrino [OPTION]\n")) << help.output;
  EXPECT_NE(help.output.find("--toggle-recording"), std::string::npos);
  const Call version = run_tavrino({"--version"}, env, log);
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.output.starts_with("Tavrino ")) << version.output;
  const Call bad = run_tavrino({"--toggle-recordings"}, env, log);
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.output.starts_with("Unknown option: --toggle-recordings\n\nUsage: tavrino")) << bad.output;
  // The interface language of the settings.
  write_text_file(home.path() / "cfg" / "Tavrino" / "config.json", R"({"language": "vi"})");
  const Call vi = run_tavrino({"--stop-recording"}, env, log);
  EXPECT_EQ(vi.status, 1);
  EXPECT_TRUE(vi.output.starts_with("Tavrino chưa chạy.")) << vi.output;
}

// ---- a Wayland desktop ----

class WaylandCommands : public ::testing::Test, protected WaylandHarness {
 protected:
  void start(WaylandSession::Options o) {
    ASSERT_NO_FATAL_FAILURE(start_desktop(o, WaylandWindow::Options{}));
    launch();
  }

  // Runs `tavrino <option>` against the running program and waits for the trace it causes (the
  // trace's next appearance).
  void command(const std::string& option, const std::string& then) {
    const std::size_t before = count_of(log(), then);
    const Call c = run_tavrino({option}, env, home.path() / "call.log");
    EXPECT_EQ(c.status, 0) << option << ": " << c.output;
    EXPECT_EQ(c.output, "ok\n") << option;
    ASSERT_TRUE(wait_until([&] { return count_of(log(), then) > before; }, 60s)) << option << "\n" << log();
  }

  void TearDown() override { stop(); }
};

// A desktop without X11 and without global shortcuts (GNOME 43): the command line does it all.
TEST_F(WaylandCommands, TheCommandLineStartsPausesAndStopsTheRunningProgram) {
  ASSERT_NO_FATAL_FAILURE(start({.xwayland = false}));
  // The portal offers no GlobalShortcuts here: nothing is bound, and nothing else goes wrong.
  ASSERT_TRUE(wait_for_log("tavrino: shortcuts unavailable")) << log();
  EXPECT_EQ(log().find("shortcuts bound"), std::string::npos);
  // A plain second start brings the first forward through its socket, then leaves.
  const Call second = run_tavrino({}, env, home.path() / "second.log");
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(wait_for_log("tavrino: instance command show")) << log();

  ASSERT_NO_FATAL_FAILURE(command("--toggle-recording", "tavrino: recording "));
  const fs::path video = last_recording(log());
  ASSERT_TRUE(wait_for_frames(video)) << log();
  ASSERT_NO_FATAL_FAILURE(command("--pause-recording", "tavrino: paused\n"));
  ASSERT_NO_FATAL_FAILURE(command("--pause-recording", "tavrino: resumed\n"));
  ASSERT_NO_FATAL_FAILURE(command("--toggle-recording", "tavrino: status Saved: " + video.filename().string()));
  EXPECT_TRUE(has_video(video)) << video;
  EXPECT_EQ(count_of(log(), "tavrino: recording "), 1u);
  // Nothing records now: stopping is answered and changes nothing.
  ASSERT_NO_FATAL_FAILURE(command("--stop-recording", "tavrino: instance command stop-recording"));
  EXPECT_EQ(count_of(log(), "tavrino: recording "), 1u);
}

// A portal whose backend serves GlobalShortcuts (as KDE's does): the three hotkeys are bound at
// start-up, and the desktop's press of one acts as the hotkey.
TEST_F(WaylandCommands, GlobalShortcutsAreBoundAndAPressRecords) {
  ASSERT_NO_FATAL_FAILURE(start({.global_shortcuts = true}));
  ASSERT_TRUE(wait_for_log("tavrino: shortcuts bound")) << log() << desktop->backend_log();
  EXPECT_NE(log().find("shortcuts bound toggle-recording=CTRL+SHIFT+F9 pause-recording=CTRL+SHIFT+F8 "
                       "pick-region=CTRL+SHIFT+F10"),
            std::string::npos)
      << log();
  auto bound = desktop->bound_shortcuts();
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_EQ(*bound, (std::vector<BoundShortcut>{{"toggle-recording", "Start or stop recording", "CTRL+SHIFT+F9"},
                                                {"pause-recording", "Pause or resume recording", "CTRL+SHIFT+F8"},
                                                {"pick-region", "Pick the region to record", "CTRL+SHIFT+F10"}}));

  auto press = [&](const std::string& id, const std::string& then) {
    const std::size_t before = count_of(log(), then);
    auto told = desktop->press_shortcut(id);
    ASSERT_TRUE(told) << told.error();
    ASSERT_EQ(*told, 1u) << desktop->backend_log();
    ASSERT_TRUE(wait_until([&] { return count_of(log(), then) > before; }, 60s)) << id << "\n" << log();
  };
  ASSERT_NO_FATAL_FAILURE(press("toggle-recording", "tavrino: recording "));
  const fs::path video = last_recording(log());
  ASSERT_TRUE(wait_for_frames(video)) << log();
  ASSERT_NO_FATAL_FAILURE(press("pause-recording", "tavrino: paused\n"));
  ASSERT_NO_FATAL_FAILURE(press("pause-recording", "tavrino: resumed\n"));
  ASSERT_NO_FATAL_FAILURE(press("toggle-recording", "tavrino: status Saved: " + video.filename().string()));
  EXPECT_TRUE(has_video(video)) << video;
}

// ---- X11 ----

class X11Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<AppHarness>(x, std::map<std::string, std::string>{
                                              {"PULSE_SERVER", "unix:/nonexistent/no-sound-server"}});
    out = app->home() / "out";
    const nlohmann::json cfg{{"output_dir", out.string()},          {"countdown_seconds", 0},
                             {"open_editor_after_stop", false},     {"minimize_to_tray_on_record", false},
                             {"record_system_audio", false},        {"language", "en"}};
    app->write_config(cfg.dump());
    socket = app->home() / "run" / k_socket_name;
  }

  void launch() {
    proc = app->launch();
    ASSERT_NE(app->wait_for_main_window(), 0u) << app->log();
    ASSERT_TRUE(app->wait_for_log("command ready")) << app->log();
  }

  void TearDown() override {
    if (proc) {
      ::kill(proc->pid(), SIGTERM);
      EXPECT_TRUE(proc->wait_exit(30s)) << app->log();
    }
  }

  XvfbSession x{{.width = 1280, .height = 720}};
  std::unique_ptr<AppHarness> app;
  std::unique_ptr<ChildProcess> proc;
  fs::path out, socket;
};

TEST_F(X11Commands, TheCommandLineStartsAndStopsARecording) {
  // The socket a killed instance left is replaced by the new lock holder's, which only we may use.
  ASSERT_NO_FATAL_FAILURE(leave_stale_socket(socket));
  ASSERT_NO_FATAL_FAILURE(launch());
  struct stat st {};
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  auto toggle = [&](const std::string& then) {
    const std::size_t before = count_of(app->log(), then);
    const Call c = run_tavrino({"--toggle-recording"}, app->env, app->home() / "call.log");
    EXPECT_EQ(c.status, 0) << c.output;
    EXPECT_EQ(c.output, "ok\n");
    ASSERT_TRUE(wait_until([&] { return count_of(app->log(), then) > before; }, 60s)) << app->log();
  };
  ASSERT_NO_FATAL_FAILURE(toggle("tavrino: recording "));
  const fs::path video = last_recording(app->log());
  ASSERT_TRUE(wait_for_frames(video)) << app->log();
  ASSERT_NO_FATAL_FAILURE(toggle("tavrino: status Saved: " + video.filename().string()));
  EXPECT_TRUE(has_video(video)) << video;
}

// The socket's mode keeps other users out; were it reachable (a folder and socket anyone may
// enter, as on a file system without modes), the instance still refuses another user's caller.
TEST_F(X11Commands, AnotherUsersCallerIsRefused) {
  ASSERT_EQ(::geteuid(), 0u) << "this test changes to another user and must run as root";
  ASSERT_NO_FATAL_FAILURE(launch());
  for (const fs::path& p : {app->home(), app->home() / "run"}) ASSERT_EQ(::chmod(p.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);

  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  ASSERT_LT(socket.string().size(), sizeof a.sun_path);
  std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  const char line[] = "toggle-recording\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here: the test process has threads.
    ::close(answer[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(11);
    // The instance may refuse before it reads: a failed send still leaves its answer to read.
    (void)::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
    char reply[128];
    ssize_t n = 0;
    while ((n = ::read(fd, reply, sizeof reply)) > 0) (void)!::write(answer[1], reply, static_cast<size_t>(n));
    _exit(0);
  }
  ::close(answer[1]);
  std::string reply;
  char chunk[128];
  for (ssize_t n; (n = ::read(answer[0], chunk, sizeof chunk)) > 0;) reply.append(chunk, static_cast<size_t>(n));
  ::close(answer[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's caller could not connect (10: setuid, 11: connect)";
  EXPECT_EQ(reply, "error: not allowed\n");
  EXPECT_TRUE(app->wait_for_log("tavrino: instance channel refused uid=65534")) << app->log();
  EXPECT_EQ(app->log().find("tavrino: instance command toggle-recording"), std::string::npos);
  EXPECT_EQ(app->log().find("tavrino: recording "), std::string::npos);
}

}  // namespace
}  // namespace tavrino::test
