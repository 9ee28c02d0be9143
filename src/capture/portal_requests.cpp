// Each call's and each subscription's user data holds the object weakly, so an answer arriving
// after the client let go finds nothing to run. A request's Response signal is subscribed to on
// the path the portal will use before the call is made, so that no answer can be missed.
#include "capture/portal_requests.hpp"

#include <gio/gunixfdlist.h>

#include <utility>

namespace tavrino::capture {

namespace {
// This is both the destination of every call below and, when `signals_from_portal` is set, the
// sender that signals are filtered by.
constexpr const char* k_portal_name = "org.freedesktop.portal.Desktop";
}  // namespace

// Stripping edits the error in place and removes the prefix that can carry the remote error's
// name, so a caller that also needs that name must read it first.
std::string error_text(GError* error) {
  if (!error) return {};
  g_dbus_error_strip_remote_error(error);
  return error->message ? std::string(error->message) : std::string();
}

// One is allocated per asynchronous call and passed through GIO as a raw pointer. The completion
// callback takes it back into a unique_ptr before anything else, so it is freed even when the step
// is skipped.
struct PortalRequests::CallContext {
  std::weak_ptr<PortalRequests> self;
  Step step;
};

// Lives as long as its subscription or name watch: GLib calls `free` on it once that ends, so
// nothing here deletes it by hand.
struct PortalRequests::Listener {
  std::weak_ptr<PortalRequests> self;
  Signal on;
  static void free(gpointer p) { delete static_cast<Listener*>(p); }
};

// The constructor is private, which rules out make_shared. The object must be owned by a
// shared_ptr, because each call and subscription takes weak_from_this().
std::shared_ptr<PortalRequests> PortalRequests::make(Setup setup, Denied denied) {
  return std::shared_ptr<PortalRequests>(new PortalRequests(std::move(setup), std::move(denied)));
}

PortalRequests::~PortalRequests() { close(); }

// Must finish before anything that uses `bus_` directly, such as call(), listen() or
// watch_portal(). The ready callback is wrapped as a Step so it can share CallContext, with the
// reply and descriptors left null.
void PortalRequests::connect(std::function<void(GError*)> ready) {
  auto* ctx = new CallContext{weak_from_this(), [ready = std::move(ready)](GVariant*, GUnixFDList*, GError* error) {
                                ready(error);
                              }};
  g_bus_get(G_BUS_TYPE_SESSION, cancel_.get(),
            [](GObject*, GAsyncResult* result, gpointer data) {
              std::unique_ptr<CallContext> ctx(static_cast<CallContext*>(data));
              GError* raw = nullptr;
              util::GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
              util::GErrorPtr error(raw);
              auto self = ctx->self.lock();
              // A cancelled lookup still completes, with an error. This check keeps that from
              // reaching `ready` after close().
              if (!self || self->closed_) return;
              if (bus) {
                self->bus_ = std::move(bus);
                // request() needs this name to work out the path its Response will come from.
                self->unique_name_ = g_dbus_connection_get_unique_name(self->bus_.get());
              }
              ctx->step(nullptr, nullptr, error.get());
            },
            ctx);
}

// The reply, descriptor list and error are owned here and released on return, so a step must copy
// or take a reference to whatever it wants to keep.
void PortalRequests::on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallContext> ctx(static_cast<CallContext*>(data));
  GError* raw_error = nullptr;
  GUnixFDList* raw_fds = nullptr;
  util::GVariantPtr reply(
      g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &raw_fds, result, &raw_error));
  util::GErrorPtr error(raw_error);
  util::GObjectPtr<GUnixFDList> fds(raw_fds);
  auto self = ctx->self.lock();
  if (!self || self->closed_) return;
  ctx->step(reply.get(), fds.get(), error.get());
}

// A floating `params` is consumed by the call. GDBus checks the reply against `reply_type` and
// reports a mismatch as an error, so a step that got no error can unpack the reply without testing
// its type.
void PortalRequests::call(const char* object_path, const char* iface, const char* method, GVariant* params,
                          const GVariantType* reply_type, Step step) {
  auto* ctx = new CallContext{weak_from_this(), std::move(step)};
  g_dbus_connection_call_with_unix_fd_list(bus_.get(), k_portal_name, object_path, iface, method, params, reply_type,
                                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, cancel_.get(), on_call_done, ctx);
}

