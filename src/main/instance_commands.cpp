/*
 * Translates between commands, request lines and reply lines, with one name table serving both
 * directions. A caller builds its line with command_line_text; the instance feeds what has arrived
 * to read_command, answers with reply_text, and the caller decodes that with read_reply. No state
 * is kept between calls, so read_command needs everything received so far each time.
 */
#include "main/instance_commands.hpp"

#include <array>
#include <utility>

namespace tavrino::app {

namespace {

constexpr std::array<std::pair<InstanceCommand, std::string_view>, 5> k_names{{
    {InstanceCommand::show, "show"},
    {InstanceCommand::toggle_recording, "toggle-recording"},
    {InstanceCommand::stop_recording, "stop-recording"},
    {InstanceCommand::pause_recording, "pause-recording"},
    {InstanceCommand::pick_region, "pick-region"},
}};

constexpr std::string_view k_error_prefix = "error: ";

bool printable(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string_view command_name(InstanceCommand c) {
  for (const auto& [command, name] : k_names)
    if (command == c) return name;
  // A value missing from k_names gives an empty name, and so a bare newline that read_command
  // refuses as empty.
  return {};
}

std::optional<InstanceCommand> command_named(std::string_view name) {
  for (const auto& [command, n] : k_names)
    if (n == name) return command;
  return std::nullopt;
}

std::string command_line_text(InstanceCommand c) { return std::string(command_name(c)) + "\n"; }

CommandRead read_command(std::string_view received, bool ended) {
  const std::size_t end = received.find('\n');
  // Exactly 64 bytes without a newline still wait; the 65th falls through to the length refusal,
  // so a caller can't make the buffer grow forever.
  if (end == std::string_view::npos && received.size() <= k_max_command_line && !ended) return std::nullopt;
  // Without a newline `end` is npos, and substr then takes all the bytes.
  std::string_view line = received.substr(0, end);
  if (line.size() > k_max_command_line) return std::unexpected(std::string("line too long"));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty()) return std::unexpected(std::string("empty command"));
  if (auto c = command_named(line)) return *c;
  // The name is echoed only when it is plain text, so an answer stays one line.
  return std::unexpected(printable(line) ? "unknown command " + std::string(line) : std::string("unknown command"));
}

std::string reply_text(const std::expected<void, std::string>& outcome) {
  if (outcome) return "ok\n";
  std::string why;
  // Control bytes become spaces, so "a\nb" goes out as "a b" and the reply stays one line.
  for (char c : outcome.error()) why += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  return std::string(k_error_prefix) + why + "\n";
}

std::expected<void, std::string> read_reply(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line == "ok") return {};
  if (line.starts_with(k_error_prefix) && line.size() > k_error_prefix.size())
    return std::unexpected(std::string(line.substr(k_error_prefix.size())));
  return std::unexpected("unexpected answer \"" + std::string(printable(line) ? line : "…") + "\"");
}

}  // namespace tavrino::app
