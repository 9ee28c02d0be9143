// The tray icon and the shell actions with the real binary: a private Xvfb, session bus and
// StatusNotifier watcher, where the test plays the panel (it reads the item and its menu and
// sends the clicks a panel sends); the clipboard read back with xclip; the freedesktop trash;
// page commands posted through the real page over WebKit's remote inspector.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <regex>
#include <sstream>

#include "app_harness.hpp"
#include "main/tray.hpp"
#include "support/dbus_session.hpp"
#include "support/page_script.hpp"
#include "support/pulse_session.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// RGB of one pixel of a PNG file.
std::optional<std::array<int, 3>> pixel(const std::string& png, int x, int y) {
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), &err);
  if (err) g_error_free(err);
  if (!pb) return std::nullopt;
  const guchar* p = gdk_pixbuf_read_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  std::array<int, 3> rgb{p[0], p[1], p[2]};
  g_object_unref(pb);
  return rgb;
}

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    ASSERT_TRUE(bus.ready());
  }

  // The harness with a session bus (and a watcher when `watcher`), a recording folder and the
  // remote inspector on a free port; launch() starts the program.
  void prepare(bool with_bus, bool watcher) {
    std::map<std::string, std::string> env = pulse.env();
    // No bus at all: an address nobody listens on, whatever the test runner's session has.
    env["DBUS_SESSION_BUS_ADDRESS"] = with_bus ? bus.address() : "unix:path=/nonexistent/tavrino-test-bus";
    if (watcher) {
      ASSERT_TRUE(bus.start_watcher());
    }
    inspector_port = free_tcp_port();
    ASSERT_NE(inspector_port, 0);
    env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port);
    app = std::make_unique<AppHarness>(x, env);
    home = app->config_dir().parent_path().parent_path();
    app->env["XDG_DATA_HOME"] = (home / "data").string();
    out = home / "out";
    fs::create_directories(out);
  }

  void launch(nlohmann::json cfg = nlohmann::json::object()) {
    cfg["output_dir"] = out.string();
    cfg["open_editor_after_stop"] = false;
    cfg["minimize_to_tray_on_record"] = false;
    cfg["countdown_seconds"] = 0;
    app->write_config(cfg.dump());
    proc = app->launch();
    window = app->wait_for_main_window();
    ASSERT_NE(window, 0u) << app->log();
    ASSERT_TRUE(app->wait_for_log("command ready")) << app->log();
  }

  void start_app(bool with_bus, bool watcher, nlohmann::json cfg = nlohmann::json::object()) {
    ASSERT_NO_FATAL_FAILURE(prepare(with_bus, watcher));
    ASSERT_NO_FATAL_FAILURE(launch(std::move(cfg)));
  }

  // Posts a command through the page's own window.ipc, as a page control does.
  void post_from_page(const nlohmann::json& cmd) {
    const std::string expr = "window.ipc.postMessage(" + nlohmann::json(cmd.dump()).dump() + ")";
    ASSERT_TRUE(run_in_page(inspector_port, home, expr, "'posted'", 30s));
  }

  bool wait_status(const std::string& text) { return app->wait_for_log("tavrino: status " + text + "\n"); }

  // Standard output of a command run on the display.
  std::string output_of(const std::string& shell_command) {
    const auto file = home / "cmd.out";
    EXPECT_EQ(x.run({"sh", "-c", shell_command + " > '" + file.string() + "'"}), 0) << shell_command;
    return read_text_file(file).value_or("");
  }

  // Waits until the recording that started has its first fragment on disk, so that stopping
  // it leaves a saved file.
  bool wait_for_first_frames() {
    if (!app->wait_for_log("tavrino: recording ")) return false;
    std::smatch m;
    const std::string log = app->log();
    if (!std::regex_search(log, m, std::regex("tavrino: recording ([^\n]+)\n"))) return false;
    const fs::path video = m[1].str();
    return wait_until([&] {
      std::error_code ec;
      return fs::file_size(video, ec) > 4096 && !ec;
    }, 20s);
  }

  nlohmann::json saved_config() { return nlohmann::json::parse(read_text_file(app->config_file()).value_or("null")); }

  XvfbSession x;
  PulseSession pulse;
  SessionBus bus;
  std::unique_ptr<AppHarness> app;
  std::unique_ptr<ChildProcess> proc;
  std::uint64_t window = 0;
  int inspector_port = 0;
  fs::path home, out;
};

