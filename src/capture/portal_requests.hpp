#pragma once
// The GDBus plumbing every desktop-portal conversation shares (org.freedesktop.portal.Desktop on
// the session bus): the connection, asynchronous calls, signal subscriptions, the requests whose
// answer comes later through a Request object's Response signal, and closing what was opened.
// The conversation's own steps stay with its client (portal_screencast.cpp, portal_shortcuts.cpp).
//
// Main thread only: every call is asynchronous on the main loop's context, and every callback
// (a step, a Granted, the Denied, a signal handler, a vanished handler) runs there, never inside
// the call that registered it. The client owns the object (shared_ptr) and keeps no other strong
// reference anywhere; the object holds no reference to the client, so callbacks that need the
// client capture it weakly (see `weakly`). Steps and answers run only until close(); signal
// handlers run until close() too (their subscriptions end there). Nothing runs once the object
// is gone: dropping it cancels what is in flight and closes the conversation.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/screencast_rules.hpp"
#include "util/glib_holders.hpp"

namespace tavrino::capture {

// The error's message without GDBus's "GDBus.Error:name: " prefix ("" for none).
std::string error_text(GError* error);

class PortalRequests : public std::enable_shared_from_this<PortalRequests> {
 public:
  static constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";

  struct Setup {
    const char* interface;     // the portal interface requests go to
    std::string token_prefix;  // of the handle tokens
    bool signals_from_portal;  // hear signals only from the portal's name (else from anyone on the path)
  };
  // A finished call: its reply (or nothing), the descriptors it carried, its error.
  using Step = std::function<void(GVariant* reply, GUnixFDList* fds, GError* error)>;
  using Granted = std::function<void(GVariant* results)>;
  // A request got no grant: its call failed (`error`, with kind refused), or the answer was
  // cancelled or refused (no error).
  using Denied = std::function<void(ResponseKind kind, GError* error)>;
  using Signal = std::function<void(const gchar* path, GVariant* params)>;

  static std::shared_ptr<PortalRequests> make(Setup setup, Denied denied);
  ~PortalRequests();
  PortalRequests(const PortalRequests&) = delete;
  PortalRequests& operator=(const PortalRequests&) = delete;

  // Gets the session bus; `ready` gets null, or the reason there is none.
  void connect(std::function<void(GError* error)> ready);
  void call(const char* object_path, const char* iface, const char* method, GVariant* params,
            const GVariantType* reply_type, Step step);
  // Calls `method` of the portal's interface with what `params` makes of the request's options
  // (begun with a fresh handle_token; it may add to them); `next` gets the results once the
  // person grants it.
  using Params = std::function<GVariant*(GVariantBuilder& options)>;
  void request(const char* method, const Params& params, Granted next);
  // CreateSession with fresh tokens. Once granted the session is ours (closed with the
  // conversation) and `closed` hears its Closed signal; `made` learns whether the portal named one.
  void create_session(std::function<void()> closed, std::function<void(bool named)> made);
  void subscribe(const std::string& path, const char* iface, const char* member, Signal on);
  // `vanished` runs when the portal leaves the bus.
  void watch_portal(std::function<void()> vanished);

  // The session create_session() made: closed with the conversation, unless forgotten first
  // (the portal ended it itself).
  void forget_session() { session_.clear(); }
  const std::string& session() const { return session_; }

  // Closes whatever the portal holds for us (a question still open, the session) and ends
  // every subscription; no step or answer runs after it.
  void close();

  // `f(T&, args...)` for as long as `owner` lives.
  template <class T, class F>
  static auto weakly(std::weak_ptr<T> owner, F f) {
    return [owner = std::move(owner), f = std::move(f)](auto&&... args) {
      if (auto self = owner.lock()) f(*self, std::forward<decltype(args)>(args)...);
    };
  }

 private:
  struct CallContext;
  struct Listener;
  PortalRequests(Setup setup, Denied denied) : setup_(std::move(setup)), denied_(std::move(denied)) {}
  static void on_call_done(GObject* source, GAsyncResult* result, gpointer data);
  static void on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                        GVariant* params, gpointer data);
  guint listen(const std::string& path, const char* iface, const char* member, Signal on);
  void unsubscribe(guint& id);
  void listen_for_response(const std::string& path);
  void on_response(const gchar* path, GVariant* params);
  void call_and_forget(const std::string& object_path, const char* iface, const char* method);
  std::string next_token() { return make_token(setup_.token_prefix, ++counter_); }

  Setup setup_;
  Denied denied_;
  util::GObjectPtr<GCancellable> cancel_{g_cancellable_new()};
  util::GObjectPtr<GDBusConnection> bus_;
  std::string unique_name_;
  std::string session_;
  std::string pending_request_;
  Granted on_granted_;
  guint response_sub_ = 0, name_watch_ = 0;
  std::vector<guint> subs_;
  std::uint64_t counter_ = 0;
  bool closed_ = false;
};

}  // namespace tavrino::capture
