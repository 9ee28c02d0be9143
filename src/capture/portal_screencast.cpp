// The portal conversation over GDBus. Each step is an asynchronous call whose answer arrives on
// the main loop; calls that ask the person answer later through a Request object's Response
// signal, which is subscribed to before the call is made so that no answer can be missed.
#include "capture/portal_screencast.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <utility>

#include "util/glib_holders.hpp"
#include "util/trace.hpp"

namespace tavrino::capture {

namespace {

constexpr const char* k_portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* k_screencast = "org.freedesktop.portal.ScreenCast";

std::string remote_error_name(GError* error) {
  util::GCharPtr name(g_dbus_error_get_remote_error(error));
  return name ? std::string(name.get()) : std::string();
}

// The error's message without GDBus's "GDBus.Error:name: " prefix.
std::string error_text(GError* error) {
  if (!error) return {};
  g_dbus_error_strip_remote_error(error);
  return error->message ? std::string(error->message) : std::string();
}

}  // namespace

struct PortalScreenCast::Impl : std::enable_shared_from_this<Impl> {
  using Weak = std::weak_ptr<Impl>;
  // What a finished call hands its step: the reply (or nothing), its descriptors and its error.
  using Step = std::function<void(Impl&, GVariant* reply, GUnixFDList* fds, GError* error)>;
  using Granted = std::function<void(Impl&, GVariant* results)>;

  CastAsk ask;
  Done done;
  Closed closed;
  util::GObjectPtr<GCancellable> cancel{g_cancellable_new()};
  util::GObjectPtr<GDBusConnection> bus;
  std::string unique_name;
  PortalAbilities abilities;
  std::string session;
  std::string pending_request;
  Granted on_granted;
  guint response_sub = 0, closed_sub = 0, name_watch = 0;
  std::uint64_t counter = 0;
  bool finished = false;  // `done` has run
  bool granted = false;
  bool closed_reported = false;
  CastGrant grant;

  // ---- plumbing ----

  struct CallContext {
    Weak self;
    Step step;
  };

