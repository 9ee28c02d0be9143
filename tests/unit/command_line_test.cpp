// The program's options and what a command's caller says.
#include "main/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavrino::app {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, OptionsAreReadAsTheyAreMeant) {
  struct Case {
    std::vector<std::string_view> args;
    std::expected<CommandLine, std::string> expected;
  };
  const Case cases[] = {
      {{}, CommandLine{}},
      {{"--toggle-recording"}, CommandLine{Action::command, InstanceCommand::toggle_recording}},
      {{"--stop-recording"}, CommandLine{Action::command, InstanceCommand::stop_recording}},
      {{"--pause-recording"}, CommandLine{Action::command, InstanceCommand::pause_recording}},
      {{"--pick-region"}, CommandLine{Action::command, InstanceCommand::pick_region}},
      {{"--pause-recording", "--pause-recording"}, CommandLine{Action::command, InstanceCommand::pause_recording}},
      // Help wins over everything, then the version.
      {{"--stop-recording", "--help"}, CommandLine{Action::help}},
      {{"-h"}, CommandLine{Action::help}},
      {{"--version", "--toggle-recording"}, CommandLine{Action::version}},
      {{"--version", "--help"}, CommandLine{Action::help}},
      // The toolkit's own options are left for it, with their values.
      {{"--display", ":3", "--toggle-recording"}, CommandLine{Action::command, InstanceCommand::toggle_recording}},
      {{"--display=:3", "--g-fatal-warnings", "--gtk-debug=all"}, CommandLine{}},
      {{"--class", "Tavrino"}, CommandLine{}},
      // A plain start brings the running one forward already; "show" is not an option.
      {{"--show"}, std::unexpected(std::string("Unknown option: --show"))},
      {{"--toggle"}, std::unexpected(std::string("Unknown option: --toggle"))},
      {{"toggle-recording"}, std::unexpected(std::string("Unknown option: toggle-recording"))},
      {{"-x"}, std::unexpected(std::string("Unknown option: -x"))},
      {{"--toggle-recording", "--stop-recording"},
       std::unexpected(std::string("Only one command at a time: --stop-recording"))},
      {{"--display"}, std::unexpected(std::string("This option needs a value: --display"))},
      // An unknown option spoils even --help.
      {{"--help", "--bogus"}, std::unexpected(std::string("Unknown option: --bogus"))},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(parse_command_line(c.args, Language::en), c.expected);
  }
  const std::vector<std::string_view> bad{"--bogus"};
  EXPECT_EQ(parse_command_line(bad, Language::vi), std::unexpected(std::string("Tùy chọn không hợp lệ: --bogus")));
}

TEST(CommandLine, UsageNamesEveryOptionInBothLanguages) {
  for (Language lang : {Language::en, Language::vi}) {
    const std::string usage = usage_text(lang);
    for (const char* option :
         {"--toggle-recording", "--stop-recording", "--pause-recording", "--pick-region", "--help", "--version"})
      EXPECT_NE(usage.find(option), std::string::npos) << option;
    EXPECT_TRUE(usage.starts_with(lang == Language::en ? "Usage: tavrino" : "Cách dùng: tavrino"));
    EXPECT_TRUE(usage.ends_with('\n'));
  }
  EXPECT_TRUE(version_text().starts_with("Tavrino "));
}

TEST(CommandLine, TheCallerSaysHowItWent) {
  struct Case {
    std::expected<void, SendError> sent;
    CallerEnd en;
    std::string vi_start;
  };
  const Case cases[] = {
      {{}, {0, "ok\n"}, "ok"},
      {std::unexpected(SendError{SendFailure::not_running, {}}),
       {1, "Tavrino is not running. Start it first (run tavrino), then run this command again.\n"},
       "Tavrino chưa chạy."},
      {std::unexpected(SendError{SendFailure::unreachable, "/run/x.sock belongs to another user"}),
       {1, "Could not reach the running Tavrino: /run/x.sock belongs to another user\n"},
       "Không liên lạc được"},
      {std::unexpected(SendError{SendFailure::no_answer, {}}), {1, "The running Tavrino did not answer.\n"},
       "Tavrino đang chạy không trả lời."},
      {std::unexpected(SendError{SendFailure::refused, "unknown command pick-regoin"}),
       {1, "The running Tavrino refused the command: unknown command pick-regoin\n"},
       "Tavrino đang chạy đã từ chối lệnh: unknown"},
  };
  for (const auto& c : cases) {
    const CallerEnd en = caller_end(c.sent, Language::en);
    EXPECT_EQ(en.status, c.en.status);
    EXPECT_EQ(en.text, c.en.text);
    const CallerEnd vi = caller_end(c.sent, Language::vi);
    EXPECT_EQ(vi.status, c.en.status);
    EXPECT_TRUE(vi.text.starts_with(c.vi_start)) << vi.text;
  }
}

}  // namespace
}  // namespace tavrino::app
