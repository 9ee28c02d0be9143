#include "main/command_line.hpp"

#include <array>
#include <optional>

#include "config/app_version.hpp"

namespace tavrino::app {

namespace {

// Options GTK reads itself; all but --g-fatal-warnings take a value ("--x=v" or "--x v").
constexpr std::array<std::string_view, 8> k_toolkit_options{"--display",   "--class",       "--name",
                                                            "--gtk-module", "--gtk-debug",  "--gtk-no-debug",
                                                            "--gdk-debug",  "--gdk-no-debug"};

std::optional<InstanceCommand> command_option(std::string_view arg) {
  if (!arg.starts_with("--")) return std::nullopt;
  auto c = command_named(arg.substr(2));
  if (c == InstanceCommand::show) return std::nullopt;  // a plain start already does that
  return c;
}

std::string with(HostText t, Language lang, std::string_view what) {
  return std::string(host_text(t, lang)) + std::string(what);
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args, Language lang) {
  bool help = false, version = false;
  std::optional<InstanceCommand> command;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (auto c = command_option(arg)) {
      if (command && *command != *c) return std::unexpected(with(HostText::cli_one_command, lang, arg));
      command = c;
    } else if (arg != "--g-fatal-warnings") {
      const std::string_view name = arg.substr(0, arg.find('='));
      bool toolkit = false;
      for (std::string_view t : k_toolkit_options) toolkit = toolkit || name == t;
      if (!toolkit) return std::unexpected(with(HostText::cli_unknown_option, lang, arg));
      if (name.size() == arg.size() && ++i == args.size())
        return std::unexpected(with(HostText::cli_missing_value, lang, arg));
    }
  }
  if (help) return CommandLine{CommandLine::Action::help};
  if (version) return CommandLine{CommandLine::Action::version};
  if (command) return CommandLine{CommandLine::Action::command, *command};
  return CommandLine{};
}

std::string usage_text(Language lang) { return std::string(host_text(HostText::cli_usage, lang)); }

std::string version_text() { return "Tavrino " + std::string(config::kAppVersion) + "\n"; }

CallerEnd caller_end(const std::expected<void, SendError>& sent, Language lang) {
  if (sent) return {0, "ok\n"};
  const SendError& e = sent.error();
  const std::string detail = e.detail.empty() ? std::string() : " " + e.detail;
  switch (e.failure) {
    case SendFailure::not_running:
      return {1, std::string(host_text(HostText::cli_not_running, lang)) + "\n"};
    case SendFailure::unreachable:
      return {1, std::string(host_text(HostText::cli_unreachable, lang)) + detail + "\n"};
    case SendFailure::no_answer:
      return {1, std::string(host_text(HostText::cli_no_answer, lang)) + detail + "\n"};
    case SendFailure::refused:
      break;
  }
  return {1, std::string(host_text(HostText::cli_refused, lang)) + detail + "\n"};
}

}  // namespace tavrino::app
