/*
 * Chooses what to ask the ScreenCast portal for, and turns its replies into the capture types.
 * select_sources fits the request to the portal's properties, make_token and request_path settle
 * where an answer will arrive, and the remaining functions read the session kind, response codes,
 * result dictionaries and error names. Nothing is kept between calls, so the caller must supply a
 * fresh counter for each token.
 */
#include "capture/screencast_rules.hpp"

namespace tavrino::capture {

bool wayland_session(const char* wayland_display, const char* session_type) {
  if (wayland_display && *wayland_display) return true;
  return session_type && std::string_view(session_type) == "wayland";
}

std::optional<SourceSelection> select_sources(CastSources sources, bool draw_cursor, const PortalAbilities& abilities) {
  SourceSelection s;
  s.types = sources == CastSources::window ? k_source_window : k_source_monitor;
  // A portal that lists no source types predates the property: ask and let it answer.
  if (abilities.source_types != 0 && (abilities.source_types & s.types) == 0) return std::nullopt;
  s.multiple = sources == CastSources::all_monitors;
  const std::uint32_t modes = abilities.cursor_modes;
  // With modes 3 (hidden and embedded), draw_cursor true picks 2 and false picks 1. With modes 2
  // alone the cursor ends up in the picture even if unwanted, and modes 0 leaves cursor_mode
  // empty.
  if (modes & k_cursor_metadata) s.cursor_mode = k_cursor_metadata;
  else if (draw_cursor && (modes & k_cursor_embedded)) s.cursor_mode = k_cursor_embedded;
  else if (!draw_cursor && (modes & k_cursor_hidden)) s.cursor_mode = k_cursor_hidden;
  else if (modes & k_cursor_embedded) s.cursor_mode = k_cursor_embedded;
  else if (modes & k_cursor_hidden) s.cursor_mode = k_cursor_hidden;
  // Restore tokens came with version 4 of the interface.
  s.persist = abilities.version >= 4;
  return s;
}

// The path can be worked out before the call, so a caller can subscribe to the Response signal
// first and not miss a quick answer.
std::string request_path(std::string_view unique_name, std::string_view token) {
  std::string sender(unique_name);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + std::string(token);
}

// Other characters are dropped, so "a-b" with counter 7 gives "ab_7"; uniqueness rests on the
// counter, not the prefix.
std::string make_token(std::string_view prefix, std::uint64_t counter) {
  std::string t;
  for (char c : prefix)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') t += c;
  return t + "_" + std::to_string(counter);
}

ResponseKind response_kind(std::uint32_t code) {
  if (code == 0) return ResponseKind::granted;
  if (code == 1) return ResponseKind::cancelled;
  return ResponseKind::refused;
}

namespace {

template <typename T>
bool lookup(GVariant* dict, const char* key, const char* type, T* a, T* b) {
  // Null for a missing key and for a value of another type alike; a and b then stay untouched.
  GVariant* v = g_variant_lookup_value(dict, key, G_VARIANT_TYPE(type));
  if (!v) return false;
  g_variant_get(v, type, a, b);
  g_variant_unref(v);
  return true;
}

}  // namespace

std::vector<CastStream> parse_streams(GVariant* results) {
  std::vector<CastStream> out;
  if (!results || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT)) return out;
  GVariant* streams = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
  if (!streams) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, streams);
  guint32 node = 0;
  GVariant* props = nullptr;
  // Each pass hands over a new reference in props, released near the end of the body; leaving the
  // pass before that would leak it.
  while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &props)) {
    CastStream s;
    s.node = node;
    gint32 a = 0, b = 0;
    if (lookup(props, "position", "(ii)", &a, &b)) s.x = a, s.y = b;
    if (lookup(props, "size", "(ii)", &a, &b)) s.width = a, s.height = b;
    guint32 type = 0;
    if (g_variant_lookup(props, "source_type", "u", &type)) {
      if (type == static_cast<guint32>(CastSourceType::window)) s.source_type = CastSourceType::window;
      else if (type == static_cast<guint32>(CastSourceType::virtual_screen)) s.source_type = CastSourceType::virtual_screen;
    }
    g_variant_unref(props);
    if (s.node != 0) out.push_back(s);
  }
  g_variant_unref(streams);
  return out;
}

std::optional<std::string> result_string(GVariant* results, const char* key) {
  if (!results || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
  // The & formats borrow text owned by results, hence the copy into a std::string that can outlive
  // it.
  const gchar* s = nullptr;
  // Object paths (session_handle in older portals) and strings both read as text.
  if (g_variant_lookup(results, key, "&s", &s) || g_variant_lookup(results, key, "&o", &s)) return std::string(s);
  return std::nullopt;
}

// Names in neither list, such as AccessDenied, fall to refused; NoReply counts as a missing
// portal.
CastFailure failure_of_dbus_error(std::string_view name) {
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Spawn.ServiceNotFound" ||
      name == "org.freedesktop.DBus.Error.Disconnected")
    return CastFailure::no_portal;
  if (name == "org.freedesktop.DBus.Error.UnknownMethod" || name == "org.freedesktop.DBus.Error.UnknownInterface" ||
      name == "org.freedesktop.DBus.Error.UnknownObject" || name == "org.freedesktop.DBus.Error.UnknownProperty")
    return CastFailure::no_backend;
  return CastFailure::refused;
}

}  // namespace tavrino::capture