TEST_F(Tray, MenuItemsDriveTheProgramAndTheIconShowsRecording) {
  ASSERT_NO_FATAL_FAILURE(start_app(true, true));
  ASSERT_TRUE(app->wait_for_log("tray ready")) << app->log();
  auto item = bus.wait_for_item(20s);
  ASSERT_TRUE(item) << app->log();
  EXPECT_EQ(bus.item_property(*item, "Title"), "Tavrino");
  EXPECT_EQ(bus.item_property(*item, "Status"), "Active");

  const auto entries = bus.menu(*item);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].label, app::k_tray_label_show);
  EXPECT_EQ(entries[1].label, app::k_tray_label_start_stop);
  EXPECT_EQ(entries[2].label, app::k_tray_label_pause_resume);
  EXPECT_EQ(entries[3].type, "separator");
  EXPECT_EQ(entries[4].label, app::k_tray_label_quit);
  const auto show = entries[0].id, start_stop = entries[1].id, pause = entries[2].id, quit = entries[4].id;

  // The icon files are the drawn icon: the highlight dot while idle, the green dot recording.
  auto idle_icon = bus.item_property(*item, "IconName");
  ASSERT_TRUE(idle_icon && fs::exists(*idle_icon)) << idle_icon.value_or("");
  EXPECT_EQ(pixel(*idle_icon, 25, 7), (std::array<int, 3>{255, 240, 242}));

  ASSERT_TRUE(bus.click(*item, start_stop));
  ASSERT_TRUE(wait_for_first_frames()) << app->log();
  std::optional<std::string> rec_icon;
  ASSERT_TRUE(wait_until([&] {
    rec_icon = bus.item_property(*item, "IconName");
    return rec_icon && *rec_icon != *idle_icon;
  }, 10s));
  EXPECT_EQ(pixel(*rec_icon, 25, 7), (std::array<int, 3>{52, 211, 153}));

  ASSERT_TRUE(bus.click(*item, pause));
  ASSERT_TRUE(app->wait_for_log("tavrino: paused")) << app->log();
  ASSERT_TRUE(bus.click(*item, pause));
  ASSERT_TRUE(app->wait_for_log("tavrino: resumed")) << app->log();

  // Closing while recording only hides the window; Show brings it back.
  app->send_close(window);
  ASSERT_TRUE(wait_until([&] { return x.viewable_windows("TavrinoMainWindowClass").empty(); }, 10s));
  ASSERT_TRUE(bus.click(*item, show));
  ASSERT_TRUE(wait_until([&] { return !x.viewable_windows("TavrinoMainWindowClass").empty(); }, 10s)) << app->log();

  ASSERT_TRUE(bus.click(*item, start_stop));
  ASSERT_TRUE(app->wait_for_log("tavrino: status Saved: ", 30s)) << app->log();
  EXPECT_TRUE(wait_until([&] { return bus.item_property(*item, "IconName") == idle_icon; }, 10s));

  ASSERT_TRUE(bus.click(*item, quit));
  auto status = proc->wait_exit(20s);
  ASSERT_TRUE(status) << app->log();
  EXPECT_EQ(*status, 0);
}

TEST_F(Tray, QuitFinishesARunningRecordingFirst) {
  ASSERT_NO_FATAL_FAILURE(start_app(true, true));
  auto item = bus.wait_for_item(20s);
  ASSERT_TRUE(item) << app->log();
  const auto entries = bus.menu(*item);
  ASSERT_EQ(entries.size(), 5u);
  ASSERT_TRUE(bus.click(*item, entries[1].id));
  ASSERT_TRUE(wait_for_first_frames()) << app->log();
  ASSERT_TRUE(bus.click(*item, entries[4].id));
  auto status = proc->wait_exit(30s);
  ASSERT_TRUE(status) << app->log();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(app->log().find("tavrino: status Saved: "), std::string::npos) << app->log();
  EXPECT_EQ(saved_config()["recent_files"].size(), 1u);
}

