// What the main page tells the user when an action cannot happen, and where: no default program
// for a video or a folder, a save folder that is not there (named, with the reason, beside the
// control that was used), no window to record in the Single App mode (said before any
// countdown), and a countdown cancelled by a second click of Record. The real program under a
// private Xvfb, PulseAudio and session bus, driven through WebKit's remote inspector.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "inspected_page.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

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

  // The report shown in `slot`, once it shows: its text, whether it looks like a failure and
  // its role; "" until then.
  std::string report_in(const std::string& slot) {
    return wait_page("const e = __q.el(" + js(slot) + "); e && __q.shown(" + js(slot) +
                     ") ? e.textContent.trim() + '|' + e.classList.contains('error') + '|' + e.getAttribute('role') : ''");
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
    std::string tab, control, status, trace, slot;
  };
  const std::vector<Case> cases{
      {"#tab-library", ".lib-row[data-path=" + js(video.string()) + "] .lib-play",
       "No program on this desktop opens videos.", "command play_external", "#lib-toast"},
      {"#tab-settings", "#dir-open", "No file manager on this desktop opens folders.", "command open_folder", "#fb-folder"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(click(c.tab)) << c.control;
    ASSERT_TRUE(click(c.control)) << c.control << "\n" << app->log();
    EXPECT_TRUE(app->wait_for_log("tavrino: status " + c.status)) << app->log();
    EXPECT_EQ(report_in(c.slot), c.status + "|true|alert") << c.control;
    EXPECT_NE(app->log().find(c.trace), std::string::npos) << app->log();
  }
}

// A save folder that is not a folder (a file stands where its parent should be): Open on the
// Settings tab and Open Folder on the Library tab name it and say why, beside the button, as a
// failure, and not on the Record tab; the report is not shown again when the tab is opened again.
// Record refuses to start with the same words.
TEST_F(PageFeedback, ABadSaveFolderIsNamedWhereItWasOpened) {
  const fs::path blocker = home / "blocker";
  write_text_file(blocker, "not a folder");
  const fs::path bad = blocker / "videos";
  // As launch() does, but with the settings file naming that folder.
  app->write_config(nlohmann::json{{"output_dir", bad.string()},
                                   {"language", "en"},
                                   {"countdown_seconds", 0},
                                   {"open_editor_after_stop", false},
                                   {"minimize_to_tray_on_record", false}}
                        .dump());
  proc = app->launch();
  ASSERT_NE(app->wait_for_main_window(), 0u) << app->log();
  ASSERT_TRUE(app->wait_for_log("command ready")) << app->log();
  ASSERT_TRUE(click("#tab-settings"));
  ASSERT_EQ(wait_page("__q.text('#save-dir-sub') === " + js(bad.string()) + " ? 'ok' : ''"), "ok") << app->log();

  struct Case {
    std::string tab, control, slot, status;
  };
  const std::vector<Case> cases{
      {"#tab-settings", "#dir-open", "#fb-folder", "Could not open the save folder " + bad.string() + ": Not a directory"},
      {"#tab-library", "#lib-open-folder", "#lib-toast", "Could not open the save folder " + bad.string() + ": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(click(c.tab));
    const std::size_t before = count_of(app->log(), "tavrino: status " + c.status + "\n");
    ASSERT_TRUE(click(c.control));
    EXPECT_TRUE(wait_until([&] { return count_of(app->log(), "tavrino: status " + c.status + "\n") > before; }, 20s))
        << app->log();
    EXPECT_EQ(report_in(c.slot), c.status + "|true|alert");
    EXPECT_EQ(app->log().find("open file://" + bad.string()), std::string::npos) << "handed to the desktop\n" << app->log();
    // Elsewhere nothing of it: the dock keeps its own line.
    EXPECT_EQ(wait_page("__q.text('#status-line')"), "Ready to capture cleanly");
    ASSERT_TRUE(click("#tab-record"));
    ASSERT_TRUE(click(c.tab));
    // The Library asks for a fresh state when it opens: the host's answer still holds the report.
    if (c.tab == "#tab-library") {
      EXPECT_TRUE(app->wait_for_log("command refresh_library")) << app->log();
    }
    EXPECT_EQ(wait_page("__q.shown(" + js(c.slot) + ") ? '' : 'gone'"), "gone");
  }

  // Record says the same of the folder it cannot write into, in red on the dock.
  ASSERT_TRUE(click("#tab-record"));
  ASSERT_TRUE(click("#rec-btn"));
  const std::string refused = "Could not start recording: Could not open the save folder " + bad.string() + ": Not a directory";
  EXPECT_TRUE(app->wait_for_log("tavrino: status " + refused + "\n")) << app->log();
  EXPECT_EQ(report_in("#status-line"), refused + "|true|alert");
  EXPECT_EQ(app->log().find("tavrino: recording "), std::string::npos) << app->log();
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
