// The shortcuts conversation over GDBus, in the manner of the screen-cast one
// (capture/portal_screencast.cpp): asynchronous calls answered on the main loop, and requests
// whose Response signal is subscribed to before the call, on the path the rules predict.
#include "main/portal_shortcuts.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <utility>

#include "capture/screencast_rules.hpp"
#include "util/glib_holders.hpp"
#include "util/trace.hpp"

namespace tavrino::app {

namespace {

constexpr const char* k_portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* k_shortcuts = "org.freedesktop.portal.GlobalShortcuts";

std::string error_text(GError* error) {
  if (!error) return {};
  g_dbus_error_strip_remote_error(error);
  return error->message ? std::string(error->message) : std::string();
}

}  // namespace

struct PortalShortcuts::Impl : std::enable_shared_from_this<Impl> {
  using Weak = std::weak_ptr<Impl>;
  using Step = std::function<void(Impl&, GVariant* reply, GError* error)>;
  using Granted = std::function<void(Impl&, GVariant* results)>;

  std::vector<ShortcutSpec> shortcuts;
  std::string parent_window;
  std::function<void(int)> pressed;
  util::GObjectPtr<GCancellable> cancel{g_cancellable_new()};
  util::GObjectPtr<GDBusConnection> bus;
  std::string unique_name;
  std::string session;
  std::string pending_request;
  Granted on_granted;
  guint response_sub = 0, activated_sub = 0, closed_sub = 0;
  std::uint64_t counter = 0;
  bool over = false;  // given up: nothing more is asked or heard

  // ---- plumbing ----

  struct CallContext {
    Weak self;
    Step step;
  };

  static void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CallContext> ctx(static_cast<CallContext*>(data));
    GError* raw = nullptr;
    util::GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    util::GErrorPtr error(raw);
    auto self = ctx->self.lock();
    if (!self || self->over) return;
    ctx->step(*self, reply.get(), error.get());
  }

  void call(const char* object_path, const char* iface, const char* method, GVariant* params,
            const GVariantType* reply_type, Step step) {
    g_dbus_connection_call(bus.get(), k_portal_name, object_path, iface, method, params, reply_type,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel.get(), on_call_done,
                           new CallContext{weak_from_this(), std::move(step)});
  }