// No session bus at all, or a bus without any StatusNotifier host: the program runs without a
// visible tray; window, hotkeys and recording work and closing ends it.
TEST_F(Tray, RunsWithoutATrayHost) {
  for (bool with_bus : {false, true}) {
    SCOPED_TRACE(with_bus ? "bus, no host" : "no bus");
    ASSERT_NO_FATAL_FAILURE(start_app(with_bus, false));
    ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
    ASSERT_TRUE(wait_for_first_frames()) << app->log();
    ASSERT_TRUE(app->wait_for_log("tray recording")) << app->log();
    ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
    ASSERT_TRUE(app->wait_for_log("tavrino: status Saved: ", 30s)) << app->log();
    app->send_close(window);
    auto status = proc->wait_exit(20s);
    ASSERT_TRUE(status) << app->log();
    EXPECT_EQ(*status, 0);
    proc.reset();
  }
}

TEST_F(Tray, CopiedRecordingsArePastableFileUris) {
  ASSERT_NO_FATAL_FAILURE(start_app(true, false));
  const auto webm = out / "clip one.webm";
  const auto mp4 = out / "b.MP4";
  write_text_file(webm, "x");
  write_text_file(mp4, "x");
  write_text_file(out / "notes.txt", "x");

  post_from_page({{"action", "copy_files"}, {"paths", {(out / "gone.mp4").string(), webm.string()}}});
  ASSERT_TRUE(wait_status("Copied 1 file(s) — press Ctrl+V to paste")) << app->log();
  EXPECT_EQ(output_of("xclip -selection clipboard -t text/uri-list -o"), "file://" + out.string() + "/clip%20one.webm\r\n");

  post_from_page({{"action", "copy_files"}, {"paths", {webm.string(), mp4.string()}}});
  ASSERT_TRUE(wait_status("Copied 2 file(s) — press Ctrl+V to paste")) << app->log();
  const std::string uris = "file://" + out.string() + "/clip%20one.webm\r\nfile://" + out.string() + "/b.MP4\r\n";
  EXPECT_EQ(output_of("xclip -selection clipboard -t text/uri-list -o"), uris);
  EXPECT_EQ(output_of("xclip -selection clipboard -t x-special/gnome-copied-files -o"),
            "copy\nfile://" + out.string() + "/clip%20one.webm\nfile://" + out.string() + "/b.MP4");

  // Nothing valid leaves the clipboard as it was.
  post_from_page({{"action", "copy_files"}, {"paths", {(out / "notes.txt").string()}}});
  ASSERT_TRUE(wait_status("No valid files selected")) << app->log();
  EXPECT_EQ(output_of("xclip -selection clipboard -t text/uri-list -o"), uris);
}

TEST_F(Tray, DeletedRecordingsGoToTheTrashWithTheirSidecar) {
  // A recording listed under another name for the same file (a symbolic link) leaves the list too.
  prepare(true, false);
  const auto video = out / "a.mp4";
  const auto link = home / "a-link.mp4";
  const auto keep = out / "keep.mp4";
  write_text_file(video, "video");
  write_text_file(video.string() + ".events.json", "{}");
  write_text_file(keep, "x");
  fs::create_symlink(video, link);
  launch({{"recent_files", {link.string(), keep.string()}}});

  post_from_page({{"action", "delete_files"}, {"paths", {video.string(), (out / "notes.txt").string()}}});
  ASSERT_TRUE(wait_status("Moved 1 file(s) to Trash")) << app->log();

  const auto trash = home / "data" / "Trash";
  EXPECT_EQ(read_text_file(trash / "files" / "a.mp4"), "video");
  EXPECT_TRUE(fs::exists(trash / "files" / "a.mp4.events.json"));
  EXPECT_FALSE(fs::exists(video));
  EXPECT_FALSE(fs::exists(video.string() + ".events.json"));
  for (const char* name : {"a.mp4", "a.mp4.events.json"}) {
    auto info = read_text_file(trash / "info" / (std::string(name) + ".trashinfo"));
    ASSERT_TRUE(info) << name;
    EXPECT_NE(info->find("[Trash Info]\nPath=" + (out / name).string() + "\n"), std::string::npos) << *info;
  }
  EXPECT_EQ(saved_config()["recent_files"], nlohmann::json::array({keep.string()}));
}

