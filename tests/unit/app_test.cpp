// The main thread's hub with the desktop replaced at its boundary (Shell): countdown, schedule,
// closing, window commands and internal messages.
#include "main/app.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "config/app_config.hpp"
#include "main/messages.hpp"
#include "main/recording.hpp"
#include "main/routes.hpp"
#include "main/shell_actions.hpp"
#include "support/fake_shell.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::app {
namespace {

using test::FakeShell;

// The hooks built here hold a pointer to the fixture and the tests change the shell after the App
// exists, so an App must not outlive the test body that made it.
class AppTest : public ::testing::Test {
 protected:
  // Config files are found through these variables. They are set before a test body runs, so
  // loading and saving stay inside the temporary folder and a test can tell from the file's
  // existence whether anything was saved.
  AppTest() {
    env.set("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
    env.set("HOME", dir.path().string());
  }

  // Starts from the default hooks and replaces the five that these tests count. The replaced
  // start_recording opens no session, so a test can start several times without a recorder. The
  // App is returned as a temporary and built in place, so it need not be movable.
  App make(config::AppConfig cfg = {}) {
    Hooks h = default_hooks();
    h.start_recording = [this](App&) { ++starts; };
    h.show_countdown_hud = [this](App&, std::uint32_t n, int cx, int cy) {
      huds.push_back(n);
      hud_centre = {cx, cy};
    };
    h.destroy_countdown_hud = [this](App&) { ++hud_destroyed; };
    h.push_state = [this](App&) { ++pushes; };
    return App(std::move(cfg), shell, std::move(h));
  }

  // Wraps raw text as the page would send it, so parsing is part of what is tested.
  static Message command(std::string text) { return PageCommand{std::move(text)}; }

  test::TempDir dir;
  test::ScopedEnv env;
  FakeShell shell;
  int starts = 0;
  int pushes = 0;
  int hud_destroyed = 0;
  std::vector<std::uint32_t> huds;
  std::pair<int, int> hud_centre;
};

TEST_F(AppTest, CountdownShowsThreeTwoOneThenStartsOnce) {
  config::AppConfig cfg;
  cfg.countdown_seconds = 3;
  // Monitor A lies to the left of the primary one, so its centre has a negative x: -1280 + 1280 /
  // 2 = -640, and 1024 / 2 = 512. Taking the primary monitor B would give (960, 540).
  shell.mons = {{0, "A", -1280, 0, 1280, 1024, false}, {1, "B", 0, 0, 1920, 1080, true}};
  App app = make(cfg);

  app.on_hotkey(1);
  EXPECT_EQ(huds, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(hud_centre, (std::pair<int, int>{-640, 512}));  // the first monitor of the list
  EXPECT_TRUE(shell.countdown_running);
  app.on_hotkey(1);  // a second press while counting down cancels it
  EXPECT_FALSE(shell.countdown_running);
  EXPECT_EQ(app.state().countdown_remaining, 0u);
  EXPECT_EQ(starts, 0);
  app.dispatch(UiCmd{.action = Action::start_record});  // the next start counts from the top
  app.dispatch(UiCmd{.action = Action::start_record});  // and a start while counting does nothing
  EXPECT_EQ(huds, (std::vector<std::uint32_t>{3, 3}));

  // The count of 3 is shown when the countdown begins, so two ticks show 2 and 1 and the third
  // tick starts the recording instead of showing 0.
  app.on_countdown_timer();
  app.on_countdown_timer();
  EXPECT_EQ(huds, (std::vector<std::uint32_t>{3, 3, 2, 1}));
  EXPECT_EQ(starts, 0);
  app.on_countdown_timer();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(hud_destroyed, 1);
  EXPECT_FALSE(shell.countdown_running);
  EXPECT_EQ(app.state().countdown_remaining, 0u);
}

TEST_F(AppTest, NoCountdownStartsAtOnceWithThePendingTarget) {
  config::AppConfig cfg;
  cfg.countdown_seconds = 0;
  App app = make(cfg);
  // Nothing ticks here: with zero seconds the start happens inside dispatch. The hook receives
  // just the App, so the chosen window has to be in the state by then.
  app.dispatch(UiCmd{.action = Action::start_record, .window_hwnd = 4242});
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(app.state().pending_target_window, 4242);
  EXPECT_TRUE(huds.empty());
}

TEST_F(AppTest, StopDuringCountdownCancelsIt) {
  App app = make();  // default countdown of 3
  app.on_hotkey(1);
  app.dispatch(UiCmd{.action = Action::stop_record});
  EXPECT_EQ(app.state().countdown_remaining, 0u);
  EXPECT_FALSE(shell.countdown_running);
  // The hotkey toggles, so this press also proves the cancel: had the countdown still been
  // running, it would have been cancelled here and huds would hold a single 3.
  app.on_hotkey(1);  // a new countdown may begin
  EXPECT_EQ(huds, (std::vector<std::uint32_t>{3, 3}));
}

TEST_F(AppTest, ScheduleFiresOnceAtItsMinute) {
  config::AppConfig cfg;
  cfg.countdown_seconds = 0;
  App app = make(cfg);
  app.dispatch(UiCmd{.action = Action::toggle_schedule, .enabled = true, .time_hhmm = "09:05"});
  shell.clock = "09:04";
  app.on_step_timer();
  EXPECT_EQ(starts, 0);
  shell.clock = "09:05";
  app.on_step_timer();
  // The clock still says 09:05 on this second step. The first match clears scheduled_start, which
  // keeps the rest of the minute from starting further recordings.
  app.on_step_timer();
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE(app.state().scheduled_start);

  // The clock is still 09:05, the same time of day, but the time is matched as text and "9:05"
  // differs from "09:05".
  app.dispatch(UiCmd{.action = Action::toggle_schedule, .enabled = true, .time_hhmm = "9:05"});
  app.on_step_timer();
  EXPECT_EQ(starts, 1);  // a one-digit hour never matches
  // An empty time switches the schedule off even though enabled is true.
  app.dispatch(UiCmd{.action = Action::toggle_schedule, .enabled = true, .time_hhmm = ""});
  EXPECT_FALSE(app.state().scheduled_start);
}

TEST_F(AppTest, CloseSavesTheBoundsOnlyForALargeEnoughWindow) {
  {
    App app = make();
    // The narrow window comes first because both blocks share one config folder: after a saving
    // close the file would exist and its absence could not be checked. A width of 250 is too small
    // to be saved, 520 by 705 is large enough.
    shell.rect = Rect{30, 40, 250, 705};
    app.on_close_request();
    EXPECT_FALSE(std::filesystem::exists(config::config_path()));
    EXPECT_EQ(shell.calls.back(), "destroy");
    EXPECT_FALSE(shell.step_running);
  }
  {
    App app = make();
    shell.rect = Rect{30, 40, 520, 705};
    app.on_close_request();
    EXPECT_EQ(config::load_config().window_bounds, (config::WindowBounds{30, 40, 520, 705}));
  }
}

TEST_F(AppTest, QuitEndsWithoutSavingThePosition) {
  App app = make();
  app.on_hotkey(1);  // counting down
  // Quitting has to end the countdown too, or a later tick could start a recording in a closing
  // program. Unlike a close request, it leaves no config file behind.
  app.quit();
  EXPECT_EQ(app.state().countdown_remaining, 0u);
  EXPECT_EQ(shell.calls.back(), "destroy");
  EXPECT_FALSE(std::filesystem::exists(config::config_path()));
}

// Hooks that only note which owner a command reached.
struct OwnerLog {
  // The hooks point back to this object, so it must be declared before the App that uses them and
  // stay in place while that App lives.
  std::vector<std::string> calls;
  Hooks hooks() {
    Hooks h = default_hooks();
    // Each hook gets its own copy of this small function, and the copies all write to the same
    // list, so calls keeps the order in which hooks were reached across owners.
    auto note = [this](std::string what) { calls.push_back(std::move(what)); };
    h.start_recording = [note](App&) { note("start_recording"); };
    h.finish_recording = [note](App&, std::optional<recorder::RecordingOutcome>) { note("finish_recording"); };
    h.push_state = [note](App&) { note("push_state"); };
    // This hook, the window theme and the teleprompter config change are silenced rather than
    // noted, so they cannot disturb the tests that compare the whole list.
    h.push_tick = [](App&) {};
    h.open_region_selector = [note](App&) { note("region_selector"); };
    h.apply_window_theme = [](App&) {};
    h.teleprompter_config_changed = [](App&) {};
    h.open_editor = [note](App&, const std::filesystem::path&) { note("open_editor"); };
    h.start_editor_job = [note](App&, const UiCmd& c) { note("editor:" + std::string(action_name(c.action))); };
    h.cancel_editor_job = [note](App&) { note("editor_cancel"); };
    h.start_update_check = [note](App&) { note("update_check"); };
    // The version is added to the note to show that the update kept in the state is the one handed
    // to the installer.
    h.start_update_install = [note](App&, const AvailableUpdate& u) { note("update_install " + u.version); };
    h.teleprompter_command = [note](App&, const UiCmd& c) { note("tp:" + std::string(action_name(c.action))); };
    h.start_addon_check = [note](App&) { note("addon_check"); };
    h.start_addon_download = [note](App&, bool) { note("addon_download"); };
    h.addon_install_zip = [note](App&) { note("addon_install_zip"); };
    h.addon_uninstall = [note](App&) { note("addon_uninstall"); };
    h.shell_command = [note](App&, const UiCmd& c) { note("shell:" + std::string(action_name(c.action))); };
    return h;
  }
};

TEST_F(AppTest, EveryCommandReachesItsOwner) {
  // The commands the main window does itself are covered by their own tests; every other one
  // must reach a named owner.
  struct Case {
    Action action;
    std::string owner;
  };
  const std::vector<Case> cases{
      {Action::ready, "push_state"},          {Action::refresh_devices, "push_state"},
      {Action::refresh_library, "push_state"}, {Action::pick_region, "region_selector"},
      {Action::pick_output_dir, "shell:pick_output_dir"}, {Action::copy_files, "shell:copy_files"},
      {Action::delete_files, "shell:delete_files"}, {Action::start_record, "start_recording"},
      {Action::stop_record, "finish_recording"}, {Action::open_folder, "shell:open_folder"},
      {Action::open_url, "shell:open_url"},   {Action::play_external, "shell:play_external"},
      {Action::editor_trim, "editor:editor_trim"}, {Action::check_update, "update_check"},
      {Action::addon_check_updates, "addon_check"}, {Action::addon_download, "addon_download"},
      {Action::addon_install_zip, "addon_install_zip"}, {Action::addon_uninstall, "addon_uninstall"},
  };
  for (const auto& c : cases) {
    // A fresh log and App for each case: a busy flag left by one command, such as addon_download,
    // could otherwise block a later one.
    OwnerLog log;
    config::AppConfig cfg;
    // Without this, start_record would begin a countdown and not reach start_recording within the
    // dispatch.
    cfg.countdown_seconds = 0;
    App app(cfg, shell, log.hooks());
    app.dispatch(UiCmd{.action = c.action});
    // Looks for the owner among the calls instead of comparing the list, because a command may
    // also reach other hooks, such as push_state.
    EXPECT_NE(std::find(log.calls.begin(), log.calls.end(), c.owner), log.calls.end())
        << action_name(c.action) << " reached: " << testing::PrintToString(log.calls);
  }
  // Every teleprompter command goes to the teleprompter.
  for (std::size_t i = static_cast<std::size_t>(Action::tp_toggle); i <= static_cast<std::size_t>(Action::tp_import_txt);
       ++i) {
    // The loop counts through the enum, so it relies on the teleprompter actions standing together
    // from tp_toggle to tp_import_txt. A new one placed outside that range would not be checked
    // here.
    OwnerLog log;
    App app({}, shell, log.hooks());
    const auto a = static_cast<Action>(i);
    app.dispatch(UiCmd{.action = a});
    // Compares the whole list: a teleprompter command must reach its owner once and call none of
    // the other noted hooks.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"tp:" + std::string(action_name(a))}));
  }
}

TEST_F(AppTest, JobGatesAndFlags) {
  OwnerLog log;
  App app({}, shell, log.hooks());
  // One editor job at a time; the job's final report opens the gate again.
  app.dispatch(UiCmd{.action = Action::editor_trim, .path = "/v/a.mp4", .start = 1, .end = 2});
  // The trim hook just notes the call and never reports back, so the first job still counts as
  // running and this export must be dropped.
  app.dispatch(UiCmd{.action = Action::editor_export_gif, .path = "/v/a.mp4", .start = 1, .end = 2});
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "editor:editor_trim"), 1);
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "editor:editor_export_gif"), 0);
  app.handle_message(EditorDone{});
  EXPECT_FALSE(app.state().editor_busy);
  app.dispatch(UiCmd{.action = Action::editor_cancel});  // nothing runs: nothing to cancel
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "editor_cancel"), 0);
  app.dispatch(UiCmd{.action = Action::editor_auto_zoom, .path = "/v/a.mp4", .zoom_scale = 2});
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "editor:editor_auto_zoom"), 1);
  // Cancelling is a request. The gate stays shut until EditorDone arrives, so a new job cannot
  // begin while the old one is still winding down.
  app.dispatch(UiCmd{.action = Action::editor_cancel});
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "editor_cancel"), 1);
  EXPECT_TRUE(app.state().editor_busy);  // until the job's own final report

  // Nothing to install without an update; with one, the status and the install.
  log.calls.clear();
  app.dispatch(UiCmd{.action = Action::apply_update});
  EXPECT_TRUE(log.calls.empty());
  AvailableUpdate update;
  update.version = "3.2.0";
  app.state().available_update = update;
  app.dispatch(UiCmd{.action = Action::apply_update});
  EXPECT_EQ(app.state().status_msg, "Downloading verified update...");
  // The order counts: the page is given the new status before the install starts.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"push_state", "update_install 3.2.0"}));

  // The add-on download: busy flag, cancel flag cleared, the manifest address kept and saved.
  log.calls.clear();
  // Set beforehand, as after an earlier cancelled download. Starting a new download has to clear
  // it, or the old request would still stand against the new one.
  app.state().addon_cancel->store(true);
  app.dispatch(UiCmd{.action = Action::addon_download, .manifest_url = "https://example.test/m.json"});
  EXPECT_TRUE(app.state().addon_busy);
  EXPECT_FALSE(app.state().addon_cancel->load());
  EXPECT_EQ(config::load_config().teleprompter_addon_manifest_url, "https://example.test/m.json");
  // The hook never finishes the download, so addon_busy is still true and the repeated command
  // must not reach it.
  app.dispatch(UiCmd{.action = Action::addon_download, .manifest_url = "https://example.test/m.json"});
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "addon_download"), 1);  // busy: ignored
  app.dispatch(UiCmd{.action = Action::addon_cancel_download});
  EXPECT_TRUE(app.state().addon_cancel->load());

  // open_editor only on an existing file.
  log.calls.clear();
  app.dispatch(UiCmd{.action = Action::open_editor, .path = (dir.path() / "missing.mp4").string()});
  test::write_text_file(dir.path() / "there.mp4", "x");
  app.dispatch(UiCmd{.action = Action::open_editor, .path = (dir.path() / "there.mp4").string()});
  // A single entry for two commands: the missing path was dropped and the existing file opened the
  // editor.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"open_editor"}));
}