  void call_and_forget(const std::string& object_path, const char* iface, const char* method) {
    if (!bus) return;
    g_dbus_connection_call(bus.get(), k_portal_name, object_path.c_str(), iface, method, nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }

  static void free_weak(gpointer p) { delete static_cast<Weak*>(p); }

  guint subscribe(const std::string& path, const char* iface, const char* member, GDBusSignalCallback cb) {
    return g_dbus_connection_signal_subscribe(bus.get(), k_portal_name, iface, member, path.c_str(), nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, cb, new Weak(weak_from_this()), free_weak);
  }

  void unsubscribe(guint& id) {
    if (id != 0 && bus) g_dbus_connection_signal_unsubscribe(bus.get(), id);
    id = 0;
  }

  void give_up(const std::string& why) {
    if (over) return;
    over = true;
    util::trace("shortcuts " + why);
    end();
  }

  void end() {
    unsubscribe(response_sub);
    if (!pending_request.empty()) call_and_forget(pending_request, "org.freedesktop.portal.Request", "Close");
    pending_request.clear();
    unsubscribe(activated_sub);
    unsubscribe(closed_sub);
    if (!session.empty()) call_and_forget(session, "org.freedesktop.portal.Session", "Close");
    session.clear();
  }

  // ---- requests answered by a Response signal ----

  static void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                          GVariant* params, gpointer data) {
    auto self = static_cast<Weak*>(data)->lock();
    if (!self || self->over || path != self->pending_request) return;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 2;
    GVariant* raw = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &raw);
    util::GVariantPtr results(raw);
    self->unsubscribe(self->response_sub);
    self->pending_request.clear();
    switch (capture::response_kind(code)) {
      case capture::ResponseKind::granted: {
        Granted next = std::move(self->on_granted);
        next(*self, results.get());
        break;
      }
      case capture::ResponseKind::cancelled:
        self->give_up("cancelled");
        break;
      case capture::ResponseKind::refused:
        self->give_up("refused");
        break;
    }
  }

  void listen_for_response(const std::string& path) {
    unsubscribe(response_sub);
    pending_request = path;
    response_sub = subscribe(path, "org.freedesktop.portal.Request", "Response", on_response);
  }

  void request(const char* method, GVariant* params, const std::string& token, Granted next) {
    on_granted = std::move(next);
    listen_for_response(capture::request_path(unique_name, token));
    call(k_portal_path, k_shortcuts, method, params, G_VARIANT_TYPE("(o)"), [](Impl& s, GVariant* reply, GError* error) {
      if (error) return s.give_up("refused: " + error_text(error));
      const gchar* path = nullptr;
      g_variant_get(reply, "(&o)", &path);
      if (path && s.pending_request != path) s.listen_for_response(path);
    });
  }

  std::string next_token() { return capture::make_token("tavrino_keys", ++counter); }

  // ---- the steps ----

  void start() {
    auto* ctx = new CallContext{weak_from_this(), {}};
    g_bus_get(
        G_BUS_TYPE_SESSION, cancel.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<CallContext> ctx(static_cast<CallContext*>(data));
          GError* raw = nullptr;
          util::GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
          util::GErrorPtr error(raw);
          auto self = ctx->self.lock();
          if (!self || self->over) return;
          if (!bus) return self->give_up("unavailable: " + error_text(error.get()));
          self->bus = std::move(bus);
          self->unique_name = g_dbus_connection_get_unique_name(self->bus.get());
          self->check_offered();
        },
        ctx);
  }

  // The portal exports the interface only where a backend provides it.
  void check_offered() {
    call(k_portal_path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", k_shortcuts, "version"),
         G_VARIANT_TYPE("(v)"), [](Impl& s, GVariant*, GError* error) {
           if (error) return s.give_up("unavailable: " + error_text(error));
           s.create_session();
         });
  }

  void create_session() {
    const std::string token = next_token();
    const std::string session_token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    request("CreateSession", g_variant_new("(a{sv})", &options), token, [](Impl& s, GVariant* results) {
      auto handle = capture::result_string(results, "session_handle");
      if (!handle) return s.give_up("refused: no session handle");
      s.session = *handle;
      s.closed_sub = s.subscribe(s.session, "org.freedesktop.portal.Session", "Closed", on_session_closed);
      s.activated_sub = s.subscribe(k_portal_path, k_shortcuts, "Activated", on_activated);
      s.bind_shortcuts();
    });
  }

  void bind_shortcuts() {
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    request("BindShortcuts",
            g_variant_new("(o@a(sa{sv})sa{sv})", session.c_str(), shortcuts_variant(shortcuts), parent_window.c_str(),
                          &options),
            token, [](Impl&, GVariant* results) {
              std::string said = "shortcuts bound";
              for (const auto& [id, trigger] : bound_shortcuts(results)) said += " " + id + "=" + trigger;
              util::trace(said);
            });
  }

  // ---- the session's signals ----

  static void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                           gpointer data) {
    auto self = static_cast<Weak*>(data)->lock();
    if (!self || self->over || !g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    if (self->session != session) return;
    const int hotkey = hotkey_of(self->shortcuts, id);
    util::trace("shortcut activated " + std::string(id));
    if (hotkey != 0 && self->pressed) self->pressed(hotkey);
  }

  static void on_session_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                gpointer data) {
    auto self = static_cast<Weak*>(data)->lock();
    if (!self) return;
    self->session.clear();  // the portal has ended it already
    self->give_up("session closed");
  }
};

std::unique_ptr<PortalShortcuts> PortalShortcuts::bind(std::vector<ShortcutSpec> shortcuts, std::string parent_window,
                                                       std::function<void(int)> pressed) {
  auto impl = std::make_shared<Impl>();
  impl->shortcuts = std::move(shortcuts);
  impl->parent_window = std::move(parent_window);
  impl->pressed = std::move(pressed);
  impl->start();
  return std::unique_ptr<PortalShortcuts>(new PortalShortcuts(std::move(impl)));
}

PortalShortcuts::~PortalShortcuts() {
  impl_->pressed = nullptr;
  g_cancellable_cancel(impl_->cancel.get());
  impl_->over = true;
  impl_->end();
}

}  // namespace tavrino::app