// Default programs: a desktop entry of the test's own, made the default for folders, videos and
// https addresses through the user's mimeapps.list, writes down what it was asked to open.
TEST_F(Tray, OpensFoldersFilesAndOnlyTheMakersAddresses) {
  ASSERT_NO_FATAL_FAILURE(prepare(true, false));
  app->env["TAVRINO_TEST_MAKER_BASE_URL"] = "https://maker.test";
  const auto opened = home / "opened.txt";
  const auto opener = home / "opener.sh";
  write_text_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  write_text_file(home / "data" / "applications" / "test-opener.desktop",
                  "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + opener.string() +
                      " %u\nMimeType=inode/directory;video/mp4;x-scheme-handler/https;\n");
  write_text_file(home / "cfg" / "mimeapps.list",
                  "[Default Applications]\ninode/directory=test-opener.desktop\nvideo/mp4=test-opener.desktop\n"
                  "x-scheme-handler/https=test-opener.desktop\n");
  ASSERT_NO_FATAL_FAILURE(launch());
  const auto video = out / "a.mp4";
  write_text_file(video, std::string(64, '\0'));

  std::size_t lines = 0;
  auto next_opened = [&]() -> std::string {
    std::string text;
    wait_until([&] {
      text = read_text_file(opened).value_or("");
      return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) > lines;
    }, 20s);
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) all.push_back(l);
    return lines < all.size() ? all[lines++] : std::string("(nothing opened)");
  };

  post_from_page({{"action", "open_folder"}, {"path", video.string()}});
  // GIO hands a local file to %u as its path.
  EXPECT_EQ(next_opened(), out.string()) << app->log();
  // Addresses elsewhere are ignored: the next thing opened is the maker's page.
  post_from_page({{"action", "open_url"}, {"url", "https://elsewhere.test/bonus/tavrino"}});
  post_from_page({{"action", "open_url"}, {"url", "https://maker.test.elsewhere.test/"}});
  post_from_page({{"action", "open_url"}, {"url", "https://maker.test/bonus/tavrino"}});
  EXPECT_EQ(next_opened(), "https://maker.test/bonus/tavrino") << app->log();
  post_from_page({{"action", "play_external"}, {"path", video.string()}});
  EXPECT_EQ(next_opened(), video.string()) << app->log();
}

// The folder picker is modal but the main loop keeps serving page commands meanwhile; the
// folder picked becomes the output folder and is saved.
TEST_F(Tray, PickedOutputFolderIsSavedAndTheLoopRunsMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(start_app(true, false));
  const auto chosen = home / "chosen";
  fs::create_directories(chosen);
  write_text_file(out / "a.mp4", "x");

  post_from_page({{"action", "pick_output_dir"}});
  ASSERT_TRUE(app->wait_for_log("folder picker open")) << app->log();
  std::string dialog;
  ASSERT_TRUE(wait_until([&] {
    dialog = output_of("xwininfo -root -tree | awk '/\"Choose the output folder\"/ {print $1; exit}'");
    return !dialog.empty();
  }, 20s)) << output_of("xwininfo -root -tree | head -60");
  dialog.erase(dialog.find_last_not_of("\n") + 1);

  post_from_page({{"action", "copy_files"}, {"paths", {(out / "a.mp4").string()}}});
  ASSERT_TRUE(wait_status("Copied 1 file(s) — press Ctrl+V to paste")) << app->log();

  // Type the folder into the picker's location entry and accept it.
  ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", dialog}), 0);
  ASSERT_EQ(x.run({"xdotool", "key", "--window", dialog, "ctrl+l"}), 0);
  ASSERT_EQ(x.run({"xdotool", "type", "--window", dialog, chosen.string() + "/"}), 0);
  ASSERT_EQ(x.run({"xdotool", "key", "--window", dialog, "Return"}), 0);
  ASSERT_TRUE(app->wait_for_log("folder picked " + chosen.string() + "\n")) << app->log();
  ASSERT_TRUE(wait_until([&] { return saved_config()["output_dir"] == chosen.string(); }, 10s));
}

TEST_F(Tray, PageSetsTheLanguageOfTheShellTexts) {
  ASSERT_NO_FATAL_FAILURE(start_app(true, false, {{"language", "vi"}}));
  write_text_file(out / "a.gif", "x");
  post_from_page({{"action", "delete_files"}, {"paths", {(out / "a.gif").string()}}});
  ASSERT_TRUE(wait_status("Đã đưa 1 video vào Thùng rác")) << app->log();
  EXPECT_EQ(count_of(app->log(), "trashed "), 1u);
}

}  // namespace
}  // namespace tavrino::test
