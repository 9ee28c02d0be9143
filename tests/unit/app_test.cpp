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
#include "support/scoped_env.hpp"

namespace tavrino::app {
namespace {

struct FakeShell : Shell {
  std::optional<Rect> rect = Rect{160, 110, 520, 705};
  double scale = 1.0;
  std::vector<capture::MonitorInfo> mons{{0, "Display 1", 0, 0, 1920, 1080, true}};
  std::string clock = "00:00";
  std::vector<Rect> moves;
  std::vector<std::string> scripts;
  std::vector<std::string> calls;
  bool countdown_running = false;
  bool step_running = true;
  bool webview = true;

  std::optional<Rect> outer_rect() override { return rect; }
  double dpi_scale() override { return scale; }
  std::vector<capture::MonitorInfo> monitors() override { return mons; }
  void move_resize(const Rect& r) override { moves.push_back(r); }
  void show_and_focus() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  void minimize() override { calls.push_back("minimize"); }
  void begin_move_drag() override { calls.push_back("drag"); }
  void start_countdown_timer() override { countdown_running = true; }
  void stop_countdown_timer() override { countdown_running = false; }
  void stop_step_timer() override { step_running = false; }
  bool has_webview() override { return webview; }
  void evaluate_in_page(const std::string& s) override { scripts.push_back(s); }
  void request_close() override { calls.push_back("close"); }
  void destroy_window() override { calls.push_back("destroy"); }
  void repaint() override {}
  std::string local_time_hhmm() override { return clock; }
  capture::ScreenRect virtual_screen() override { return {0, 0, 1920, 1080}; }
  std::vector<capture::WindowInfo> windows() override { return {}; }
  std::optional<capture::ScreenRect> window_rect(std::uint64_t) override { return std::nullopt; }
  struct NoDesk : ShellDesk {
    std::expected<void, std::string> copy_files_to_clipboard(const std::vector<std::string>&) override { return {}; }
    std::expected<void, std::string> move_to_trash(const std::string&) override { return {}; }
    void open_path(const std::string&) override {}
    void open_uri(const std::string&) override {}
    std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
    void set_window_icon(bool) override {}
    void apply_theme(bool) override {}
  } no_desk;
  ShellDesk& desk() override { return no_desk; }
};

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    env.set("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
    env.set("HOME", dir.path().string());
  }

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

  static util::Message text_message(std::uint32_t id, std::string text) {
    return util::Message{id, 0, 0, std::make_unique<TextPayload>(std::move(text))};
  }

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
  shell.mons = {{0, "A", -1280, 0, 1280, 1024, false}, {1, "B", 0, 0, 1920, 1080, true}};
  App app = make(cfg);

  app.on_hotkey(1);
  EXPECT_EQ(huds, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(hud_centre, (std::pair<int, int>{-640, 512}));  // the first monitor of the list
  EXPECT_TRUE(shell.countdown_running);
  app.on_hotkey(1);  // a second press while counting down does nothing
  app.dispatch(UiCmd{.action = Action::start_record});
  EXPECT_EQ(huds.size(), 1u);

  app.on_countdown_timer();
  app.on_countdown_timer();
  EXPECT_EQ(huds, (std::vector<std::uint32_t>{3, 2, 1}));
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
  app.on_step_timer();
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE(app.state().scheduled_start);

  app.dispatch(UiCmd{.action = Action::toggle_schedule, .enabled = true, .time_hhmm = "9:05"});
  app.on_step_timer();
  EXPECT_EQ(starts, 1);  // a one-digit hour never matches
  app.dispatch(UiCmd{.action = Action::toggle_schedule, .enabled = true, .time_hhmm = ""});
  EXPECT_FALSE(app.state().scheduled_start);
}

TEST_F(AppTest, CloseSavesTheBoundsOnlyForALargeEnoughWindow) {
  {
    App app = make();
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
  app.quit();
  EXPECT_EQ(app.state().countdown_remaining, 0u);
  EXPECT_EQ(shell.calls.back(), "destroy");
  EXPECT_FALSE(std::filesystem::exists(config::config_path()));
}

TEST_F(AppTest, WindowCommands) {
  App app = make();
  app.dispatch(UiCmd{.action = Action::window_drag});
  app.dispatch(UiCmd{.action = Action::window_minimize});
  app.dispatch(UiCmd{.action = Action::window_close});
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"drag", "minimize", "close"}));

  // Clamped to 440 x 960 first; 960 fits 1080 - 72; y kept within 1080 - 960 - 48.
  app.dispatch(UiCmd{.action = Action::resize_window, .width = 100, .height = 5000});
  ASSERT_EQ(shell.moves.size(), 1u);
  EXPECT_EQ(shell.moves[0], (Rect{160, 72, 440, 960}));

