#pragma once
// The desktop portal's screen-cast conversation as data: what we ask for, where its answers
// arrive, and how the answers read. No bus is touched here.
#include <glib.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/screencast.hpp"

namespace tavrino::capture {

// A Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland") records through the
// portal: X11 capture there sees only XWayland's windows, never the compositor's screen.
bool wayland_session(const char* wayland_display, const char* session_type);

// The portal's bit values.
inline constexpr std::uint32_t k_source_monitor = 1, k_source_window = 2;
inline constexpr std::uint32_t k_cursor_hidden = 1, k_cursor_embedded = 2, k_cursor_metadata = 4;
inline constexpr std::uint32_t k_persist_until_revoked = 2;

// The portal's interface as it describes itself (its properties).
struct PortalAbilities {
  std::uint32_t version = 0;
  std::uint32_t source_types = 0;  // bits of k_source_*
  std::uint32_t cursor_modes = 0;  // bits of k_cursor_*
};

// SelectSources' choices: the source types, whether several, the cursor mode, persistence.
struct SourceSelection {
  std::uint32_t types = k_source_monitor;
  bool multiple = false;
  std::optional<std::uint32_t> cursor_mode;  // nothing: the portal offers no cursor modes
  bool persist = false;                      // ask to keep the grant (and send a restore token)
  bool operator==(const SourceSelection&) const = default;
};

// Nothing when the portal cannot share that kind of source at all. The cursor comes as metadata
// whenever offered (its position feeds the cursor samples even when it is not drawn); else drawn
// into the picture when wanted, else hidden.
std::optional<SourceSelection> select_sources(CastSources sources, bool draw_cursor, const PortalAbilities& abilities);

// The object path of the Request a call with `token` will answer on, for the caller's unique bus
// name (":1.42" → "1_42").
std::string request_path(std::string_view unique_name, std::string_view token);

// Tokens are letters, digits and underscores; each call gets a new one.
std::string make_token(std::string_view prefix, std::uint64_t counter);

// A Request's answer: 0 granted, 1 the person cancelled, anything else refused.
enum class ResponseKind : std::uint8_t { granted, cancelled, refused };
ResponseKind response_kind(std::uint32_t code);

// The streams of Start's results ("streams": a(ua{sv})); streams without a node are dropped.
std::vector<CastStream> parse_streams(GVariant* results);
// A string entry of a results dictionary (session_handle, restore_token), if present.
std::optional<std::string> result_string(GVariant* results, const char* key);

// A D-Bus error of a portal call, by its remote error name.
CastFailure failure_of_dbus_error(std::string_view remote_error_name);

}  // namespace tavrino::capture
