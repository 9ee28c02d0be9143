/*
 * Plays the application's part in a screen cast conversation with the desktop portal over a bus
 * connection of its own. Creating a session, selecting sources and starting go in that order and
 * share request(), which makes the call and then runs a private main context until the portal's
 * Response signal arrives; opening the PipeWire remote follows a granted start and is a plain
 * call. Signals are handled only while a method iterates that context, so one thread should use
 * the object, and a session's closing is noticed only during such a wait.
 */
#include "support/portal_test_client.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "util/glib_holders.hpp"

namespace tavrino::test {

using namespace std::chrono_literals;
using util::GVariantPtr;

namespace {

constexpr const char* k_portal = "org.freedesktop.portal.Desktop";
constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* k_screencast = "org.freedesktop.portal.ScreenCast";
constexpr auto k_response_wait = 90s;  // the backend gives mutter 60 s for its streams

// Runs `context` until `done` holds or the time-out passes.
bool iterate_until(GMainContext* context, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // `done` is tested before the clock, so a condition that already holds succeeds even with a zero
  // time-out; a zero time-out dispatches nothing, though.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Does not block in the context, because with no event pending it could sleep past the
    // deadline; the 10 ms pause keeps the loop from spinning.
    if (!g_main_context_iteration(context, FALSE)) g_usleep(10000);
  }
  return true;
}

// Takes ownership of `err` and frees it. A null error yields "what: failed".
std::string take_error(GError* err, const std::string& what) {
  std::string msg = what + ": " + (err ? err->message : "failed");
  if (err) g_error_free(err);
  return msg;
}

}  // namespace

struct PortalTestClient::Reply {
  std::uint32_t response = 2;
  GVariantPtr results;
};

// When the connection fails, `bus_` stays null and each later request returns an error.
PortalTestClient::PortalTestClient(const std::string& bus_address) : context_(g_main_context_new()) {
  GError* err = nullptr;
  bus_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (err) g_error_free(err);
  if (!bus_) return;
  // Request paths carry the unique name without its colon, dots made underscores.
  std::string name = g_dbus_connection_get_unique_name(bus_) + 1;
  std::replace(name.begin(), name.end(), '.', '_');
  sender_path_ = name;
  // GDBus delivers a signal to the context that was the thread's default at the time of
  // subscribing. Without the push, the handlers would wait on the global context, which nothing
  // here runs.
  g_main_context_push_thread_default(context_);
  // No path is given, so one subscription covers the sessions yet to be created; the object path
  // of the signal is the session handle and serves as the key.
  closed_sub_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, "org.freedesktop.portal.Session", "Closed", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*, gpointer self) {
        static_cast<PortalTestClient*>(self)->closed_.insert(path);
      },
      this, nullptr);
  g_main_context_pop_thread_default(context_);
}