TEST_F(AppTest, CloseEditorRestoresTheWindow) {
  App app = make();
  app.dispatch(UiCmd{.action = Action::close_editor});  // nothing saved: fitted to 520 x 705
  ASSERT_EQ(shell.moves.size(), 1u);
  EXPECT_EQ(shell.moves[0], (Rect{160, 110, 520, 705}));
  // Narrower than allowed but tall enough: the width goes from 300 up to 400, while the height of
  // 900 and the position stay.
  app.state().editor_saved_rect = Rect{30, 40, 300, 900};
  app.dispatch(UiCmd{.action = Action::close_editor});
  EXPECT_EQ(shell.moves[1], (Rect{30, 40, 400, 900}));  // at least 400 x 480
  // The saved rectangle is used once. Left in place, it would also be applied at the next close,
  // after the user had moved the window.
  EXPECT_FALSE(app.state().editor_saved_rect);
}

TEST(HostTexts, EveryTextInBothLanguages) {
  // count_ is the end marker of the enum, so a text added before it is covered without a change
  // here.
  for (std::size_t i = 0; i < static_cast<std::size_t>(HostText::count_); ++i) {
    const auto t = static_cast<HostText>(i);
    EXPECT_FALSE(host_text(t, Language::en).empty()) << i;
    EXPECT_FALSE(host_text(t, Language::vi).empty()) << i;
  }
  EXPECT_EQ(host_text(HostText::saved, language_from("vi")), "Đã lưu: ");
  EXPECT_EQ(host_text(HostText::addon_missing_on_cycle, Language::vi),
            "Chưa tải Gói Cấp 2. Mở tab Kịch bản để tải về (~48 MB) hoặc nạp .zip.");
  EXPECT_EQ(host_text(HostText::addon_missing_on_show, Language::en),
            "Level 2 pack missing; kept in Timed mode until installed.");
  // The last argument fills the number in the text.
  EXPECT_EQ(host_text(HostText::files_trashed, Language::en, 2), "Moved 2 file(s) to Trash");
  EXPECT_EQ(language_from("en"), Language::en);
}

