// The screen-cast conversation: each step is an asynchronous call whose answer arrives on the
// main loop through the shared plumbing (portal_requests.hpp); the questions the person answers
// come back through their Request's Response signal.
#include "capture/portal_screencast.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <utility>

#include "capture/portal_requests.hpp"
#include "util/glib_holders.hpp"
#include "util/trace.hpp"

namespace tavrino::capture {

namespace {

constexpr const char* k_portal_path = PortalRequests::k_portal_path;
constexpr const char* k_screencast = "org.freedesktop.portal.ScreenCast";

// Must run before error_text() on the same error, which strips the prefix this may depend on. The
// result is empty when the error carries no remote name.
std::string remote_error_name(GError* error) {
  util::GCharPtr name(g_dbus_error_get_remote_error(error));
  return name ? std::string(name.get()) : std::string();
}

}  // namespace

// Runs the conversation as a chain, each step starting the next from its answer: start,
// read_abilities, create_session, choose_sources, start_cast, open_remote, granted_now. A failure
// at any point goes to fail(). Impl owns the portal object while the portal's callbacks hold Impl
// weakly, so there is no ownership cycle. `done` runs at most once, and `closed` can run only
// after a grant.
struct PortalScreenCast::Impl : std::enable_shared_from_this<Impl> {
  Impl(CastAsk a, Done d, Closed c) : ask(std::move(a)), done(std::move(d)), closed(std::move(c)) {}

  CastAsk ask;
  Done done;
  Closed closed;
  std::shared_ptr<PortalRequests> portal;
  PortalAbilities abilities;
  bool finished = false;  // `done` has run
  // Set only on success, whereas `finished` is also set by a failure. It decides whether a closed
  // session counts as a refusal or as the end of a running cast.
  bool granted = false;
  bool closed_reported = false;
  CastGrant grant;

  // Needs a shared_ptr to own Impl already, so it cannot be used from the constructor. That is why
  // start() is a separate call.
  template <class F>
  auto weakly(F f) {
    return PortalRequests::weakly(weak_from_this(), std::move(f));
  }

  // Does nothing once an outcome has been delivered. The portal is closed before `done` is told,
  // and `done` is moved to a local because the callback may destroy the PortalScreenCast, whose
  // let_go() resets that member.
  void fail(CastFailure failure, std::string detail) {
    if (finished) return;
    finished = true;
    util::trace("screencast refused " + std::to_string(static_cast<int>(failure)) + " " + detail);
    portal->close();
    Done d = std::move(done);
    if (d) d(std::unexpected(CastError{failure, std::move(detail)}));
  }

  // The remote name is read before error_text() strips the error. `unless_portal_missing` replaces
  // every classification but no_portal: given no_backend, a missing portal still reports no_portal
  // and any other error reports no_backend.
  void fail_with(GError* error, std::optional<CastFailure> unless_portal_missing = std::nullopt) {
    CastFailure f = failure_of_dbus_error(remote_error_name(error));
    if (f != CastFailure::no_portal && unless_portal_missing) f = *unless_portal_missing;
    fail(f, error_text(error));
  }

  // The callbacks are dropped before the portal is closed, so nothing can reach the client after
  // its object is destroyed.
  void let_go() {
    done = nullptr;
    closed = nullptr;
    portal->close();
  }

  // The error is tested first because a failed call also arrives with kind refused; only the error
  // tells it from an answer that refused.
  void denied(ResponseKind kind, GError* error) {
    if (error) return fail_with(error);
    fail(kind == ResponseKind::cancelled ? CastFailure::cancelled : CastFailure::refused, "");
  }

  // ---- the steps ----

  void start() {
    // The `false` makes signal subscriptions match on path, interface and member without filtering
    // by sender.
    portal = PortalRequests::make({k_screencast, "tavrino", false},
                                  weakly([](Impl& s, ResponseKind kind, GError* error) { s.denied(kind, error); }));
    portal->connect(weakly([](Impl& s, GError* error) {
      if (error) return s.fail(CastFailure::no_portal, error_text(error));
      s.read_abilities();
    }));
  }

  void read_abilities() {
    portal->call(k_portal_path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", k_screencast),
                 G_VARIANT_TYPE("(a{sv})"), weakly([](Impl& s, GVariant* reply, GUnixFDList*, GError* error) {
                   // A portal without a ScreenCast backend does not export the interface at all.
                   if (error) return s.fail_with(error, CastFailure::no_backend);
                   GVariant* raw = nullptr;
                   // Takes a new reference to the inner dictionary, released by `props`.
                   g_variant_get(reply, "(@a{sv})", &raw);
                   util::GVariantPtr props(raw);
                   if (g_variant_n_children(props.get()) == 0) return s.fail(CastFailure::no_backend, "");
                   // A property that is absent or of another type leaves its field at the value it
                   // already had, so an older portal does not fail here.
                   g_variant_lookup(props.get(), "version", "u", &s.abilities.version);
                   g_variant_lookup(props.get(), "AvailableSourceTypes", "u", &s.abilities.source_types);
                   g_variant_lookup(props.get(), "AvailableCursorModes", "u", &s.abilities.cursor_modes);
                   s.create_session();
                 }));
  }