  static void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CallContext> ctx(static_cast<CallContext*>(data));
    GError* raw_error = nullptr;
    GUnixFDList* raw_fds = nullptr;
    util::GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &raw_fds,
                                                                            result, &raw_error));
    util::GErrorPtr error(raw_error);
    util::GObjectPtr<GUnixFDList> fds(raw_fds);
    auto self = ctx->self.lock();
    if (!self || self->finished_for_good()) return;
    ctx->step(*self, reply.get(), fds.get(), error.get());
  }

  // Once the ask is over (refused), nothing but the session's own end matters any more.
  bool finished_for_good() const { return finished && !granted; }

  void call(const char* object_path, const char* iface, const char* method, GVariant* params,
            const GVariantType* reply_type, Step step) {
    auto* ctx = new CallContext{weak_from_this(), std::move(step)};
    g_dbus_connection_call_with_unix_fd_list(bus.get(), k_portal_name, object_path, iface, method, params, reply_type,
                                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, cancel.get(), on_call_done, ctx);
  }

  // A call nobody waits for (closing what we opened).
  void call_and_forget(const std::string& object_path, const char* iface, const char* method) {
    if (!bus) return;
    g_dbus_connection_call(bus.get(), k_portal_name, object_path.c_str(), iface, method, nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }

  static void free_weak(gpointer p) { delete static_cast<Weak*>(p); }

  guint subscribe(const std::string& path, const char* iface, const char* member, GDBusSignalCallback cb) {
    return g_dbus_connection_signal_subscribe(bus.get(), nullptr, iface, member, path.c_str(), nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, cb, new Weak(weak_from_this()), free_weak);
  }

  void unsubscribe(guint& id) {
    if (id != 0 && bus) g_dbus_connection_signal_unsubscribe(bus.get(), id);
    id = 0;
  }

  void fail(CastFailure failure, std::string detail) {
    if (finished) return;
    finished = true;
    util::trace("screencast refused " + std::to_string(static_cast<int>(failure)) + " " + detail);
    end_conversation();
    Done d = std::move(done);
    if (d) d(std::unexpected(CastError{failure, std::move(detail)}));
  }

  void fail_with(GError* error, std::optional<CastFailure> unless_portal_missing = std::nullopt) {
    CastFailure f = failure_of_dbus_error(remote_error_name(error));
    if (f != CastFailure::no_portal && unless_portal_missing) f = *unless_portal_missing;
    fail(f, error_text(error));
  }

  // Closes whatever the portal holds for us: a question still open, the session.
  void end_conversation() {
    unsubscribe(response_sub);
    if (!pending_request.empty()) call_and_forget(pending_request, "org.freedesktop.portal.Request", "Close");
    pending_request.clear();
    unsubscribe(closed_sub);
    if (name_watch != 0) g_bus_unwatch_name(name_watch);
    name_watch = 0;
    if (!session.empty()) call_and_forget(session, "org.freedesktop.portal.Session", "Close");
    session.clear();
  }

  // ---- requests answered by a Response signal ----

  static void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                          GVariant* params, gpointer data) {
    auto self = static_cast<Weak*>(data)->lock();
    if (!self || self->finished || path != self->pending_request) return;
    guint32 code = 2;
    GVariant* raw = nullptr;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    g_variant_get(params, "(u@a{sv})", &code, &raw);
    util::GVariantPtr results(raw);
    self->unsubscribe(self->response_sub);
    self->pending_request.clear();
    switch (response_kind(code)) {
      case ResponseKind::granted: {
        Granted next = std::move(self->on_granted);
        next(*self, results.get());
        break;
      }
      case ResponseKind::cancelled:
        self->fail(CastFailure::cancelled, "");
        break;
      case ResponseKind::refused:
        self->fail(CastFailure::refused, "");
        break;
    }
  }

  void listen_for_response(const std::string& path) {
    unsubscribe(response_sub);
    pending_request = path;
    response_sub = subscribe(path, "org.freedesktop.portal.Request", "Response", on_response);
  }

  // `params` carry `token` as their handle_token.
  void request(const char* method, GVariant* params, const std::string& token, Granted next) {
    on_granted = std::move(next);
    listen_for_response(request_path(unique_name, token));
    call(k_portal_path, k_screencast, method, params, G_VARIANT_TYPE("(o)"),
         [](Impl& s, GVariant* reply, GUnixFDList*, GError* error) {
           if (error) return s.fail_with(error);
           const gchar* path = nullptr;
           g_variant_get(reply, "(&o)", &path);
           // An older portal may answer on a path of its own choosing.
           if (path && s.pending_request != path) s.listen_for_response(path);
         });
  }

  std::string next_token() { return make_token("tavrino", ++counter); }

  // ---- the steps ----

  void start() {
    auto* ctx = new CallContext{weak_from_this(), {}};
    g_bus_get(G_BUS_TYPE_SESSION, cancel.get(),
              [](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<CallContext> ctx(static_cast<CallContext*>(data));
                GError* raw = nullptr;
                util::GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
                util::GErrorPtr error(raw);
                auto self = ctx->self.lock();
                if (!self || self->finished) return;
                if (!bus) return self->fail(CastFailure::no_portal, error_text(error.get()));
                self->bus = std::move(bus);
                self->unique_name = g_dbus_connection_get_unique_name(self->bus.get());
                self->read_abilities();
              },
              ctx);
  }

  void read_abilities() {
    call(k_portal_path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", k_screencast),
         G_VARIANT_TYPE("(a{sv})"), [](Impl& s, GVariant* reply, GUnixFDList*, GError* error) {
           // A portal without a ScreenCast backend does not export the interface at all.
           if (error) return s.fail_with(error, CastFailure::no_backend);
           GVariant* raw = nullptr;
           g_variant_get(reply, "(@a{sv})", &raw);
           util::GVariantPtr props(raw);
           if (g_variant_n_children(props.get()) == 0) return s.fail(CastFailure::no_backend, "");
           g_variant_lookup(props.get(), "version", "u", &s.abilities.version);
           g_variant_lookup(props.get(), "AvailableSourceTypes", "u", &s.abilities.source_types);
           g_variant_lookup(props.get(), "AvailableCursorModes", "u", &s.abilities.cursor_modes);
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
      auto handle = result_string(results, "session_handle");
      if (!handle) return s.fail(CastFailure::refused, "no session handle");
      s.session = *handle;
      s.closed_sub = s.subscribe(s.session, "org.freedesktop.portal.Session", "Closed", on_session_closed);
      s.choose_sources();
    });
  }

  void choose_sources() {
    auto selection = select_sources(ask.sources, ask.draw_cursor, abilities);
    if (!selection) return fail(CastFailure::no_backend, "");
    grant.cast.cursor_metadata = selection->cursor_mode == k_cursor_metadata;
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(selection->types));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(selection->multiple));
    if (selection->cursor_mode)
      g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(*selection->cursor_mode));
    if (selection->persist) {
      g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(k_persist_until_revoked));
      if (!ask.restore_token.empty())
        g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(ask.restore_token.c_str()));
    }
    request("SelectSources", g_variant_new("(oa{sv})", session.c_str(), &options), token,
            [](Impl& s, GVariant*) { s.start_cast(); });
  }

  void start_cast() {
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    request("Start", g_variant_new("(osa{sv})", session.c_str(), ask.parent_window.c_str(), &options), token,
            [](Impl& s, GVariant* results) {
              s.grant.cast.streams = parse_streams(results);
              if (s.grant.cast.streams.empty()) return s.fail(CastFailure::refused, "no streams");
              s.grant.restore_token = result_string(results, "restore_token").value_or("");
              s.open_remote();
            });
  }

  void open_remote() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    call(k_portal_path, k_screencast, "OpenPipeWireRemote", g_variant_new("(oa{sv})", session.c_str(), &options),
         G_VARIANT_TYPE("(h)"), [](Impl& s, GVariant* reply, GUnixFDList* fds, GError* error) {
           if (error) return s.fail_with(error);
           gint32 index = -1;
           g_variant_get(reply, "(h)", &index);
           GError* raw = nullptr;
           const int fd = fds ? g_unix_fd_list_get(fds, index, &raw) : -1;
           util::GErrorPtr fd_error(raw);
           if (fd < 0) return s.fail(CastFailure::refused, fd_error ? error_text(fd_error.get()) : "no PipeWire remote");
           s.grant.cast.remote = util::UniqueFd(fd);
           s.granted_now();
         });
  }

  void granted_now() {
    granted = true;
    finished = true;
    // From now on the portal itself going away ends the cast as surely as a Closed signal.
    name_watch = g_bus_watch_name_on_connection(bus.get(), k_portal_name, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                on_portal_vanished, new Weak(weak_from_this()), free_weak);
    util::trace("screencast granted streams=" + std::to_string(grant.cast.streams.size()) +
                (grant.cast.cursor_metadata ? " cursor=metadata" : ""));
    Done d = std::move(done);
    if (d) d(std::move(grant));
  }

  void report_closed() {
    if (!granted || closed_reported) return;
    closed_reported = true;
    session.clear();  // the portal has ended it already
    util::trace("screencast closed");
    Closed c = std::move(closed);
    if (c) c();
  }

  static void on_session_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                gpointer data) {
    auto self = static_cast<Weak*>(data)->lock();
    if (!self) return;
    if (!self->granted) {
      self->session.clear();
      return self->fail(CastFailure::refused, "the session was closed");
    }
    self->report_closed();
  }

  static void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto self = static_cast<Weak*>(data)->lock();
    if (self) self->report_closed();
  }
};

std::unique_ptr<PortalScreenCast> PortalScreenCast::ask(const CastAsk& ask, Done done, Closed closed) {
  auto impl = std::make_shared<Impl>();
  impl->ask = ask;
  impl->done = std::move(done);
  impl->closed = std::move(closed);
  impl->start();
  return std::unique_ptr<PortalScreenCast>(new PortalScreenCast(std::move(impl)));
}

PortalScreenCast::~PortalScreenCast() {
  impl_->done = nullptr;
  impl_->closed = nullptr;
  g_cancellable_cancel(impl_->cancel.get());
  impl_->end_conversation();
}

}  // namespace tavrino::capture