TEST_F(AppTest, WindowCommands) {
  App app = make();
  app.dispatch(UiCmd{.action = Action::window_drag});
  app.dispatch(UiCmd{.action = Action::window_minimize});
  app.dispatch(UiCmd{.action = Action::window_close});
  // Closing from the page asks the shell to close and does not destroy the window directly; the
  // bounds are saved in on_close_request.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"drag", "minimize", "close"}));

  // Clamped to 440 x 960 first; 960 fits 1080 - 72; y kept within 1080 - 960 - 48.
  app.dispatch(UiCmd{.action = Action::resize_window, .width = 100, .height = 5000});
  // The starting y is lowered to 1080 - 960 - 48 = 72, so that the taller window still ends above
  // the bottom of the screen.
  ASSERT_EQ(shell.moves.size(), 1u);
  EXPECT_EQ(shell.moves[0], (Rect{160, 72, 440, 960}));

  // Page sizes are multiplied by the scale: 520 * 1.5 = 780. The height, 705 * 1.5 = 1057.5, is
  // more than the 1080 - 72 = 1008 allowed and is cut to that, which leaves y at 1080 - 1008 - 48
  // = 24.
  shell.scale = 1.5;
  app.dispatch(UiCmd{.action = Action::resize_window, .width = 520, .height = 705});
  EXPECT_EQ(shell.moves[1], (Rect{160, 24, 780, 1008}));  // 1080 - 72 high; y up to 1080 - 1008 - 48
}