PortalTestClient::~PortalTestClient() {
  if (bus_) {
    // The handler holds a bare pointer to this object, so it is removed before anything else goes.
    g_dbus_connection_signal_unsubscribe(bus_, closed_sub_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  // Runs what is still queued, so that pending sources release what they hold before the context
  // is dropped.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
}

// One round trip: subscribe, call, wait for the Response. `select` must be set for SelectSources
// and is not read otherwise. An error means that no valid answer came; a refusal by the portal is
// a normal Reply with a nonzero response.
std::expected<PortalTestClient::Reply, std::string> PortalTestClient::request(const char* method,
                                                                              const std::string& session,
                                                                              const std::string& parent_window,
                                                                              const PortalSelect* select) {
  if (!bus_) return std::unexpected(std::string("not connected to the session bus"));
  // The counter makes each request path distinct. The first one from sender 1_42 ends in
  // "/request/1_42/tavrino1".
  const std::string token = "tavrino" + std::to_string(++tokens_);
  const std::string expected_path = std::string(k_portal_path) + "/request/" + sender_path_ + "/" + token;
  std::optional<Reply> reply;
  // Subscribed before the call, so a quick Response is never missed.
  g_main_context_push_thread_default(context_);
  const unsigned sub = g_dbus_connection_signal_subscribe(
      bus_, nullptr, "org.freedesktop.portal.Request", "Response", expected_path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer out) {
        auto* r = static_cast<std::optional<Reply>*>(out);
        Reply got;
        GVariant* results = nullptr;
        // "@a{sv}" hands over a new reference, which the holder in `got` then owns.
        g_variant_get(params, "(u@a{sv})", &got.response, &results);
        got.results.reset(results);
        *r = std::move(got);
      },
      &reply, nullptr);
  g_main_context_pop_thread_default(context_);

  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  GVariant* args = nullptr;
  const std::string m = method;
  if (m == "CreateSession") {
    // Uses the counter already raised for this request, so "tavrino1" goes with "tavrino_s1".
    const std::string session_token = "tavrino_s" + std::to_string(tokens_);
    g_variant_builder_add(&opts, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    // g_variant_new consumes the builder, and the call below consumes the floating `args`, so
    // neither is freed here.
    args = g_variant_new("(a{sv})", &opts);
  } else if (m == "SelectSources") {
    g_variant_builder_add(&opts, "{sv}", "types", g_variant_new_uint32(select->types));
    g_variant_builder_add(&opts, "{sv}", "multiple", g_variant_new_boolean(select->multiple));
    g_variant_builder_add(&opts, "{sv}", "cursor_mode", g_variant_new_uint32(select->cursor_mode));
    g_variant_builder_add(&opts, "{sv}", "persist_mode", g_variant_new_uint32(select->persist_mode));
    if (select->restore_token)
      g_variant_builder_add(&opts, "{sv}", "restore_token", g_variant_new_string(select->restore_token->c_str()));
    args = g_variant_new("(oa{sv})", session.c_str(), &opts);
  } else {
    args = g_variant_new("(osa{sv})", session.c_str(), parent_window.c_str(), &opts);
  }
  GError* err = nullptr;
  // This only returns the handle of the request; the user's answer comes later as a signal. A
  // Response that arrives during the blocking call is queued on `context_` and picked up by the
  // wait below.
  GVariantPtr handle(g_dbus_connection_call_sync(bus_, k_portal, k_portal_path, k_screencast, method, args,
                                                 G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &err));
  std::expected<Reply, std::string> out = std::unexpected(std::string());
  if (!handle) {
    out = std::unexpected(take_error(err, method));
  } else {
    const gchar* path = nullptr;
    g_variant_get(handle.get(), "(&o)", &path);
    // The subscription listens on the expected path alone, so with any other handle the wait could
    // only time out. Failing at once also names both paths.
    if (expected_path != path)
      out = std::unexpected(std::string(method) + ": request at " + path + ", not " + expected_path);
    else if (!iterate_until(
                 context_, [&] { return reply.has_value(); }, k_response_wait))
      out = std::unexpected(std::string(method) + ": no Response");
    else
      out = std::move(*reply);
  }
  // Every outcome passes here. The handler writes into the local `reply`, so it must be gone
  // before the function returns.
  g_dbus_connection_signal_unsubscribe(bus_, sub);
  return out;
}

std::expected<std::string, std::string> PortalTestClient::create_session() {
  auto r = request("CreateSession", "", "", nullptr);
  if (!r) return std::unexpected(r.error());
  if (r->response != 0) return std::unexpected("CreateSession answered " + std::to_string(r->response));
  const gchar* handle = nullptr;
  // "&s" borrows the text from the results, which die with `r`; hence the copy on return.
  if (!g_variant_lookup(r->results.get(), "session_handle", "&s", &handle))
    return std::unexpected(std::string("CreateSession gave no session_handle"));
  return std::string(handle);
}

std::expected<std::uint32_t, std::string> PortalTestClient::select_sources(const std::string& session,
                                                                           const PortalSelect& select) {
  auto r = request("SelectSources", session, "", &select);
  if (!r) return std::unexpected(r.error());
  // A refusal is not turned into an error here; the caller has to look at the code.
  return r->response;
}

// A cancelled or failed start also returns a value, with its code in `response` and whatever
// streams came along, usually none.
std::expected<PortalStart, std::string> PortalTestClient::start(const std::string& session,
                                                                const std::string& parent_window) {
  auto r = request("Start", session, parent_window, nullptr);
  if (!r) return std::unexpected(r.error());
  PortalStart out;
  out.response = r->response;
  const gchar* token = nullptr;
  if (g_variant_lookup(r->results.get(), "restore_token", "&s", &token)) out.restore_token = token;
  // Null when the key is absent or has another type; the loop condition then skips the loop.
  GVariantPtr streams(g_variant_lookup_value(r->results.get(), "streams", G_VARIANT_TYPE("a(ua{sv})")));
  for (gsize i = 0; streams && i < g_variant_n_children(streams.get()); ++i) {
    PortalStream s;
    GVariant* props_raw = nullptr;
    g_variant_get_child(streams.get(), i, "(u@a{sv})", &s.node, &props_raw);
    GVariantPtr props(props_raw);
    // A lookup that finds nothing leaves its target alone, so missing properties keep the zeros
    // from PortalStream.
    g_variant_lookup(props.get(), "source_type", "u", &s.source_type);
    g_variant_lookup(props.get(), "position", "(ii)", &s.x, &s.y);
    g_variant_lookup(props.get(), "size", "(ii)", &s.width, &s.height);
    out.streams.push_back(s);
  }
  return out;
}

std::expected<util::UniqueFd, std::string> PortalTestClient::open_pipewire_remote(const std::string& session) {
  if (!bus_) return std::unexpected(std::string("not connected to the session bus"));
  GError* err = nullptr;
  GUnixFDList* fds_raw = nullptr;
  GVariantPtr r(g_dbus_connection_call_with_unix_fd_list_sync(
      bus_, k_portal, k_portal_path, k_screencast, "OpenPipeWireRemote",
      g_variant_new("(o@a{sv})", session.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &fds_raw, nullptr, &err));
  util::GObjectPtr<GUnixFDList> fds(fds_raw);
  if (!r) return std::unexpected(take_error(err, "OpenPipeWireRemote"));
  gint32 index = -1;
  // The "h" in the reply is an index into the list of descriptors sent along, not a descriptor
  // itself.
  g_variant_get(r.get(), "(h)", &index);
  // g_unix_fd_list_get duplicates the descriptor, so the result stays open after the list is
  // freed, and the UniqueFd owns it.
  util::UniqueFd fd(fds ? g_unix_fd_list_get(fds.get(), index, &err) : -1);
  if (!fd) return std::unexpected(take_error(err, "OpenPipeWireRemote gave no fd"));
  return fd;
}

// The session handle is itself the object path to call. There is no Request object here, so the
// method's return is the whole answer.
std::expected<void, std::string> PortalTestClient::close_session(const std::string& session) {
  if (!bus_) return std::unexpected(std::string("not connected to the session bus"));
  GError* err = nullptr;
  GVariantPtr r(g_dbus_connection_call_sync(bus_, k_portal, session.c_str(), "org.freedesktop.portal.Session", "Close",
                                            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &err));
  if (!r) return std::unexpected(take_error(err, "Session.Close"));
  return {};
}

// Entries are never removed from `closed_`, so a closing recorded during an earlier wait counts at
// once.
bool PortalTestClient::wait_closed(const std::string& session, std::chrono::milliseconds timeout) {
  return iterate_until(
      context_, [&] { return closed_.contains(session); }, timeout);
}

}  // namespace tavrino::test