// A call nobody waits for (closing what we opened).
void PortalRequests::call_and_forget(const std::string& object_path, const char* iface, const char* method) {
  if (!bus_) return;
  // No cancellable is passed, since close() has already cancelled `cancel_` by the time it sends
  // these. The no-auto-start flag avoids launching a portal merely to tell it to close something.
  g_dbus_connection_call(bus_.get(), k_portal_name, object_path.c_str(), iface, method, nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

void PortalRequests::on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                               GVariant* params, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  // The strong reference is held while the handler runs, so the object survives even if the client
  // drops it from inside that handler.
  auto self = listener->self.lock();
  Signal on = listener->on;  // the handler may end its own subscription
  if (self) on(path, params);
}

guint PortalRequests::listen(const std::string& path, const char* iface, const char* member, Signal on) {
  return g_dbus_connection_signal_subscribe(bus_.get(), setup_.signals_from_portal ? k_portal_name : nullptr, iface,
                                            member, path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
                                            new Listener{weak_from_this(), std::move(on)}, Listener::free);
}

// Keeps the id so that close() can end the subscription. The Response subscription is kept apart
// in `response_sub_`, because it is replaced with each request.
void PortalRequests::subscribe(const std::string& path, const char* iface, const char* member, Signal on) {
  subs_.push_back(listen(path, iface, member, std::move(on)));
}

// An id of 0 means no subscription. Resetting the caller's variable makes a second call harmless.
void PortalRequests::unsubscribe(guint& id) {
  if (id != 0 && bus_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
  id = 0;
}

// GLib also reports a name as vanished if it has no owner when the watch begins. Only one watch id
// is stored, so call this once per object.
void PortalRequests::watch_portal(std::function<void()> vanished) {
  name_watch_ = g_bus_watch_name_on_connection(
      bus_.get(), k_portal_name, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* listener = static_cast<Listener*>(data);
        auto self = listener->self.lock();
        Signal on = listener->on;
        if (self) on(nullptr, nullptr);
      },
      new Listener{weak_from_this(), [vanished = std::move(vanished)](const gchar*, GVariant*) { vanished(); }},
      Listener::free);
}

// ---- requests answered by a Response signal ----

void PortalRequests::on_response(const gchar* path, GVariant* params) {
  // Drops answers for any path other than the awaited one, such as a request already answered.
  if (closed_ || path != pending_request_) return;
  guint32 code = 2;
  GVariant* raw = nullptr;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  // The `@` format hands back a new reference to the dictionary, which `results` then releases.
  g_variant_get(params, "(u@a{sv})", &code, &raw);
  util::GVariantPtr results(raw);
  // The request's state is cleared before any callback runs, because a granted step usually starts
  // the next request and would otherwise have its new subscription and path wiped.
  unsubscribe(response_sub_);
  pending_request_.clear();
  const ResponseKind kind = response_kind(code);
  if (kind == ResponseKind::granted) {
    // Moved to a local because `next` may call request(), which assigns `on_granted_` and would
    // destroy the function while it is running.
    Granted next = std::move(on_granted_);
    next(results.get());
  } else {
    denied_(kind, nullptr);
  }
}

void PortalRequests::listen_for_response(const std::string& path) {
  unsubscribe(response_sub_);
  pending_request_ = path;
  // Runs only while the object lives (the Listener holds it weakly), so `this` is valid.
  response_sub_ = listen(path, "org.freedesktop.portal.Request", "Response",
                         [this](const gchar* at, GVariant* params) { on_response(at, params); });
}

// One request at a time: `on_granted_`, `pending_request_` and `response_sub_` each hold a single
// entry. `make_params` runs before this returns, so it may capture the caller's locals by
// reference.
void PortalRequests::request(const char* method, const Params& make_params, Granted next) {
  const std::string token = next_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  GVariant* params = make_params(options);
  on_granted_ = std::move(next);
  listen_for_response(request_path(unique_name_, token));
  // Steps run only while the object lives, so `this` is valid.
  call(k_portal_path, setup_.interface, method, params, G_VARIANT_TYPE("(o)"),
       [this](GVariant* reply, GUnixFDList*, GError* error) {
         if (error) return denied_(ResponseKind::refused, error);
         const gchar* path = nullptr;
         g_variant_get(reply, "(&o)", &path);
         // An older portal may answer on a path of its own choosing.
         if (path && pending_request_ != path) listen_for_response(path);
       });
}

// Two tokens are drawn from one counter. On a new object the request's handle token is made with 1
// and the session token with 2, so the next request gets 3.
void PortalRequests::create_session(std::function<void()> closed, std::function<void(bool)> made) {
  request("CreateSession",
          [this](GVariantBuilder& options) {
            const std::string session_token = next_token();
            g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
            return g_variant_new("(a{sv})", &options);
          },
          [this, closed = std::move(closed), made = std::move(made)](GVariant* results) {
            auto handle = result_string(results, "session_handle");
            if (!handle) return made(false);
            // Stored before `made` runs, since the client's next step reads session(). Without a
            // handle it stays empty and close() has no session to end.
            session_ = *handle;
            subscribe(session_, "org.freedesktop.portal.Session", "Closed",
                      [closed](const gchar*, GVariant*) { closed(); });
            made(true);
          });
}

// Can run more than once, as the destructor calls it again after an explicit close: each id and
// path is reset, so nothing is sent twice. `closed_` is set first so that completions caused by
// the cancel are ignored. Subscriptions end before the session is closed, so the client does not
// hear a Closed signal caused by our own Close.
void PortalRequests::close() {
  closed_ = true;
  g_cancellable_cancel(cancel_.get());
  unsubscribe(response_sub_);
  if (!pending_request_.empty()) call_and_forget(pending_request_, "org.freedesktop.portal.Request", "Close");
  pending_request_.clear();
  for (auto it = subs_.rbegin(); it != subs_.rend(); ++it) unsubscribe(*it);
  subs_.clear();
  if (name_watch_ != 0) g_bus_unwatch_name(name_watch_);
  name_watch_ = 0;
  if (!session_.empty()) call_and_forget(session_, "org.freedesktop.portal.Session", "Close");
  session_.clear();
}

}  // namespace tavrino::capture