TEST_F(AppTest, PageCommandsAreParsedAndInvalidOnesDropped) {
  App app = make();
  app.handle_message(command("not json"));
  // Action names are matched with their case, so "Ready" is not "ready" and is dropped like the
  // broken JSON before it.
  app.handle_message(command(R"({"action":"Ready"})"));
  EXPECT_EQ(pushes, 0);
  app.handle_message(command(R"({"action":"ready"})"));
  EXPECT_EQ(pushes, 1);
  EXPECT_TRUE(app.state().page_ready_seen);
  // Out of range on purpose. The value is brought down to 15 before it is stored, so the state and
  // the saved file agree.
  app.handle_message(command(R"({"action":"update_config","patch":{"countdown_seconds":99}})"));
  EXPECT_EQ(app.state().config.countdown_seconds, 15u);
  EXPECT_EQ(config::load_config().countdown_seconds, 15u);  // saved
}

TEST_F(AppTest, WorkerReportsUpdateTheState) {
  App app = make();
  app.handle_message(CountryFound{"VN"});
  EXPECT_EQ(config::load_config().cached_country, "VN");

  app.handle_message(UpdateResult{.manual = true, .outcome = UpToDate{}});
  EXPECT_EQ(app.state().status_msg, "Bạn đang dùng phiên bản mới nhất.");  // country VN gives Vietnamese

  // Set by hand because no job was started; it gives the final report a gate to open.
  app.state().editor_busy = true;
  app.handle_message(EditorDone{.ok = true, .text = "/v/a \"b\".mp4"});
  EXPECT_FALSE(app.state().editor_busy);
  EXPECT_EQ(app.state().config.recent_files.front(), "/v/a \"b\".mp4");
  // The path goes into a script, so its quotes have to be escaped there. Inserted as it is, the
  // name a "b".mp4 would end the string early and break the call.
  EXPECT_EQ(shell.scripts.back(), R"(window.__tavrino && window.__tavrino.editorDone(true, '', "/v/a \"b\".mp4");)");

  // A region left of and above the primary monitor, as the selector picks it.
  app.handle_message(RegionPicked{.region = config::RegionRect{-100, -20, 1280, 720}});
  EXPECT_EQ(app.state().config.capture_mode, config::CaptureMode::region);
  EXPECT_EQ(app.state().config.region, (config::RegionRect{-100, -20, 1280, 720}));
  EXPECT_EQ(shell.calls.back(), "show");
}

