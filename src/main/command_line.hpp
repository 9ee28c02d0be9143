#pragma once
// The program's options, read before the toolkit starts (so that --help, --version and the
// commands for the running instance need no display), and what such a command's caller says.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "main/host_texts.hpp"
#include "main/instance_commands.hpp"

namespace tavrino::app {

struct CommandLine {
  enum class Action : std::uint8_t { run, help, version, command };
  Action action = Action::run;
  InstanceCommand command = InstanceCommand::show;  // with Action::command
  bool operator==(const CommandLine&) const = default;
};

// `args` without the program's name. The toolkit's own options (--display, --class, --name,
// --gtk-*, --gdk-*, --g-fatal-warnings) are left for it. At most one command; --help wins over
// everything, then --version. The error names the option at fault.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args, Language lang);

std::string usage_text(Language lang);
std::string version_text();

// How a command's caller ends: its exit status and what it prints (on standard output when it
// succeeded, else on standard error).
enum class SendFailure : std::uint8_t { not_running, unreachable, no_answer, refused };
struct SendError {
  SendFailure failure = SendFailure::unreachable;
  std::string detail;  // the system's words, or the instance's answer
};
struct CallerEnd {
  int status = 0;
  std::string text;
};
CallerEnd caller_end(const std::expected<void, SendError>& sent, Language lang);

inline constexpr int k_usage_status = 2;

}  // namespace tavrino::app
