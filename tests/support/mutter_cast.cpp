/*
 * Drives a headless mutter over D-Bus to get PipeWire screen casts for tests. The constructor
 * starts mutter, opens its own bus connection and waits until both services are on the bus; a
 * problem there is kept in failure_, which record_monitor() returns instead of trying. Each
 * recording pairs a remote-desktop session with a screen cast and waits for the signal that
 * carries the node. Signals are handled only while the private main context is iterated.
 */
#include "support/mutter_cast.hpp"

#include <gio/gio.h>

#include <optional>

namespace tavrino::test {

namespace {

using namespace std::chrono_literals;

constexpr const char* k_screen_cast = "org.gnome.Mutter.ScreenCast";
constexpr const char* k_remote_desktop = "org.gnome.Mutter.RemoteDesktop";

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The call takes over a floating args, even when it fails, so callers do not free it. No reply
// type is checked here, so each caller's format string has to match what the method returns. Waits
// at most 10 s.
std::expected<Variant, std::string> call(GDBusConnection* bus, const char* dest, const std::string& path,
                                         const char* iface, const char* method, GVariant* args) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, dest, path.c_str(), iface, method, args, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  if (!r) {
    std::string why = std::string(method) + ": " + (err ? err->message : "failed");
    if (err) g_error_free(err);
    return std::unexpected(why);
  }
  return Variant(r);
}

std::string object_path_of(const Variant& reply) {
  const gchar* path = nullptr;
  // The & borrows the string from the reply, so it is copied into the result while the reply still
  // lives.
  g_variant_get(reply.get(), "(&o)", &path);
  return path ? path : "";
}

}  // namespace

// Held by unique_ptr because the signal handler keeps its address: casts_ may grow without moving
// it. node stays empty until the signal comes.
struct MutterCast::Cast {
  std::string remote_desktop, screen_cast, stream;
  guint subscription = 0;
  std::optional<std::uint32_t> node;
};

MutterCast::MutterCast(const PipeWireSession& pw, int width, int height) {
  if (!pw.ready()) {
    failure_ = "no PipeWire";
    return;
  }
  const std::string monitor = std::to_string(width) + "x" + std::to_string(height);
  mutter_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"mutter", "--headless", "--virtual-monitor", monitor, "--wayland", "--no-x11",
                               "--wayland-display=tavrino-cast-test"},
      pw.env(), dir_.path() / "mutter.log");
  // Signals are dispatched on our own context, iterated while we wait.
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  GError* err = nullptr;
  bus_ = g_dbus_connection_new_for_address_sync(
      pw.bus().address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_main_context_pop_thread_default(context_);
  if (!bus_) {
    failure_ = std::string("session bus: ") + (err ? err->message : "");
    if (err) g_error_free(err);
    return;
  }
  auto owned = [&](const char* name) {
    auto r = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                  g_variant_new("(s)", name));
    gboolean has = FALSE;
    if (r) g_variant_get(r->get(), "(b)", &has);
    return has == TRUE;
  };
  // Stops early when mutter exits, so the failure and its log come at once instead of after 20 s;
  // the second check tells that exit from success.
  if (!wait_until([&] { return (owned(k_screen_cast) && owned(k_remote_desktop)) || !mutter_->running(); }, 20s) ||
      !mutter_->running())
    failure_ = "mutter did not come up: " + read_text_file(dir_.path() / "mutter.log").value_or("");
}

// Sessions are stopped while the connection and mutter are still up. casts_ gains entries only
// when the constructor got its bus, so bus_ is not null in the loop.
MutterCast::~MutterCast() {
  for (auto& c : casts_) {
    if (c->subscription) g_dbus_connection_signal_unsubscribe(bus_, c->subscription);
    (void)call(bus_, k_remote_desktop, c->remote_desktop, "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr);
  }
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  mutter_.reset();
  if (context_) {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }
}

std::expected<std::uint32_t, std::string> MutterCast::record_monitor(std::uint32_t cursor_mode) {
  if (!failure_.empty()) return std::unexpected(failure_);
  auto c = std::make_unique<Cast>();
  auto rd = call(bus_, k_remote_desktop, "/org/gnome/Mutter/RemoteDesktop", k_remote_desktop, "CreateSession", nullptr);
  if (!rd) return std::unexpected(rd.error());
  c->remote_desktop = object_path_of(*rd);
  auto id = call(bus_, k_remote_desktop, c->remote_desktop, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"));
  if (!id) return std::unexpected(id.error());
  // The property comes wrapped in a variant; inner is a reference of our own, released once the
  // text is copied.
  GVariant* inner = nullptr;
  g_variant_get(id->get(), "(v)", &inner);
  const std::string session_id = g_variant_get_string(inner, nullptr);
  g_variant_unref(inner);

  // g_variant_new consumes the builder, so it is not cleared afterwards.
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  // Ties the cast to the remote-desktop session, so that starting that session starts both and its
  // pointer can address the stream.
  g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", g_variant_new_string(session_id.c_str()));
  auto sc = call(bus_, k_screen_cast, "/org/gnome/Mutter/ScreenCast", k_screen_cast, "CreateSession",
                 g_variant_new("(a{sv})", &options));
  if (!sc) return std::unexpected(sc.error());
  c->screen_cast = object_path_of(*sc);
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "cursor-mode", g_variant_new_uint32(cursor_mode));
  auto stream = call(bus_, k_screen_cast, c->screen_cast, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                     g_variant_new("(sa{sv})", "", &props));
  if (!stream) return std::unexpected(stream.error());
  c->stream = object_path_of(*stream);

  // Subscribed before Start, or the announcement could pass unheard. GDBus delivers on the context
  // that is thread-default at the time of subscribing, hence the push; the stream's path keeps
  // other casts' nodes out.
  g_main_context_push_thread_default(context_);
  c->subscription = g_dbus_connection_signal_subscribe(
      bus_, k_screen_cast, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", c->stream.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
        guint32 node = 0;
        g_variant_get(params, "(u)", &node);
        static_cast<Cast*>(data)->node = node;
      },
      c.get(), nullptr);
  g_main_context_pop_thread_default(context_);
  if (auto r = call(bus_, k_remote_desktop, c->remote_desktop, "org.gnome.Mutter.RemoteDesktop.Session", "Start",
                    nullptr);
      !r)
    return std::unexpected(r.error());
  // Taken before the move, which empties c; the Cast itself stays where it is.
  Cast& cast = *c;
  casts_.push_back(std::move(c));
  wait_until(
      [&] {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        return cast.node.has_value();
      },
      10s);
  // After a time-out the cast stays in casts_, so the destructor still stops its session.
  if (!cast.node) return std::unexpected("mutter announced no stream");
  return *cast.node;
}

bool MutterCast::move_pointer(double x, double y) {
  if (casts_.empty()) return false;
  const Cast& c = *casts_.back();
  // The stream path says which picture x and y are measured in.
  return call(bus_, k_remote_desktop, c.remote_desktop, "org.gnome.Mutter.RemoteDesktop.Session",
              "NotifyPointerMotionAbsolute", g_variant_new("(sdd)", c.stream.c_str(), x, y))
      .has_value();
}

}  // namespace tavrino::test