// The desktop side of the recorder: a grabber of a plain grey frame, no input hook.
struct GreyGrabber : capture::FrameGrabber {
  // The cast to size_t comes before the multiplication, so the byte count is worked out in the
  // wider type. A 64 by 64 area gives 16384 bytes, every one 0x80, alpha included.
  GreyGrabber(std::uint32_t width, std::uint32_t height, std::shared_ptr<std::atomic<int>> grabs)
      : width(width), height(height), pixels(std::size_t{width} * height * 4, 0x80), grabs(std::move(grabs)) {}
  std::expected<capture::FrameView, std::string> grab_view() override {
    // Counted through a shared atomic because the test reads the number while the recording is
    // running, and keeps reading it after this grabber is gone.
    ++*grabs;
    capture::FrameView v;
    // The view points into this object's own buffer without a copy, so it is valid only as long as
    // the grabber lives.
    v.data = pixels.data();
    v.stride = std::size_t{width} * 4;
    v.width = width;
    v.height = height;
    return v;
  }
  const char* engine() const override { return "grey"; }
  std::uint32_t width, height;
  std::vector<std::uint8_t> pixels;
  std::shared_ptr<std::atomic<int>> grabs;
};

recorder::RecorderPlatform grey_platform(std::shared_ptr<std::atomic<int>> grabs) {
  recorder::RecorderPlatform p;
  p.open_grabber = [grabs](const capture::CaptureTarget& t, bool)
      -> std::expected<std::unique_ptr<capture::FrameGrabber>, std::string> {
    // std::get throws if the target is not an area, so this platform works just with settings that
    // record an area; the fixture's region mode does.
    const auto& a = std::get<capture::AreaTarget>(t);
    return std::make_unique<GreyGrabber>(a.width, a.height, grabs);
  };
  p.window_origin = [](std::uint64_t) { return std::nullopt; };
  // A null hook stands for no input hook, and the pointer reader below reports no position, so the
  // tests never depend on a real mouse or keyboard.
  p.start_input_hook = [] { return std::unique_ptr<recorder::InputHook>(); };
  p.make_pointer_reader = [] {
    return std::function<std::optional<std::pair<std::int32_t, std::int32_t>>()>([] { return std::nullopt; });
  };
  return p;
}