  void create_session() {
    portal->create_session(weakly([](Impl& s) { s.session_closed(); }), weakly([](Impl& s, bool named) {
                             if (!named) return s.fail(CastFailure::refused, "no session handle");
                             s.choose_sources();
                           }));
  }

  void choose_sources() {
    // No usable selection for these sources and abilities ends the conversation before the person
    // is asked anything.
    auto selection = select_sources(ask.sources, ask.draw_cursor, abilities);
    if (!selection) return fail(CastFailure::no_backend, "");
    // The chosen mode is optional, and an empty optional compares unequal to a value, so no mode
    // means no cursor metadata.
    grant.cast.cursor_metadata = selection->cursor_mode == k_cursor_metadata;
    portal->request(
        "SelectSources",
        [&](GVariantBuilder& options) {
          g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(selection->types));
          g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(selection->multiple));
          // Optional keys are left out entirely when there is nothing to say: no cursor mode when
          // none was selected, and no restore token when persistence is off or the stored token is
          // empty.
          if (selection->cursor_mode)
            g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(*selection->cursor_mode));
          if (selection->persist) {
            g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(k_persist_until_revoked));
            if (!ask.restore_token.empty())
              g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(ask.restore_token.c_str()));
          }
          // Building the tuple also ends the options builder, so nothing can be added to it
          // afterwards.
          return g_variant_new("(oa{sv})", portal->session().c_str(), &options);
        },
        weakly([](Impl& s, GVariant*) { s.start_cast(); }));
  }

  void start_cast() {
    portal->request("Start",
                    [&](GVariantBuilder& options) {
                      return g_variant_new("(osa{sv})", portal->session().c_str(), ask.parent_window.c_str(), &options);
                    },
                    weakly([](Impl& s, GVariant* results) {
                      s.grant.cast.streams = parse_streams(results);
                      // A granted answer that lists no streams is treated as a refusal, since
                      // there would be nothing to capture.
                      if (s.grant.cast.streams.empty()) return s.fail(CastFailure::refused, "no streams");
                      s.grant.restore_token = result_string(results, "restore_token").value_or("");
                      s.open_remote();
                    }));
  }

  // A plain call, not a request: the descriptor comes back with the reply, so there is no handle
  // token and no Response to wait for.
  void open_remote() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    portal->call(k_portal_path, k_screencast, "OpenPipeWireRemote",
                 g_variant_new("(oa{sv})", portal->session().c_str(), &options), G_VARIANT_TYPE("(h)"),
                 weakly([](Impl& s, GVariant* reply, GUnixFDList* fds, GError* error) {
                   if (error) return s.fail_with(error);
                   gint32 index = -1;
                   // The `h` value is an index into the descriptor list that came with the reply,
                   // not a descriptor. An index of 0 means the first entry.
                   g_variant_get(reply, "(h)", &index);
                   GError* raw = nullptr;
                   // The list returns a duplicate that the caller must close, so it stays valid
                   // after the list is released. A missing list gives -1 and takes the same
                   // failure path as a failed lookup.
                   const int fd = fds ? g_unix_fd_list_get(fds, index, &raw) : -1;
                   util::GErrorPtr fd_error(raw);
                   if (fd < 0)
                     return s.fail(CastFailure::refused, fd_error ? error_text(fd_error.get()) : "no PipeWire remote");
                   s.grant.cast.remote = util::UniqueFd(fd);
                   s.granted_now();
                 }));
  }

  // Both flags are set before `done` runs, so a later Closed signal is reported through `closed`
  // and a late fail() does nothing. The trace reads the grant before it is moved out.
  void granted_now() {
    granted = true;
    finished = true;
    // From now on the portal itself going away ends the cast as surely as a Closed signal.
    portal->watch_portal(weakly([](Impl& s) { s.report_closed(); }));
    util::trace("screencast granted streams=" + std::to_string(grant.cast.streams.size()) +
                (grant.cast.cursor_metadata ? " cursor=metadata" : ""));
    Done d = std::move(done);
    if (d) d(std::move(grant));
  }

  // A Closed signal and the portal's disappearance can both lead here, and `closed_reported` lets
  // only the first through. Forgetting the session stops a later close() from sending Close for
  // it.
  void report_closed() {
    if (!granted || closed_reported) return;
    closed_reported = true;
    portal->forget_session();  // the portal has ended it already
    util::trace("screencast closed");
    Closed c = std::move(closed);
    if (c) c();
  }

  void session_closed() {
    if (!granted) {
      // Must come before fail(), which closes the portal object and would otherwise send Close for
      // a session that has already ended.
      portal->forget_session();
      return fail(CastFailure::refused, "the session was closed");
    }
    report_closed();
  }
};

// The steps complete later on the main loop, so the caller holds the returned object before `done`
// can run. Destroying that object abandons the conversation without calling either callback.
std::unique_ptr<PortalScreenCast> PortalScreenCast::ask(const CastAsk& ask, Done done, Closed closed) {
  auto impl = std::make_shared<Impl>(ask, std::move(done), std::move(closed));
  impl->start();
  return std::unique_ptr<PortalScreenCast>(new PortalScreenCast(std::move(impl)));
}

// Neither callback runs from here on; the portal ends the streams with the session.
PortalScreenCast::~PortalScreenCast() { impl_->let_go(); }

}  // namespace tavrino::capture
