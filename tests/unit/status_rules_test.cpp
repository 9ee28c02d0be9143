// Which status messages the page shows as failures: the host's own reports of success in either
// language are not; refusals, the system's and the libraries' texts are.
#include "main/status_rules.hpp"

#include <gtest/gtest.h>

#include "main/host_texts.hpp"

namespace tavrino::app {
namespace {

// Checks is_error_status, which has only the wording of a message to go by. The empty text and the
// known successes in both languages are no failures; whatever else comes is one, so an unknown
// system or library text shows as an error. A new success text therefore has to be made known to
// the rule as well.
TEST(StatusRules, SuccessesByTheirWordingEverythingElseIsAFailure) {
  struct Case {
    std::string text;
    bool error;
  };
  // The host's texts are mostly taken from host_text, so a new wording that the rule no longer
  // knows fails here. A saved recording stays a success even with a note about a lost microphone
  // behind it.
  const std::vector<Case> cases{
      {"", false},
      {"Saved: Tavrino_20260101_090500.mp4", false},
      {"Đã lưu: Tavrino_20260101_090500.mp4 Micro bị ngắt kết nối trong khi quay.", false},
      {host_text(HostText::files_copied, Language::en, 2), false},
      {host_text(HostText::files_trashed, Language::vi, 3), false},
      {std::string(host_text(HostText::latest_version, Language::vi)), false},
      {"Installed offline pack (engine, model:vi)", false},
      {std::string(host_text(HostText::countdown_cancelled, Language::en)), false},
      {host_text(HostText::save_folder_not_opened, Language::en, "/x/y", "Not a directory"), true},
      {host_text(HostText::save_folder_not_usable, Language::vi, "/x/y", "Not a directory"), true},
      {std::string(host_text(HostText::no_file_manager, Language::en)), true},
      {std::string(host_text(HostText::no_valid_files, Language::en)), true},
      {"Settings could not be saved: Write config failed: Is a directory", true},
      {"Not a directory (0x00000014)", true},
      {"Could not resolve host: maker.test", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_error_status(c.text), c.error) << c.text;
}

// Filling in the path first and then searching the result for the reason's placeholder would turn
// /a/{reason} into /a/gone.
TEST(HostTexts, FolderTextsNameThePathAndTheReason) {
  EXPECT_EQ(host_text(HostText::save_folder_not_opened, Language::en, "/x/y", "Not a directory"),
            "Could not open the save folder /x/y: Not a directory");
  EXPECT_EQ(host_text(HostText::save_folder_not_opened, Language::vi, "/x/y", "Not a directory"),
            "Không mở được thư mục lưu /x/y: Not a directory");
  EXPECT_EQ(host_text(HostText::folder_not_opened, Language::en, "/a/{reason}", "gone"),
            "Could not open the folder /a/{reason}: gone");  // a path is never taken for a placeholder
}

}  // namespace
}  // namespace tavrino::app
