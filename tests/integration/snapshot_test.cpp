// The main page's state from the real desktop: the microphone watcher against a private
// PulseAudio (devices coming and going, a frozen server), and the real binary's `hydrate` read
// back from its page under Xvfb.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "app_harness.hpp"
#include "main/device_watcher.hpp"
#include "support/capture_window.hpp"
#include "support/page_script.hpp"
#include "support/pulse_session.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

class DeviceWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    env.set("PULSE_SERVER", pulse.server());
    env.set("PULSE_COOKIE", pulse.cookie());
  }
  bool wait_for(app::DeviceWatcher& w, const Names& want, std::chrono::milliseconds timeout = 15s) {
    return wait_until([&] { return w.names() == want; }, timeout);
  }

  PulseSession pulse;
  ScopedEnv env;
  std::atomic<int> changes{0};
};

TEST_F(DeviceWatcherTest, FollowsInputsAsTheyComeAndGoWithoutBeingAsked) {
  app::DeviceWatcher w([this] { ++changes; });
  const Names initial{"TestMic", "USB Headset Mic"};
  ASSERT_TRUE(wait_for(w, initial)) << ::testing::PrintToString(w.names());
  EXPECT_GE(changes.load(), 1);

  // A new input with the same description as an existing one adds nothing; a new name does.
  auto twin = pulse.load_module({"module-remap-source", "master=speakers.monitor", "source_name=twin",
                                 "source_properties=device.description=TestMic"});
  auto studio = pulse.load_module({"module-remap-source", "master=speakers.monitor", "source_name=studio",
                                   "source_properties=device.description=StudioMic"});
  ASSERT_TRUE(twin && studio);
  EXPECT_TRUE(wait_for(w, {"TestMic", "USB Headset Mic", "StudioMic"})) << ::testing::PrintToString(w.names());
  const int before = changes.load();
  ASSERT_EQ(pulse.pactl({"unload-module", *twin}), 0);
  ASSERT_EQ(pulse.pactl({"unload-module", *studio}), 0);
  EXPECT_TRUE(wait_for(w, initial)) << ::testing::PrintToString(w.names());
  EXPECT_GT(changes.load(), before);
}

TEST_F(DeviceWatcherTest, FrozenServerEmptiesTheListAndTheThawedOneRefillsIt) {
  app::DeviceWatcher w([this] { ++changes; });
  const Names initial{"TestMic", "USB Headset Mic"};
  ASSERT_TRUE(wait_for(w, initial));
  pulse.freeze(true);
  w.refresh();  // the query is never answered
  EXPECT_TRUE(wait_for(w, {}));
  pulse.freeze(false);
  w.refresh();
  EXPECT_TRUE(wait_for(w, initial)) << ::testing::PrintToString(w.names());
}

TEST_F(DeviceWatcherTest, StopsWhileTheServerIsFrozen) {
  auto w = std::make_unique<app::DeviceWatcher>([] {});
  ASSERT_TRUE(wait_for(*w, {"TestMic", "USB Headset Mic"}));
  pulse.freeze(true);
  w->refresh();
  w.reset();  // joins: must not hang on the server
  pulse.freeze(false);
}

// Runs script in the program's page; the poll expression's first non-empty string.
std::optional<std::string> page_value(int port, const TempDir& dir, const std::string& setup, const std::string& poll) {
  return run_in_page(port, dir.path(), setup, poll);
}

TEST(StateSnapshot, PageReceivesMonitorsWindowsAndMicrophones) {
  PulseSession pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  XvfbSession x;
  CaptureWindow probe(x.display(), {.x = 40, .y = 60, .width = 321, .height = 123, .title = "Snapshot probe"});
  const int port = free_tcp_port();
  ASSERT_NE(port, 0);
  AppHarness app(x, {{"PULSE_SERVER", pulse.server()},
                     {"PULSE_COOKIE", pulse.cookie()},
                     {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(port)}});
  auto proc = app.launch();
  ASSERT_NE(app.wait_for_main_window(), 0u) << app.log();
  ASSERT_TRUE(app.wait_for_log("command ready")) << app.log();

  // The page keeps only what it shows: stand in a receiver that keeps each snapshot whole, and
  // ask for the state as the page does, through the real window.ipc. The microphones reach the
  // page in a later snapshot once the watcher has read them.
  const std::string setup =
      "window.__tavrino = {hydrate: s => { window.__last = s; }, tick: () => {}};"
      "window.ipc.postMessage(JSON.stringify({action: 'ready'})); 'ok'";
  const std::string poll = "(window.__last && window.__last.mics.length >= 2) ? JSON.stringify(window.__last) : ''";
  TempDir dir;
  auto text = page_value(port, dir, setup, poll);
  ASSERT_TRUE(text) << app.log();
  const auto s = nlohmann::json::parse(*text);

  ASSERT_GE(s["monitors"].size(), 1u);
  EXPECT_EQ(s["monitors"][0]["width"], 1920);
  EXPECT_EQ(s["monitors"][0]["height"], 1080);
  EXPECT_TRUE(s["monitors"][0]["is_primary"].is_boolean());  // Xvfb names no primary output

  const auto& windows = s["windows"];
  auto it = std::find_if(windows.begin(), windows.end(), [](const auto& w) { return w["title"] == "Snapshot probe"; });
  ASSERT_NE(it, windows.end()) << windows.dump();
  EXPECT_EQ((*it)["hwnd"], static_cast<std::int64_t>(probe.id()));
  EXPECT_EQ((*it)["width"], 321);
  EXPECT_EQ((*it)["height"], 123);

  EXPECT_EQ(s["mics"], nlohmann::json::parse(R"(["TestMic","USB Headset Mic"])"));
  EXPECT_EQ(s["app_version"], "3.1.0");
  EXPECT_EQ(s["recording"], false);
  EXPECT_TRUE(s["update_version"].is_null());
  EXPECT_TRUE(s["library"].is_array());
  EXPECT_EQ(s["config"]["fps"], 30);

  // With the sound server frozen the page still gets its state, and the microphone list empties
  // once the watcher's query goes unanswered.
  pulse.freeze(true);
  const std::string again =
      "window.__last = null; window.ipc.postMessage(JSON.stringify({action: 'ready'})); 'ok'";
  const std::string emptied = "(window.__last && window.__last.mics.length == 0) ? JSON.stringify(window.__last) : ''";
  auto later = page_value(port, dir, again, emptied);
  pulse.freeze(false);
  ASSERT_TRUE(later) << app.log();
  EXPECT_EQ(nlohmann::json::parse(*later)["windows"].size(), windows.size());

  app.send_close(app.wait_for_main_window());
  EXPECT_TRUE(proc->wait_exit(20s)) << app.log();
}

}  // namespace
}  // namespace tavrino::test
