// What the main page tells the user when an action cannot happen: no default program for a
// video or a folder, no window to record in the Single App mode (said before any countdown), and
// a countdown cancelled by a second click of Record. The real program under a private Xvfb,
// PulseAudio and session bus, driven through WebKit's remote inspector.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "inspected_page.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class PageFeedback : public InspectedPage {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InspectedPage::SetUp());
    // No desktop entries and no default-program lists anywhere: nothing opens a video or a folder.
    // The system's data folders lend only what GTK needs and no program's entry.
    for (const char* d : {"data", "data-dirs", "config-dirs"}) fs::create_directories(home / d);
    for (const char* d : {"glib-2.0", "mime", "icons", "themes"})
      if (fs::exists(fs::path("/usr/share") / d)) fs::create_directory_symlink(fs::path("/usr/share") / d, home / "data-dirs" / d);
    app->env["XDG_DATA_HOME"] = (home / "data").string();
    app->env["XDG_DATA_DIRS"] = (home / "data-dirs").string();
    app->env["XDG_CONFIG_DIRS"] = (home / "config-dirs").string();
  }

  // The dock's status line once it reads `text`.
  bool status_reads(const std::string& text) {
    return wait_page("__q.text('#status-line') === " + js(text) + " ? 'yes' : ''") == "yes";
  }

  std::size_t files_in_out() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++n;
    return n;
  }
};

TEST_F(PageFeedback, PlayAndOpenFolderWithoutADefaultProgramSaySo) {
  const fs::path video = out / "Tavrino_20260101_090500.mp4";
  write_text_file(video, std::string(8192, 'x'));
  ASSERT_NO_FATAL_FAILURE(launch({{"countdown_seconds", 0}}));

  struct Case {
    std::string tab, control, status, trace;
  };
  const std::vector<Case> cases{
      {"#tab-library", ".lib-row[data-path=" + js(video.string()) + "] .lib-play",
       "No program on this desktop opens videos.", "command play_external"},
      {"#tab-settings", "#dir-open", "No file manager on this desktop opens folders.", "command open_folder"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(click(c.tab)) << c.control;
    ASSERT_TRUE(click(c.control)) << c.control << "\n" << app->log();
    EXPECT_TRUE(app->wait_for_log("tavrino: status " + c.status)) << app->log();
    EXPECT_TRUE(status_reads(c.status)) << c.control;
    EXPECT_NE(app->log().find(c.trace), std::string::npos) << app->log();
  }
}

TEST_F(PageFeedback, SingleAppModeWithNoWindowIsRefusedBeforeAnyCountdown) {
  ASSERT_NO_FATAL_FAILURE(launch({{"capture_mode", "window"}, {"countdown_seconds", 3}}));
  ASSERT_TRUE(click("#rec-btn"));
  ASSERT_TRUE(app->wait_for_log("tavrino: status No open window found to record.")) << app->log();
  EXPECT_TRUE(status_reads("No open window found to record."));
  const std::string log = app->log();
  EXPECT_EQ(log.find("tavrino: countdown "), std::string::npos) << log;  // no overlay number was ever drawn
  EXPECT_EQ(log.find("tavrino: recording "), std::string::npos) << log;
  EXPECT_EQ(files_in_out(), 0u);
}

// The countdown is cancelled by what started it: a second click of Record, or the Start/Stop hotkey.
class CountdownCancel : public PageFeedback, public ::testing::WithParamInterface<bool> {};

TEST_P(CountdownCancel, ASecondStartCancelsTheCountdown) {
  const bool by_hotkey = GetParam();
  ASSERT_NO_FATAL_FAILURE(launch({{"capture_mode", "fullscreen"}, {"countdown_seconds", 5}}));
  ASSERT_TRUE(click("#rec-btn"));
  ASSERT_TRUE(app->wait_for_log("tavrino: countdown 5 at")) << app->log();
  // The button offers to cancel while it counts.
  ASSERT_EQ(wait_page("__q.text('#rec-label') === 'Cancel' ? 'yes' : ''"), "yes") << app->log();
  if (by_hotkey) ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
  else ASSERT_TRUE(click("#rec-btn"));
  ASSERT_TRUE(app->wait_for_log("tavrino: status Countdown cancelled: nothing was recorded.")) << app->log();
  EXPECT_TRUE(status_reads("Countdown cancelled: nothing was recorded."));
  EXPECT_EQ(wait_page("__q.text('#rec-label') === 'Record' ? 'yes' : ''"), "yes");
  EXPECT_EQ(app->log().find("tavrino: recording "), std::string::npos) << app->log();
  EXPECT_EQ(files_in_out(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ByPageOrHotkey, CountdownCancel, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hotkey" : "RecordButton"; });

}  // namespace
}  // namespace tavrino::test
