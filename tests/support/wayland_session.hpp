#pragma once
// A real headless GNOME Wayland desktop for integration tests, in a private runtime folder:
// its own session bus, PipeWire with WirePlumber, mutter (headless, virtual monitors, optionally
// XWayland), the real xdg-desktop-portal and a ScreenCast backend of ours in front of mutter's
// screen-cast API that shows no dialog, optionally serving GlobalShortcuts as well
// (tests/support/portal_backend). Each step waits for the real thing to be ready; a step that
// fails adds a test failure and leaves ready() false. The destructor stops everything in reverse
// order.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/desktop_session.hpp"
#include "support/scoped_env.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace tavrino::test {

// A shortcut an application bound through the GlobalShortcuts portal, as the backend holds it.
struct BoundShortcut {
  std::string id, description, trigger;
  bool operator==(const BoundShortcut&) const = default;
};

struct BackendCounts {
  unsigned dialogs = 0;   // Starts without usable restore data: a person would have been asked
  unsigned restored = 0;  // Starts that reused a selection from restore data
  unsigned live = 0;      // sessions whose cast is running
};

class WaylandSession {
 public:
  struct Options {
    int width = 1280;
    int height = 720;
    bool xwayland = true;
    // How the backend's "person" answers: normal, cancel, fail (at Start), cancel-select,
    // fail-select (at SelectSources). cancel only applies when a dialog would be shown.
    std::string backend_mode = "normal";
    int monitors = 1;  // virtual monitors of width x height, side by side (Meta-0, Meta-1, ...)
    // The desktop portal as a desktop may lack it: running with our ScreenCast backend, running
    // without any ScreenCast backend, or not there at all.
    enum class Portal { with_backend, without_backend, none } portal = Portal::with_backend;
    // With the backend: it serves GlobalShortcuts too, and the portal offers that interface (as
    // on KDE); without, the portal has no GlobalShortcuts (as on GNOME 43).
    bool global_shortcuts = false;
  };
  explicit WaylandSession(Options options);
  WaylandSession() : WaylandSession(Options{}) {}
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  bool ready() const { return failure_.empty(); }
  // What did not come up, with the end of that component's log.
  const std::string& failure() const { return failure_; }

  // What a program on this desktop needs: XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS,
  // WAYLAND_DISPLAY, XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=GNOME, and DISPLAY +
  // XAUTHORITY for XWayland (set empty without it, so that the test's own display never leaks
  // into the child: ChildProcess adds to the environment, it cannot remove).
  std::map<std::string, std::string> env() const;
  const std::filesystem::path& runtime_dir() const { return runtime_.path(); }
  const std::string& wayland_display() const { return wayland_display_; }
  const std::string& bus_address() const { return bus_address_; }
  const std::string& x_display() const { return x_display_; }  // empty without XWayland
  Display* display() const { return dpy_; }                    // XWayland, or null
  GDBusConnection* bus() const { return bus_; }                // the test's own connection

  // A component's output: "dbus", "pipewire", "wireplumber", "mutter", "permission-store",
  // "portal" (run with -v), "backend".
  std::string log(const std::string& component) const;
  std::string backend_log() const { return log("backend"); }

  // The backend, through its control interface.
  std::expected<BackendCounts, std::string> backend_counts();
  // How many Start dialogs the backend "showed".
  std::expected<unsigned, std::string> backend_requests();
  std::expected<void, std::string> set_backend_mode(const std::string& mode);
  // Stops every running cast as the person pressing "stop sharing" would: mutter's session
  // stops and the portal hears Session.Closed. The number of sessions closed.
  std::expected<unsigned, std::string> close_cast_sessions();
  // What applications bound through the GlobalShortcuts portal, and a "press" of one of them:
  // the backend emits Activated (then Deactivated) for every session that bound `id`. The
  // number of sessions told.
  std::expected<std::vector<BoundShortcut>, std::string> bound_shortcuts();
  std::expected<unsigned, std::string> press_shortcut(const std::string& id);

  // The pointer, as a person's mouse moves it: a headless mutter has no pointer until some
  // device moves it (until then there is no cursor to embed or to send as metadata). Goes
  // through mutter's own remote-desktop input; x, y are on the primary monitor.
  std::expected<void, std::string> move_pointer(double x, double y);
  // Presses and releases a button (evdev code; BTN_LEFT by default) where the pointer is. Mutter
  // gives a surface the pointer focus a little after the motion, and a press before that goes
  // nowhere: wait until the window has seen the pointer (WaylandWindow::pointer) first.
  std::expected<void, std::string> click(int button = 0x110);

  // Turns the first monitor to portrait (or back): its logical size becomes height x width.
  // A headless virtual monitor has one mode only, so this is the one real change of size mutter
  // 43 allows; mutter ends the casts of a monitor whose configuration changes.
  std::expected<void, std::string> rotate_monitor(bool portrait);

 private:
  // Records the failure (with the end of the component's log) and fails the test.
  bool fail(const std::string& what, const std::string& component);
  // Waits for `ready` while `child` runs; fails when it ends first or the wait runs out.
  bool await_ready(ChildProcess& child, const std::string& component, const std::string& what,
                   const std::function<bool()>& ready);
  bool start_bus();
  bool start_pipewire();
  bool start_mutter();
  bool connect_xwayland();
  void stop_mutter();
  bool start_portal();
  bool name_has_owner(const std::string& name);
  std::expected<void, std::string> ensure_pointer();
  std::map<std::string, std::string> base_env() const;
  std::unique_ptr<ChildProcess> spawn(const std::string& component, std::vector<std::string> argv,
                                      std::map<std::string, std::string> extra = {});

  Options options_;
  std::string failure_;
  TempDir state_;    // logs, home, portal files, bus configuration
  TempDir runtime_;  // XDG_RUNTIME_DIR, mode 0700
  std::string bus_address_;
  std::string wayland_display_;
  std::string x_display_;
  std::string xauthority_;
  GDBusConnection* bus_ = nullptr;
  Display* dpy_ = nullptr;
  std::string input_session_, input_stream_;  // mutter remote-desktop session for the pointer
  // Started in this order and stopped in the reverse one.
  std::unique_ptr<ChildProcess> dbus_, pipewire_, wireplumber_, mutter_, backend_, permission_store_, portal_;
};

}  // namespace tavrino::test
