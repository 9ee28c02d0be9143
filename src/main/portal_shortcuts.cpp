// The shortcuts conversation, over the plumbing it shares with the screen-cast one
// (capture/portal_requests.hpp): asynchronous calls answered on the main loop, and requests
// whose Response signal is subscribed to before the call, on the path the rules predict.
#include "main/portal_shortcuts.hpp"

#include <gio/gio.h>

#include <utility>

#include "capture/portal_requests.hpp"
#include "util/trace.hpp"

namespace tavrino::app {

namespace {

using capture::PortalRequests;
// An alias of the shared constant, so the property query and the signal subscription name the same
// object path as PortalRequests.
constexpr const char* k_portal_path = PortalRequests::k_portal_path;
constexpr const char* k_shortcuts = "org.freedesktop.portal.GlobalShortcuts";

}  // namespace

// Each step starts the next from its own answer: start(), check_offered(), create_session(),
// bind_shortcuts(). An error on the way ends in give_up(), and after that activated() ignores
// signals. It must be owned by a shared_ptr, since weakly() depends on weak_from_this().
struct PortalShortcuts::Impl : std::enable_shared_from_this<Impl> {
  std::vector<ShortcutSpec> shortcuts;
  std::string parent_window;
  std::function<void(int)> pressed;
  std::shared_ptr<PortalRequests> portal;
  bool over = false;  // given up: nothing more is asked or heard

  // Wraps a callback with a weak reference to this object, so a pending answer does not keep it
  // alive. The callback gets the object as its first argument instead of capturing `this`.
  template <class F>
  auto weakly(F f) {
    return PortalRequests::weakly(weak_from_this(), std::move(f));
  }

  // Only the first reason is traced: `over` is set before close(), so a failure reported later
  // returns at once.
  void give_up(const std::string& why) {
    if (over) return;
    over = true;
    util::trace("shortcuts " + why);
    portal->close();
  }

  // ---- the steps ----

  void start() {
    portal = PortalRequests::make(
        {k_shortcuts, "tavrino_keys", true}, weakly([](Impl& s, capture::ResponseKind kind, GError* error) {
          if (error) return s.give_up("refused: " + capture::error_text(error));
          s.give_up(kind == capture::ResponseKind::cancelled ? "cancelled" : "refused");
        }));
    portal->connect(weakly([](Impl& s, GError* error) {
      if (error) return s.give_up("unavailable: " + capture::error_text(error));
      s.check_offered();
    }));
  }

  // The portal exports the interface only where a backend provides it.
  void check_offered() {
    // The version number itself is ignored; an answer without an error is enough to go on.
    portal->call(k_portal_path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", k_shortcuts, "version"),
                 G_VARIANT_TYPE("(v)"), weakly([](Impl& s, GVariant*, GUnixFDList*, GError* error) {
                   if (error) return s.give_up("unavailable: " + capture::error_text(error));
                   s.create_session();
                 }));
  }

  void create_session() {
    portal->create_session(weakly([](Impl& s) {
                             s.portal->forget_session();  // the portal has ended it already
                             s.give_up("session closed");
                           }),
                           weakly([](Impl& s, bool named) {
                             if (!named) return s.give_up("refused: no session handle");
                             // Subscribed before the shortcuts are bound, so a press that follows
                             // the binding at once is not missed.
                             s.portal->subscribe(k_portal_path, k_shortcuts, "Activated",
                                                 s.weakly([](Impl& i, const gchar*, GVariant* params) { i.activated(params); }));
                             s.bind_shortcuts();
                           }));
  }

  void bind_shortcuts() {
    portal->request("BindShortcuts",
                    [&](GVariantBuilder& options) {
                      // The `@` takes the shortcut array as a ready-made GVariant, while the last
                      // a{sv} is filled from the options builder.
                      return g_variant_new("(o@a(sa{sv})sa{sv})", portal->session().c_str(),
                                           shortcuts_variant(shortcuts), parent_window.c_str(), &options);
                    },
                    [](GVariant* results) {
                      std::string said = "shortcuts bound";
                      for (const auto& [id, trigger] : bound_shortcuts(results)) said += " " + id + "=" + trigger;
                      util::trace(said);
                    });
  }

  void activated(GVariant* params) {
    // The type is checked first because g_variant_get() requires a format that matches the value.
    if (over || !g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    // The `&` borrows both strings from params, so they are valid only as long as it is. The
    // timestamp and options are skipped.
    g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    // The subscription is to the portal's common path, so a signal naming another session is
    // dropped here.
    if (portal->session() != session) return;
    const int hotkey = hotkey_of(shortcuts, id);
    util::trace("shortcut activated " + std::string(id));
    // A hotkey number of 0 is traced but not passed on.
    if (hotkey != 0 && pressed) pressed(hotkey);
  }
};

std::unique_ptr<PortalShortcuts> PortalShortcuts::bind(std::vector<ShortcutSpec> shortcuts, std::string parent_window,
                                                       std::function<void(int)> pressed) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<PortalShortcuts> bound(new PortalShortcuts());
  Impl& impl = *bound->impl_;
  impl.shortcuts = std::move(shortcuts);
  impl.parent_window = std::move(parent_window);
  impl.pressed = std::move(pressed);
  // Last, because the later steps read the fields filled in above.
  impl.start();
  return bound;
}

PortalShortcuts::PortalShortcuts() : impl_(std::make_shared<Impl>()) {}

PortalShortcuts::~PortalShortcuts() {
  // Silenced before close(), so anything still delivered finds no callback and `over` set.
  // `portal` was assigned by start(), which bind() runs on every object it makes.
  impl_->pressed = nullptr;
  impl_->over = true;  // nothing more is heard
  impl_->portal->close();
}

}  // namespace tavrino::app