// Handles what the workers post, as the main loop does, until `done` holds.
template <typename Pred>
bool pump_until(App& app, Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    // Gives up after 30 seconds and returns false, so a lost message fails the test instead of
    // hanging it.
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The condition is checked before each message, so what is still queued when it comes true
    // stays in the queue.
    if (auto m = main_queue().take_one()) app.handle_message(std::move(*m));
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class RecordingFlow : public AppTest {
 protected:
  RecordingFlow() {
    // Points the sound client at a socket in the temporary folder that is never created, so no
    // real sound server is reached.
    env.set("PULSE_SERVER", "unix:" + (dir.path() / "no-sound-server").string());
    // With no countdown, start_record opens the session, or asks the desktop for the screen,
    // inside the dispatch itself.
    cfg.countdown_seconds = 0;
    cfg.output_dir = (dir.path() / "out").string();
    cfg.capture_mode = config::CaptureMode::region;
    cfg.region = {0, 0, 64, 64};
    cfg.record_system_audio = false;
    cfg.open_editor_after_stop = false;
    cfg.minimize_to_tray_on_record = false;
  }
  // Starts a recording and waits until it has grabbed a few frames.
  std::filesystem::path record(App& app) {
    // The counter is shared by the recordings of a test, so the wait is for three more grabs than
    // before, not for a fixed total.
    const int before = grabs->load();
    app.dispatch(UiCmd{.action = Action::start_record});
    EXPECT_TRUE(app.state().session);
    // The fatal ASSERT macros need a function returning void, so the missing session is handled by
    // hand; the path is then empty.
    if (!app.state().session) return {};
    EXPECT_TRUE(pump_until(app, [&] { return grabs->load() >= before + 3; }));
    return app.state().session->video_path;
  }
  // Stops; returns at once, and the outcome finishes the recording when it arrives.
  void stop(App& app) {
    app.dispatch(UiCmd{.action = Action::stop_record});
    // The session is removed when its outcome message is handled, which is why the messages must
    // be pumped here.
    EXPECT_TRUE(pump_until(app, [&] { return !app.state().session; }));
  }
  // Stops the recording and takes its outcome off the queue before the app sees it.
  std::optional<recorder::RecordingOutcome> held_back_outcome(App& app) {
    // Asks the recorder itself to stop instead of sending a command, and marks the session the way
    // a stop command leaves it.
    app.state().session->stopping = true;
    app.state().session->recorder->request_stop();
    std::optional<recorder::RecordingOutcome> real;
    EXPECT_TRUE(pump_until(app, [&] {
      if (auto m = main_queue().take_one()) {
        if (auto* ended = std::get_if<RecordingEnded>(&*m)) real = ended->outcome;
        else app.handle_message(std::move(*m));
      }
      return real.has_value();
    }));
    // Empty if no outcome was caught in time, so a caller has to check it before using it.
    return real;
  }
  config::AppConfig cfg;
  std::shared_ptr<std::atomic<int>> grabs = std::make_shared<std::atomic<int>>(0);
};

TEST_F(RecordingFlow, StoppingNeverWaitsAndALateOutcomeChangesNothing) {
  App app(cfg, shell);
  app.set_recorder_platform(grey_platform(grabs));

  const auto first = record(app);
  app.dispatch(UiCmd{.action = Action::stop_record});
  // The main thread is free at once: the session is only marked as stopping.
  ASSERT_TRUE(app.state().session);
  EXPECT_TRUE(app.state().session->stopping);
  // The old session is still there while its file is being finished, so this start must be
  // ignored; the unchanged path shows that it was.
  app.dispatch(UiCmd{.action = Action::start_record});  // no second recording meanwhile
  EXPECT_EQ(app.state().session->video_path, first);
  ASSERT_TRUE(pump_until(app, [&] { return !app.state().session; }));
  EXPECT_EQ(app.state().status_msg, "Saved: " + first.filename().string());

  // A stale outcome of the first recording arrives while the second one runs.
  const auto second = record(app);
  // Two recordings made in quick succession must still get different file names. The rest of the
  // test tells them apart by path.
  ASSERT_NE(first, second);
  // Builds a new message for each use, since handling one moves it away. With ten frames and no
  // error it looks like a good recording; the path is what marks it as belonging to the first one.
  auto late = [&] {
    recorder::RecordingOutcome o;
    o.video_path = first;
    o.frames = 10;
    return Message{RecordingEnded{std::move(o)}};
  };
  app.handle_message(late());  // the running recording is not touched
  ASSERT_TRUE(app.state().session);
  EXPECT_EQ(app.state().session->video_path, second);
  stop(app);
  EXPECT_EQ(app.state().status_msg, "Saved: " + second.filename().string());

  // A marker text: any report of the late outcome would overwrite it.
  app.state().status_msg = "unchanged";
  app.handle_message(late());  // and never reported twice
  EXPECT_EQ(app.state().status_msg, "unchanged");
  // Newest first, and the first recording appears once although its outcome arrived three times.
  EXPECT_EQ(app.state().config.recent_files, (std::vector<std::string>{second.string(), first.string()}));
}

TEST_F(RecordingFlow, QuitWhileRecordingFinishesTheFileFirst) {
  App app(cfg, shell);
  app.set_recorder_platform(grey_platform(grabs));
  const auto video = record(app);
  app.quit();
  // The empty check comes first because back() must not be called on an empty list.
  EXPECT_TRUE(shell.calls.empty() || shell.calls.back() != "destroy") << "the window went before the file was done";
  ASSERT_TRUE(pump_until(app, [&] { return !shell.calls.empty() && shell.calls.back() == "destroy"; }));
  EXPECT_EQ(app.state().config.recent_files, (std::vector<std::string>{video.string()}));
  // Read back from disk as well: a quit during a recording must still save the list with the
  // finished file.
  EXPECT_EQ(config::load_config().recent_files, (std::vector<std::string>{video.string()}));
}

// What the main thread makes of an outcome: the file's fate and the status line.
TEST_F(RecordingFlow, OutcomesThatAreNotASavedRecording) {
  struct Case {
    const char* name;
    std::uint64_t frames;
    std::optional<std::string> error;
    // file_there says whether the video still exists when the outcome is handled, file_kept
    // whether it exists afterwards. In the rows without frames the file is there and then gone, so
    // the App removes a recording that holds nothing.
    bool file_there;
    bool lost_mic;
    std::string status_prefix;
    bool recent;
    bool file_kept;
  };
  const std::vector<Case> cases{
      {"no frame", 0, std::nullopt, true, false, "Nothing was recorded", false, false},
      {"no frame with an error", 0, "WINDOW_CLOSED", true, false, "WINDOW_CLOSED", false, false},
      {"file gone", 25, std::nullopt, false, false, "The recording could not be saved: its file is gone", false, false},
      {"saved", 25, std::nullopt, true, false, "Saved: ", true, true},
      {"saved, microphone lost", 25, std::nullopt, true, true, "Saved: ", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app(cfg, shell);
    app.set_recorder_platform(grey_platform(grabs));
    const auto video = record(app);
    // Hold the real outcome back and hand over the case's instead.
    std::optional<recorder::RecordingOutcome> real = held_back_outcome(app);
    ASSERT_TRUE(real);
    if (!c.file_there) std::filesystem::remove(video);
    // Starts from the real outcome, so the path still matches the running session, and changes
    // just the fields the case is about. An outcome with another path would be ignored as stale.
    recorder::RecordingOutcome o = *real;
    o.frames = c.frames;
    o.error = c.error;
    o.microphone_lost = c.lost_mic;
    app.handle_message(RecordingEnded{std::move(o)});
    EXPECT_FALSE(app.state().session);
    EXPECT_TRUE(app.state().status_msg.starts_with(c.status_prefix)) << app.state().status_msg;
    // Checked in both directions: the microphone note must appear when the microphone was lost and
    // be absent in the other cases.
    EXPECT_EQ(app.state().status_msg.find("Microphone disconnected during recording.") != std::string::npos,
              c.lost_mic)
        << app.state().status_msg;
    EXPECT_EQ(!app.state().config.recent_files.empty() && app.state().config.recent_files.front() == video.string(),
              c.recent);
    EXPECT_EQ(std::filesystem::exists(video), c.file_kept);
    app.state().config.recent_files.clear();
  }
}

// A Wayland desktop, with the portal replaced at its boundary: what the page shows for each of
// the desktop's answers, the restore token, and the sharing ended by the desktop.
class PortalFlow : public RecordingFlow {
 protected:
  struct FakeCast : capture::CastSession {
    explicit FakeCast(std::shared_ptr<int> dropped) : dropped(std::move(dropped)) {}
    // The App ends the sharing by letting go of the session object, so counting destructions shows
    // when, and how often, that happened.
    ~FakeCast() override { ++*dropped; }
    std::shared_ptr<int> dropped;
  };
  void attach(App& app) {
    app.set_recorder_platform(grey_platform(grabs));
    app.set_screencast(ScreencastPlatform{
        [this](const capture::CastAsk& ask, capture::CastSession::Done d, capture::CastSession::Closed c) {
          // Keeps the question and both callbacks, so the test plays the desktop: calling done
          // answers the question and calling closed ends the sharing. The answer comes after
          // start_record has returned, as with a real dialog.
          asks.push_back(ask);
          done = std::move(d);
          closed = std::move(c);
          return std::unique_ptr<capture::CastSession>(std::make_unique<FakeCast>(dropped));
        },
        [this](std::shared_ptr<const capture::ScreenCast> cast) {
          // Reached once a grant is in. The streams are noted to show that they were passed on,
          // and the grey grabber then takes the place of the real one.
          granted_streams = cast->streams;
          return grey_platform(grabs);
        }});
  }
  // One monitor of 1280 by 720 at the origin, matching the status text the tests expect. An empty
  // token means that the desktop gave none back.
  static capture::CastGrant grant(std::string token) {
    capture::CastGrant g;
    g.cast.streams = {{41, 0, 0, 1280, 720, capture::CastSourceType::monitor}};
    g.restore_token = std::move(token);
    return g;
  }
  std::vector<capture::CastAsk> asks;
  capture::CastSession::Done done;
  capture::CastSession::Closed closed;
  std::shared_ptr<int> dropped = std::make_shared<int>(0);
  std::vector<capture::CastStream> granted_streams;
};

TEST_F(PortalFlow, RefusalsRecordNothingAndSayWhy) {
  struct Case {
    capture::CastError error;
    std::string status;
  };
  const std::vector<Case> cases{
      {{capture::CastFailure::cancelled, ""}, "Screen sharing was cancelled: nothing was recorded."},
      {{capture::CastFailure::no_portal, "The name is not activatable"},
       "Recording on Wayland needs xdg-desktop-portal and the desktop's portal backend (xdg-desktop-portal-gnome, "
       "-kde or -wlr). The name is not activatable"},
      {{capture::CastFailure::no_backend, ""},
       "The desktop portal offers no screen sharing: install the desktop's portal backend (xdg-desktop-portal-gnome, "
       "-kde or -wlr)."},
      {{capture::CastFailure::refused, "no streams"}, "The desktop refused to share the screen. no streams"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    App app(cfg, shell);
    attach(app);
    app.dispatch(UiCmd{.action = Action::start_record});
    EXPECT_FALSE(app.state().session);
    EXPECT_EQ(app.state().status_msg, "Waiting for the desktop to share the screen...");
    app.dispatch(UiCmd{.action = Action::start_record});  // asked once, however often pressed
    EXPECT_EQ(asks.size(), 1u);
    // The answer is handled inside this call, so the state can be checked right after it without
    // pumping messages.
    done(std::unexpected(c.error));
    EXPECT_FALSE(app.state().session);
    EXPECT_FALSE(app.state().screen_ask);
    EXPECT_EQ(app.state().status_msg, c.status);
    // The folder may not exist at all, and is_empty reports an error for a missing path, so
    // existence is tested first. An existing but empty folder is fine too.
    EXPECT_FALSE(std::filesystem::exists(cfg.output_dir) && !std::filesystem::is_empty(cfg.output_dir));
    // The fixture lives through the whole loop, so the list is emptied to let the next case count
    // its own single question.
    asks.clear();
  }
}

TEST_F(PortalFlow, TheGrantRecordsAndItsTokenSparesTheNextQuestion) {
  App app(cfg, shell);
  attach(app);
  app.dispatch(UiCmd{.action = Action::start_record});
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].sources, capture::CastSources::monitor);  // a region is cut from its monitor
  EXPECT_EQ(asks[0].restore_token, "");
  done(grant("token-1"));
  ASSERT_TRUE(app.state().session);
  EXPECT_EQ(app.state().status_msg, "Recording what the desktop shares: 1 monitor(s) 1280×720 (0,0)");
  EXPECT_EQ(granted_streams.size(), 1u);
  EXPECT_EQ(config::load_config().screencast_restore_tokens.monitor, "token-1");  // saved at once
  EXPECT_TRUE(pump_until(app, [&] { return grabs->load() >= 3; }));
  const auto first = app.state().session->video_path;
  stop(app);
  EXPECT_EQ(app.state().status_msg, "Saved: " + first.filename().string());
  EXPECT_EQ(*dropped, 1);  // the portal's session ends with the recording

  // The next recording hands the token back; an answer without a new one spends it.
  app.dispatch(UiCmd{.action = Action::start_record});
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[1].restore_token, "token-1");
  // A grant without a token must clear the stored one instead of keeping "token-1", which has
  // already been handed back.
  done(grant(""));
  ASSERT_TRUE(app.state().session);
  EXPECT_EQ(app.state().config.screencast_restore_tokens.monitor, "");
  stop(app);
}

