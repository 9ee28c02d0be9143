#pragma once
// What another tavrino process may ask of the running one over its command socket
// (instance_channel.hpp), as text: one short line per connection ("toggle-recording\n"), answered
// with one line, "ok" or "error: <why>". No socket is touched here.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavrino::app {

enum class InstanceCommand : std::uint8_t { show, toggle_recording, stop_recording, pause_recording, pick_region };

// "show", "toggle-recording", "stop-recording", "pause-recording", "pick-region".
std::string_view command_name(InstanceCommand c);
std::optional<InstanceCommand> command_named(std::string_view name);

// The line a caller sends.
std::string command_line_text(InstanceCommand c);

// Longer lines are refused before they end: no command comes near it.
inline constexpr std::size_t k_max_command_line = 64;

// What the bytes received so far amount to: nothing yet (wait for more), or a command or the
// reason there is none. A line ends at "\n" (a "\r" before it is dropped) or, for a caller that
// sends no newline, where the caller stops sending (`ended`).
using CommandRead = std::optional<std::expected<InstanceCommand, std::string>>;
CommandRead read_command(std::string_view received, bool ended);

// The instance's answer line, and the caller's reading of it (the instance's reason, or a note
// that the answer made no sense).
std::string reply_text(const std::expected<void, std::string>& outcome);
std::expected<void, std::string> read_reply(std::string_view line);

}  // namespace tavrino::app
