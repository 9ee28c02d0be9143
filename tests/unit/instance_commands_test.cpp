// The running instance's command lines and answers.
#include "main/instance_commands.hpp"

#include <gtest/gtest.h>

namespace tavrino::app {
namespace {

TEST(InstanceCommands, EveryCommandTravelsAsItsNameOnOneLine) {
  for (auto c : {InstanceCommand::show, InstanceCommand::toggle_recording, InstanceCommand::stop_recording,
                 InstanceCommand::pause_recording, InstanceCommand::pick_region}) {
    const std::string line = command_line_text(c);
    ASSERT_TRUE(line.ends_with('\n'));
    EXPECT_LE(line.size(), k_max_command_line);
    EXPECT_EQ(read_command(line, false), CommandRead(c));
  }
  EXPECT_EQ(command_line_text(InstanceCommand::toggle_recording), "toggle-recording\n");
  EXPECT_EQ(command_name(InstanceCommand::pause_recording), "pause-recording");
}

TEST(InstanceCommands, ReceivedBytesBecomeACommandOrAReason) {
  const std::string long_line(k_max_command_line + 1, 'a');
  struct Case {
    std::string received;
    bool ended;
    CommandRead expected;
  };
  const Case cases[] = {
      // Not there yet: wait for more.
      {"", false, std::nullopt},
      {"toggle-rec", false, std::nullopt},
      {"toggle-recording", false, std::nullopt},
      // A line is a command; a CR before the newline and anything after it do not matter.
      {"stop-recording\n", false, InstanceCommand::stop_recording},
      {"stop-recording\r\n", false, InstanceCommand::stop_recording},
      {"show\nshow\n", false, InstanceCommand::show},
      // A caller that sends no newline has its words read when it stops sending.
      {"pause-recording", true, InstanceCommand::pause_recording},
      // Reasons, echoed only as plain text.
      {"", true, std::unexpected(std::string("empty command"))},
      {"\n", false, std::unexpected(std::string("empty command"))},
      {"toggle-rec", true, std::unexpected(std::string("unknown command toggle-rec"))},
      {"Toggle-Recording\n", false, std::unexpected(std::string("unknown command Toggle-Recording"))},
      {" show\n", false, std::unexpected(std::string("unknown command  show"))},
      {"sh\x1bow\n", false, std::unexpected(std::string("unknown command"))},
      // A line that has outgrown any command is refused before it ends.
      {long_line, false, std::unexpected(std::string("line too long"))},
      {long_line + "\n", false, std::unexpected(std::string("line too long"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    EXPECT_EQ(read_command(c.received, c.ended), c.expected);
  }
}

TEST(InstanceCommands, AnswersAreOkOrAnErrorLine) {
  EXPECT_EQ(reply_text({}), "ok\n");
  EXPECT_EQ(reply_text(std::unexpected(std::string("not allowed"))), "error: not allowed\n");
  EXPECT_EQ(reply_text(std::unexpected(std::string("two\nlines"))), "error: two lines\n");
  struct Case {
    std::string line;
    std::expected<void, std::string> expected;
  };
  const Case cases[] = {
      {"ok", {}},
      {"ok\n", {}},
      {"ok\r\n", {}},
      {"error: not allowed\n", std::unexpected(std::string("not allowed"))},
      {"error: ", std::unexpected(std::string("unexpected answer \"error: \""))},
      {"OK", std::unexpected(std::string("unexpected answer \"OK\""))},
      {"", std::unexpected(std::string("unexpected answer \"\""))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(read_reply(c.line), c.expected);
  }
  // What the instance answers, the caller reads back.
  EXPECT_EQ(read_reply(reply_text(std::unexpected(std::string("busy")))), std::unexpected(std::string("busy")));
}

}  // namespace
}  // namespace tavrino::app