TEST_F(PortalFlow, SharingEndedByTheDesktopKeepsTheFile) {
  for (bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "Closed signal" : "stream ended first");
    App app(cfg, shell);
    attach(app);
    const int before = grabs->load();
    app.dispatch(UiCmd{.action = Action::start_record});
    done(grant("t"));
    ASSERT_TRUE(app.state().session);
    EXPECT_TRUE(pump_until(app, [&] { return grabs->load() >= before + 3; }));
    const auto video = app.state().session->video_path;
    if (by_signal) {
      // The signal makes the App stop the recorder by itself. The outcome then arrives through the
      // queue, which is pumped below.
      closed();
    } else {
      // The grabber saw the stream end before the portal's signal came: the recorder stops on
      // the cast's own error, which is no failure.
      std::optional<recorder::RecordingOutcome> real = held_back_outcome(app);
      ASSERT_TRUE(real);
      // No closed signal has come in this case, so the error text is the one hint that the desktop
      // ended the sharing. The status must still read the same as with the signal.
      real->error = capture::k_cast_closed;
      app.handle_message(RecordingEnded{std::move(*real)});
    }
    // After the signal this waits for the outcome. In the other case the outcome was handled
    // directly, so the condition already holds.
    ASSERT_TRUE(pump_until(app, [&] { return !app.state().session; }));
    EXPECT_EQ(app.state().status_msg,
              "Saved: " + video.filename().string() + " (screen sharing was stopped by the desktop)");
    EXPECT_EQ(app.state().config.recent_files.front(), video.string());
    EXPECT_TRUE(std::filesystem::exists(video));
  }
}