  shell.scale = 1.5;
  app.dispatch(UiCmd{.action = Action::resize_window, .width = 520, .height = 705});
  EXPECT_EQ(shell.moves[1], (Rect{160, 24, 780, 1008}));  // 1080 - 72 high; y up to 1080 - 1008 - 48
}

TEST_F(AppTest, PageCommandsAreParsedAndInvalidOnesDropped) {
  App app = make();
  app.handle_message(text_message(MSG_PAGE_COMMAND, "not json"));
  app.handle_message(text_message(MSG_PAGE_COMMAND, R"({"action":"Ready"})"));
  EXPECT_EQ(pushes, 0);
  app.handle_message(text_message(MSG_PAGE_COMMAND, R"({"action":"ready"})"));
  EXPECT_EQ(pushes, 1);
  EXPECT_TRUE(app.state().page_ready_seen);
  app.handle_message(text_message(MSG_PAGE_COMMAND, R"({"action":"update_config","patch":{"countdown_seconds":99}})"));
  EXPECT_EQ(app.state().config.countdown_seconds, 15u);
  EXPECT_EQ(config::load_config().countdown_seconds, 15u);  // saved
}

TEST_F(AppTest, WorkerReportsUpdateTheState) {
  App app = make();
  app.handle_message(text_message(MSG_COUNTRY_FOUND, "VN"));
  EXPECT_EQ(config::load_config().cached_country, "VN");

  auto up_to_date = std::make_unique<UpdateResultPayload>();
  up_to_date->manual = true;
  app.handle_message(util::Message{MSG_UPDATE_RESULT, 0, 0, std::move(up_to_date)});
  EXPECT_EQ(app.state().status_msg, "Bạn đang dùng phiên bản mới nhất.");  // country VN gives Vietnamese

  app.state().editor_busy = true;
  auto done = std::make_unique<EditorDonePayload>();
  done->ok = true;
  done->text = "/v/a \"b\".mp4";
  app.handle_message(util::Message{MSG_EDITOR_DONE, 0, 0, std::move(done)});
  EXPECT_FALSE(app.state().editor_busy);
  EXPECT_EQ(app.state().config.recent_files.front(), "/v/a \"b\".mp4");
  EXPECT_EQ(shell.scripts.back(), R"(window.__tavrino && window.__tavrino.editorDone(true, '', "/v/a \"b\".mp4");)");

  // Region: signed x and y in the low and high 16 bits, unsigned width and height.
  const std::int64_t xy = (static_cast<std::int64_t>(static_cast<std::uint16_t>(-20)) << 16) |
                          static_cast<std::uint16_t>(-100);
  app.handle_message(util::Message{MSG_REGION_PICKED, xy, (720 << 16) | 1280, nullptr});
  EXPECT_EQ(app.state().config.capture_mode, "region");
  EXPECT_EQ(app.state().config.region, (config::RegionRect{-100, -20, 1280, 720}));
  EXPECT_EQ(shell.calls.back(), "show");
}

// The desktop side of the recorder: a grabber of a plain grey frame, no input hook.
struct GreyGrabber : capture::FrameGrabber {
  GreyGrabber(std::uint32_t width, std::uint32_t height, std::shared_ptr<std::atomic<int>> grabs)
      : width(width), height(height), pixels(std::size_t{width} * height * 4, 0x80), grabs(std::move(grabs)) {}
  std::expected<capture::FrameView, std::string> grab_view() override {
    ++*grabs;
    capture::FrameView v;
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
    const auto& a = std::get<capture::AreaTarget>(t);
    return std::make_unique<GreyGrabber>(a.width, a.height, grabs);
  };
  p.window_origin = [](std::uint64_t) { return std::nullopt; };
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
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (auto m = util::main_queue().take_one()) app.handle_message(std::move(*m));
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class RecordingFlow : public AppTest {
 protected:
  RecordingFlow() {
    env.set("PULSE_SERVER", "unix:" + (dir.path() / "no-sound-server").string());
    cfg.countdown_seconds = 0;
    cfg.output_dir = (dir.path() / "out").string();
    cfg.capture_mode = "region";
    cfg.region = {0, 0, 64, 64};
    cfg.record_system_audio = false;
    cfg.open_editor_after_stop = false;
    cfg.minimize_to_tray_on_record = false;
  }
  // Starts a recording and waits until it has grabbed a few frames.
  std::filesystem::path record(App& app) {
    const int before = grabs->load();
    app.dispatch(UiCmd{.action = Action::start_record});
    EXPECT_TRUE(app.state().session);
    if (!app.state().session) return {};
    EXPECT_TRUE(pump_until(app, [&] { return grabs->load() >= before + 3; }));
    return app.state().session->video_path;
  }
  // Stops; returns at once, and the outcome finishes the recording when it arrives.
  void stop(App& app) {
    app.dispatch(UiCmd{.action = Action::stop_record});
    EXPECT_TRUE(pump_until(app, [&] { return !app.state().session; }));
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
  app.dispatch(UiCmd{.action = Action::start_record});  // no second recording meanwhile
  EXPECT_EQ(app.state().session->video_path, first);
  ASSERT_TRUE(pump_until(app, [&] { return !app.state().session; }));
  EXPECT_EQ(app.state().status_msg, "Saved: " + first.filename().string());

  // A stale outcome of the first recording arrives while the second one runs.
  const auto second = record(app);
  ASSERT_NE(first, second);
  auto late = [&] {
    auto o = std::make_unique<recorder::RecordingOutcome>();
    o->video_path = first;
    o->frames = 10;
    return util::Message{MSG_RECORDING_ENDED, 0, 0, std::move(o)};
  };
  app.handle_message(late());  // the running recording is not touched
  ASSERT_TRUE(app.state().session);
  EXPECT_EQ(app.state().session->video_path, second);
  stop(app);
  EXPECT_EQ(app.state().status_msg, "Saved: " + second.filename().string());

  app.state().status_msg = "unchanged";
  app.handle_message(late());  // and never reported twice
  EXPECT_EQ(app.state().status_msg, "unchanged");
  EXPECT_EQ(app.state().config.recent_files, (std::vector<std::string>{second.string(), first.string()}));
}

TEST_F(RecordingFlow, QuitWhileRecordingFinishesTheFileFirst) {
  App app(cfg, shell);
  app.set_recorder_platform(grey_platform(grabs));
  const auto video = record(app);
  app.quit();
  EXPECT_TRUE(shell.calls.empty() || shell.calls.back() != "destroy") << "the window went before the file was done";
  ASSERT_TRUE(pump_until(app, [&] { return !shell.calls.empty() && shell.calls.back() == "destroy"; }));
  EXPECT_EQ(app.state().config.recent_files, (std::vector<std::string>{video.string()}));
  EXPECT_EQ(config::load_config().recent_files, (std::vector<std::string>{video.string()}));
}

// What the main thread makes of an outcome: the file's fate and the status line.
TEST_F(RecordingFlow, OutcomesThatAreNotASavedRecording) {
  struct Case {
    const char* name;
    std::uint64_t frames;
    std::optional<std::string> error;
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
    app.state().session->stopping = true;
    app.state().session->stop->store(true);
    std::unique_ptr<recorder::RecordingOutcome> real;
    ASSERT_TRUE(pump_until(app, [&] {
      auto& q = util::main_queue();
      if (auto m = q.take_one()) {
        if (m->id == MSG_RECORDING_ENDED)
          real.reset(static_cast<recorder::RecordingOutcome*>(m->payload.release()));
        else app.handle_message(std::move(*m));
      }
      return real != nullptr;
    }));
    if (!c.file_there) std::filesystem::remove(video);
    auto o = std::make_unique<recorder::RecordingOutcome>(*real);
    o->frames = c.frames;
    o->error = c.error;
    o->microphone_lost = c.lost_mic;
    app.handle_message(util::Message{MSG_RECORDING_ENDED, 0, 0, std::move(o)});
    EXPECT_FALSE(app.state().session);
    EXPECT_TRUE(app.state().status_msg.starts_with(c.status_prefix)) << app.state().status_msg;
    EXPECT_EQ(app.state().status_msg.find("Microphone disconnected during recording.") != std::string::npos,
              c.lost_mic)
        << app.state().status_msg;
    EXPECT_EQ(!app.state().config.recent_files.empty() && app.state().config.recent_files.front() == video.string(),
              c.recent);
    EXPECT_EQ(std::filesystem::exists(video), c.file_kept);
    app.state().config.recent_files.clear();
  }
}

struct Counted : util::Payload {
  explicit Counted(int& n) : n(n) {}
  ~Counted() override { ++n; }
  int& n;
};

TEST(MessageQueue, PayloadsAreFreedOnEveryPath) {
  int freed = 0;
  util::MessageQueue q;
  int wakes = 0;
  q.set_wakeup([&] { ++wakes; });
  q.post(util::Message{1, 0, 0, std::make_unique<Counted>(freed)});
  q.post(util::Message{2, 0, 0, std::make_unique<Counted>(freed)});
  EXPECT_EQ(wakes, 1);  // only when the queue was empty
  {
    auto taken = q.take_all();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].id, 1u);
  }
  EXPECT_EQ(freed, 2);
  q.post(util::Message{3, 0, 0, std::make_unique<Counted>(freed)});
  q.close();  // never handled
  EXPECT_EQ(freed, 3);
  q.post(util::Message{4, 0, 0, std::make_unique<Counted>(freed)});  // after the loop ended
  EXPECT_EQ(freed, 4);
}

}  // namespace
}  // namespace tavrino::app