TEST_F(PortalFlow, StopWhileTheDesktopAsksWithdrawsTheQuestion) {
  App app(cfg, shell);
  attach(app);
  app.on_hotkey(1);
  ASSERT_TRUE(app.state().screen_ask);
  // Dropping the pending question destroys the portal session, hence the count of 1 below, and the
  // status is the same as when the user cancels in the desktop's dialog.
  app.on_hotkey(1);  // the same key again: no recording after all
  EXPECT_FALSE(app.state().screen_ask);
  EXPECT_EQ(*dropped, 1);
  EXPECT_FALSE(app.state().session);
  EXPECT_EQ(app.state().status_msg, "Screen sharing was cancelled: nothing was recorded.");
}

// Counts the copies of it that are destroyed.
struct Counted {
  explicit Counted(std::shared_ptr<int> n) : n(std::move(n)) {}
  // Moving leaves the source with a null pointer, so its destructor adds nothing and each object
  // is counted once. Declaring the move also removes the copy constructor, so the queue has to
  // move what it holds.
  Counted(Counted&&) = default;
  ~Counted() {
    if (n) ++*n;
  }
  std::shared_ptr<int> n;
  int id = 0;
};

TEST(MessageQueue, WhatMessagesCarryIsFreedOnEveryPath) {
  auto freed = std::make_shared<int>(0);
  util::MessageQueue<Counted> q;
  int wakes = 0;
  q.set_wakeup([&] { ++wakes; });
  auto counted = [&](int id) {
    Counted c(freed);
    c.id = id;
    return c;
  };
  q.post(counted(1));
  q.post(counted(2));
  EXPECT_EQ(wakes, 1);  // only when the queue was empty
  EXPECT_EQ(*freed, 0);  // moved-from copies own nothing
  {
    // The inner block ends the life of the taken list, so the count goes to 2 at its closing
    // brace. Messages come out in the order they were posted.
    auto taken = q.take_all();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].id, 1);
  }
  EXPECT_EQ(*freed, 2);
  q.post(counted(3));
  // Closing destroys what is still queued, which frees message 3 without anyone taking it.
  q.close();  // never handled
  EXPECT_EQ(*freed, 3);
  q.post(counted(4));  // after the loop ended: dropped at once
  EXPECT_EQ(*freed, 4);
  // A closed queue hands out nothing, so message 4 was not stored.
  EXPECT_FALSE(q.take_one().has_value());
}

}  // namespace
}  // namespace tavrino::app
