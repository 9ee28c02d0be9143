/*
 * Runs a private GNOME desktop session for tests: a D-Bus session bus, PipeWire with WirePlumber,
 * a headless mutter, and optionally XWayland and the desktop portal with a test backend. The
 * constructor starts them in order of dependence, waits until each one answers, and stops at the
 * first failure. Each component is a child process with its own log, which feeds the failure texts
 * and also tells which X display mutter chose. Once up, the session is steered over a single bus
 * connection: the backend's control interface, mutter's input injection and its monitor layout.
 * The destructor takes clients down before the services they rely on.
 */
#include "support/wayland_session.hpp"

// gtest before Xlib, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>

#include "util/glib_holders.hpp"

namespace tavrino::test {

using namespace std::chrono_literals;
using util::GVariantPtr;

namespace {

// Generous: a busy two-core machine starts mutter and the portal slowly.
constexpr auto k_wait = 60s;
// This name is passed to the backend on its command line; the control path and interface below are
// called under the same name.
constexpr const char* k_backend_name = "org.freedesktop.impl.portal.desktop.tavrinotest";
constexpr const char* k_control_path = "/org/tavrino/test/PortalBackend";
constexpr const char* k_control_iface = "org.tavrino.test.PortalBackend";
constexpr const char* k_display_config = "org.gnome.Mutter.DisplayConfig";
constexpr const char* k_display_config_path = "/org/gnome/Mutter/DisplayConfig";
// The shape of a GetCurrentState reply: serial, monitors with their modes, logical monitors,
// properties. Given as the expected reply type, it turns a reply of another shape into an error
// before it is unpacked.
constexpr const char* k_state_type = "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})";

const std::filesystem::path k_backend_dir = std::filesystem::path(TAVRINO_SOURCE_DIR) / "tests/support/portal_backend";

// Keeps the end, where the reason for a failed start usually stands: of 5000 bytes the last 3000
// remain, after an ellipsis.
std::string tail(const std::string& text, std::size_t n = 3000) {
  return text.size() <= n ? text : "…" + text.substr(text.size() - n);
}

// One blocking D-Bus call, with failures turned into text that begins with the method's name. A
// floating `args` is consumed on each path. A null `reply_type` accepts any reply. Auto-start is
// off, so a service that is not running gives an error at once instead of an attempt to launch it.
std::expected<GVariantPtr, std::string> call(GDBusConnection* c, const char* dest, const char* path, const char* iface,
                                             const char* method, GVariant* args, const char* reply_type,
                                             int timeout_ms = 30000) {
  if (!c) {
    // The call that would have consumed the floating arguments is not reached, so they are sunk
    // and dropped here.
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return std::unexpected(std::string("no bus connection"));
  }
  GError* err = nullptr;
  GVariant* r =
      g_dbus_connection_call_sync(c, dest, path, iface, method, args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &err);
  if (!r) {
    std::string msg = std::string(method) + ": " + (err ? err->message : "failed");
    if (err) g_error_free(err);
    return std::unexpected(msg);
  }
  return GVariantPtr(r);
}

// The first MIT-MAGIC-COOKIE-1 of an Xauthority file (mutter writes one for any display).
std::optional<std::string> read_cookie(const std::filesystem::path& file) {
  // An Xauthority file is a row of records: a two-byte family, then address, display number, name
  // and data, each behind a two-byte length. A record that is cut short gives nullopt, the same as
  // a missing file, and connect_xwayland() then tries again at its next poll.
  auto data = read_text_file(file);
  if (!data) return std::nullopt;
  const std::string& d = *data;
  std::size_t pos = 0;
  auto field = [&](std::string& out) {
    if (pos + 2 > d.size()) return false;
    // Lengths are big-endian: bytes 0x00 0x12 mean 18, the length of "MIT-MAGIC-COOKIE-1". The
    // casts keep bytes above 0x7f from turning negative.
    const std::size_t len = (static_cast<unsigned char>(d[pos]) << 8) | static_cast<unsigned char>(d[pos + 1]);
    pos += 2;
    if (pos + len > d.size()) return false;
    out = d.substr(pos, len);
    pos += len;
    return true;
  };
  while (pos + 2 <= d.size()) {
    pos += 2;  // family
    std::string address, number, name, cookie;
    if (!field(address) || !field(number) || !field(name) || !field(cookie)) return std::nullopt;
    if (name == "MIT-MAGIC-COOKIE-1") return cookie;
  }
  return std::nullopt;
}

// Mutter refuses to start XWayland unless /tmp/.X11-unix is world-writable and sticky, as
// systemd-tmpfiles makes it at boot; a fresh container has no such folder, and mutter's own
// mkdir of it is cut down by the umask.
std::string ensure_x11_socket_dir() {
  // An empty result means the folder is usable; otherwise it is the text for fail().
  const char* dir = "/tmp/.X11-unix";
  struct stat st {};
  if (::stat(dir, &st) != 0) {
    ::mkdir(dir, 01777);
    if (::stat(dir, &st) != 0) return std::string("cannot create ") + dir;
  }
  // 01000 is the sticky bit and 0022 is write for group and others. With a umask of 022 the mkdir
  // above yields 01755, which lacks the write bits, so the chmod below has to add them; chmod is
  // not subject to the umask.
  if ((st.st_mode & 01022) == 01022) return {};
  if (st.st_uid != ::getuid() || ::chmod(dir, 01777) != 0)
    return std::string(dir) + " is not world-writable and sticky, and cannot be made so";
  return {};
}

// The pid tells test processes apart and the counter tells sessions within one process apart:
// process 1234 gets tavrino-wl-1234-1, then tavrino-wl-1234-2.
std::string unique_wayland_name() {
  static std::atomic<int> counter{0};
  return "tavrino-wl-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

// The value of the start chain is dropped because a failing step has already stored its text in
// failure_ and raised a test failure. The folders come first: base_env() points into home, and
// start_portal() writes to portals.
WaylandSession::WaylandSession(Options options) : options_(std::move(options)) {
  ::chmod(runtime_.path().c_str(), 0700);
  std::filesystem::create_directories(state_.path() / "home");
  std::filesystem::create_directories(state_.path() / "portals");
  // Each step runs only when the ones before it came up.
  start_bus() && start_pipewire() && start_mutter() && (!options_.xwayland || connect_xwayland()) && start_portal();
}

// Also runs after a start that broke off halfway, so each part may be absent. The bus connection
// is closed while the daemon still runs, and the daemon goes last because the other services talk
// through it.
WaylandSession::~WaylandSession() {
  // Must come before mutter takes XWayland down: on a lost connection Xlib's default error handler
  // ends the whole process.
  if (dpy_) XCloseDisplay(dpy_);
  dpy_ = nullptr;
  if (bus_) {
    // Mutter is still alive at this point, so the input session can be ended properly. The result
    // is ignored, and the shorter limit of 5 s keeps a stuck mutter from holding up the teardown.
    if (!input_session_.empty())
      (void)call(bus_, "org.gnome.Mutter.RemoteDesktop", input_session_.c_str(),
                 "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr, nullptr, 5000);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  portal_.reset();
  permission_store_.reset();
  backend_.reset();
  stop_mutter();
  wireplumber_.reset();
  pipewire_.reset();
  dbus_.reset();
}

void WaylandSession::stop_mutter() {
  if (!mutter_) return;
  // Mutter alone first: it stops XWayland and removes its lock files and sockets. Signalled
  // together with XWayland (as ChildProcess does with the whole group) it dies without that.
  const pid_t pid = mutter_->pid();
  if (mutter_->running()) {
    ::kill(pid, SIGTERM);
    // Gives mutter time to clean up after XWayland before the reset below lets go of the child.
    mutter_->wait_exit(15s);
  }
  mutter_.reset();
  // What a mutter that died anyway left behind under its own pid.
  const std::regex displays("Using public X11 display :([0-9]+), \\(using :([0-9]+) for managed services");
  // A log line with "display :0, (using :1 for managed services" gives the numbers 0 and 1, so
  // /tmp/.X0-lock and /tmp/.X1-lock are looked at. Without XWayland no such line exists and there
  // is nothing to remove.
  std::smatch m;
  const std::string text = log("mutter");
  if (!std::regex_search(text, m, displays)) return;
  for (const std::string& n : {m[1].str(), m[2].str()}) {
    const std::filesystem::path lock = "/tmp/.X" + n + "-lock";
    auto owner = read_text_file(lock);
    // A lock file holds its owner's pid as padded decimal text, and atoi skips the padding.
    // Comparing it with mutter's pid leaves the files of another X server that has since taken the
    // number alone.
    if (owner && std::atoi(owner->c_str()) == pid) {
      std::error_code ignored;
      // The socket goes first, while the lock still claims the display number.
      std::filesystem::remove("/tmp/.X11-unix/X" + n, ignored);
      std::filesystem::remove(lock, ignored);
    }
  }
}

// Returns false in each case, so a start step can end with `return fail(...)` and break the
// constructor's chain. The failure is non-fatal to GoogleTest, so the code after it goes on
// running. An empty `component` leaves the log out.
bool WaylandSession::fail(const std::string& what, const std::string& component) {
  failure_ = "Wayland session: " + what;
  if (!component.empty()) failure_ += "\n--- " + component + " log ---\n" + tail(log(component));
  ADD_FAILURE() << failure_;
  return false;
}

// Polls `ready` until it holds, the child dies or k_wait runs out. A dead child ends the wait at
// once instead of costing the full minute. `ready` can run many times, so a round that returns
// false must leave nothing behind that disturbs the next one.
bool WaylandSession::await_ready(ChildProcess& child, const std::string& component, const std::string& what,
                                 const std::function<bool()>& ready) {
  bool ended = false;
  const bool ok = wait_until(
      [&] {
        ended = !child.running();
        return ended || ready();
      },
      k_wait);
  // The wait also succeeds when the child has ended, so `ok` alone does not mean ready.
  if (ok && !ended) return true;
  std::string why = "not within " + std::to_string(k_wait.count()) + " s";
  if (ended) {
    // The child is known to have ended, so no time is needed to fetch its status; -1 stands for
    // none available. 127 is the customary status for a command that was not found.
    const int status = child.wait_exit(0ms).value_or(-1);
    why = "it ended with status " + std::to_string(status) + (status == 127 ? " (not installed?)" : "");
  }
  return fail(what + ": " + why, component);
}

// A log that does not exist reads as empty, so callers that search it simply find no match.
std::string WaylandSession::log(const std::string& component) const {
  return read_text_file(state_.path() / (component + ".log")).value_or("");
}

// The environment for the session's own services; env() is the one for programs that use the
// session. The private home and XDG folders and the in-memory GSettings backend keep the user's
// settings out of the tests and the tests' changes out of the user's settings. bus_address_ is
// read at the time of the call, so start_bus() has to set it before it spawns anything.
std::map<std::string, std::string> WaylandSession::base_env() const {
  const auto home = state_.path() / "home";
  return {{"XDG_RUNTIME_DIR", runtime_.path().string()},
          {"PIPEWIRE_RUNTIME_DIR", runtime_.path().string()},
          {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
          {"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_DATA_HOME", (home / ".local/share").string()},
          {"XDG_STATE_HOME", (home / ".local/state").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()},
          {"XDG_CURRENT_DESKTOP", "GNOME"},
          {"XDG_SESSION_TYPE", "wayland"},
          {"GSETTINGS_BACKEND", "memory"},
          {"NO_AT_BRIDGE", "1"}};
}

// `component` names the log file, and log() and fail() find it again by the same name. Entries in
// `extra` win over those of base_env().
std::unique_ptr<ChildProcess> WaylandSession::spawn(const std::string& component, std::vector<std::string> argv,
                                                    std::map<std::string, std::string> extra) {
  auto env = base_env();
  for (auto& [k, v] : extra) env[k] = v;
  return std::make_unique<ChildProcess>(std::move(argv), env, state_.path() / (component + ".log"));
}

// Meaningful once the chain has come up. DISPLAY and XAUTHORITY are filled in by
// connect_xwayland(), so without XWayland they are empty strings.
std::map<std::string, std::string> WaylandSession::env() const {
  return {{"XDG_RUNTIME_DIR", runtime_.path().string()},
          {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
          {"WAYLAND_DISPLAY", wayland_display_},
          {"XDG_SESSION_TYPE", "wayland"},
          {"XDG_CURRENT_DESKTOP", "GNOME"},
          {"DISPLAY", x_display_},
          {"XAUTHORITY", xauthority_}};
}

// The bus daemon itself answers this, so the service need not respond yet. A failed call counts as
// "not owned", which lets the polling in await_ready() simply go on.
bool WaylandSession::name_has_owner(const std::string& name) {
  auto r = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", name.c_str()), "(b)");
  if (!r) return false;
  gboolean owned = FALSE;
  g_variant_get(r->get(), "(b)", &owned);
  return owned;
}

bool WaylandSession::start_bus() {
  // Nothing on this bus is started on demand: every service is a child we own and stop.
  const auto socket = runtime_.path() / "bus";
  bus_address_ = "unix:path=" + socket.string();
  const auto config = state_.path() / "bus.conf";
  // The file names no service folders, which is what leaves the daemon nothing to activate. The
  // policy lets each client own any name and reach any other, as the test backend needs in order
  // to pose as a portal implementation.
  write_text_file(config,
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><keep_umask/><listen>" +
                      bus_address_ +
                      "</listen><auth>EXTERNAL</auth>"
                      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  // Without forking, the daemon stays the direct child whose exit await_ready() watches.
  dbus_ = spawn("dbus", {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"});
  return await_ready(*dbus_, "dbus", "the session bus did not come up", [&] {
    if (!std::filesystem::exists(socket)) return false;
    GError* err = nullptr;
    // The socket file can appear a moment before connections succeed; a failed attempt leaves bus_
    // null and the next poll tries again. Connecting by address gives a connection of our own,
    // where g_bus_get would hand out the process's shared one for the user's bus.
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (err) g_error_free(err);
    return bus_ != nullptr;
  });
}

bool WaylandSession::start_pipewire() {
  pipewire_ = spawn("pipewire", {"pipewire"});
  const auto probe = state_.path() / "pw-probe.log";
  auto pw_cli = [&](std::vector<std::string> args) {
    // An old answer must not be taken for that of the coming run. A timeout or a non-zero status
    // also yields an empty string, which both callers read as "not yet".
    std::filesystem::remove(probe);
    args.insert(args.begin(), "pw-cli");
    ChildProcess p(args, base_env(), probe);
    auto st = p.wait_exit(10s);
    return st && *st == 0 ? read_text_file(probe).value_or("") : std::string();
  };
  // Object 0 is PipeWire's core, so an answer about it shows that the daemon serves clients.
  if (!await_ready(*pipewire_, "pipewire", "PipeWire did not answer", [&] { return !pw_cli({"info", "0"}).empty(); }))
    return false;
  // WirePlumber is up once it has published the default-nodes metadata.
  wireplumber_ = spawn("wireplumber", {"wireplumber"});
  // The metadata object is made by WirePlumber, not by PipeWire, so finding it in the listing
  // proves that the session manager is at work.
  return await_ready(*wireplumber_, "wireplumber", "WirePlumber did not come up", [&] {
    return pw_cli({"ls", "Metadata"}).find("metadata.name = \"default\"") != std::string::npos;
  });
}

bool WaylandSession::start_mutter() {
  if (options_.xwayland) {
    const auto err = ensure_x11_socket_dir();
    if (!err.empty()) return fail(err, "");
  }
  // The name is chosen here instead of by mutter, so the socket to wait for is known in advance.
  wayland_display_ = unique_wayland_name();
  const std::string size = std::to_string(options_.width) + "x" + std::to_string(options_.height);
  std::vector<std::string> argv{"mutter", "--headless"};
  // A count of zero or less still gives one monitor. Two monitors of 1920x1080 repeat the pair
  // "--virtual-monitor 1920x1080".
  for (int i = 0; i < std::max(1, options_.monitors); ++i) {
    argv.push_back("--virtual-monitor");
    argv.push_back(size);
  }
  argv.push_back("--wayland");
  if (!options_.xwayland) argv.push_back("--no-x11");
  argv.push_back("--wayland-display=" + wayland_display_);
  // No window animations: a window fading in for a moment would spoil exact pixels.
  mutter_ = spawn("mutter", argv, {{"MUTTER_DEBUG_DISABLE_ANIMATIONS", "1"}});
  const auto socket = runtime_.path() / wayland_display_;
  // The socket serves Wayland clients, while the two bus names are needed later by
  // ensure_pointer() and rotate_monitor(). They can appear at different moments, so the wait
  // covers the three together.
  return await_ready(*mutter_, "mutter", "mutter did not put up its Wayland socket and screen-cast service", [&] {
    return std::filesystem::exists(socket) && name_has_owner("org.gnome.Mutter.ScreenCast") &&
           name_has_owner(k_display_config);
  });
}

bool WaylandSession::connect_xwayland() {
  // Mutter says which display it gave XWayland only in its log.
  const std::regex public_display("Using public X11 display (:[0-9]+)");
  // The first wait learns the display and the authority file, the second connects with them. Each
  // poll reads the log afresh, and what one round has found is kept for the next.
  const bool found = await_ready(
      *mutter_, "mutter", "mutter did not start XWayland (no display in its log or no .mutter-Xwaylandauth.*)", [&] {
        std::smatch m;
        // The match results point into this string, so it has to be a named variable that outlives
        // them.
        const std::string text = log("mutter");
        // The group includes the colon, so x_display_ is ready for use as DISPLAY, such as ":0".
        if (std::regex_search(text, m, public_display)) x_display_ = m[1];
        for (const auto& e : std::filesystem::directory_iterator(runtime_.path()))
          if (e.path().filename().string().starts_with(".mutter-Xwaylandauth.")) xauthority_ = e.path().string();
        return !x_display_.empty() && !xauthority_.empty();
      });
  if (!found) return false;
  return await_ready(*mutter_, "mutter", "no X connection to XWayland on " + x_display_, [&] {
    auto cookie = read_cookie(xauthority_);
    if (!cookie) return false;
    // Xlib reads XAUTHORITY from our environment; hand it the cookie instead.
    static char name[] = "MIT-MAGIC-COOKIE-1";
    // This setting is global to Xlib and applies to connections opened after it. The call with
    // nulls right after the attempt restores the normal lookup, whether or not the attempt worked.
    XSetAuthorization(name, sizeof(name) - 1, cookie->data(), static_cast<int>(cookie->size()));
    dpy_ = XOpenDisplay(x_display_.c_str());
    XSetAuthorization(nullptr, 0, nullptr, 0);
    return dpy_ != nullptr;
  });
}

bool WaylandSession::start_portal() {
  using Portal = Options::Portal;
  // Three set-ups are possible: no portal, a portal that finds no backend, and a portal with the
  // test backend.
  if (options_.portal == Portal::none) return true;
  const auto portals = state_.path() / "portals";
  if (options_.portal == Portal::without_backend) {
    // The portals folder is still empty here, so the portal finds no description of a backend.
    // Owning the bus name is the most that can be waited for, since ScreenCast is not offered in
    // this case.
    portal_ = spawn("portal", {"/usr/libexec/xdg-desktop-portal", "--verbose"},
                    {{"XDG_DESKTOP_PORTAL_DIR", portals.string()}, {"WAYLAND_DISPLAY", wayland_display_}});
    return await_ready(*portal_, "portal", "xdg-desktop-portal did not take its bus name",
                       [&] { return name_has_owner("org.freedesktop.portal.Desktop"); });
  }
  // The backend first: the portal reads its properties once, when it starts.
  std::vector<std::string> backend_argv{"/usr/bin/python3", (k_backend_dir / "test_screencast_backend.py").string(),
                                        "--bus-name", k_backend_name, "--mode", options_.backend_mode};
  if (options_.global_shortcuts) backend_argv.push_back("--global-shortcuts");
  // Unbuffered output reaches the log at once, so a failure text includes what the backend printed
  // last.
  backend_ = spawn("backend", backend_argv, {{"PYTHONUNBUFFERED", "1"}});
  if (!await_ready(*backend_, "backend", "the test ScreenCast backend did not take its bus name",
                   [&] { return name_has_owner(k_backend_name); }))
    return false;
  // Restore tokens live in the permission store (under our own XDG_DATA_HOME).
  permission_store_ = spawn("permission-store", {"/usr/libexec/xdg-permission-store", "--replace"});
  if (!await_ready(*permission_store_, "permission-store", "xdg-permission-store did not take its bus name",
                   [&] { return name_has_owner("org.freedesktop.impl.portal.PermissionStore"); }))
    return false;
  // The portal offers every interface its .portal file names, whether the backend serves it or not.
  auto portal_file = read_text_file(k_backend_dir / "tavrinotest.portal");
  if (!portal_file) return fail("no tavrinotest.portal in " + k_backend_dir.string(), "");
  if (!options_.global_shortcuts) {
    const std::string shortcuts = "org.freedesktop.impl.portal.GlobalShortcuts;";
    // Cuts the interface and its semicolon out of the list, which leaves the other entries well
    // formed. A file that does not list it stays as it is.
    if (auto at = portal_file->find(shortcuts); at != std::string::npos) portal_file->erase(at, shortcuts.size());
  }
  // Has to be in place before the portal starts, as it looks for backends then.
  write_text_file(portals / "tavrinotest.portal", *portal_file);
  portal_ = spawn("portal", {"/usr/libexec/xdg-desktop-portal", "--verbose"},
                  {{"XDG_DESKTOP_PORTAL_DIR", portals.string()}, {"WAYLAND_DISPLAY", wayland_display_}});
  // The bus name alone is not enough: the portal can own it without offering ScreenCast. Reading
  // that interface's version succeeds only when it is exported.
  return await_ready(*portal_, "portal", "xdg-desktop-portal did not offer org.freedesktop.portal.ScreenCast", [&] {
    return name_has_owner("org.freedesktop.portal.Desktop") &&
           call(bus_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.freedesktop.portal.ScreenCast", "version"), "(v)")
               .has_value();
  });
}

// The three numbers are read in the order the backend sends them. call() has already checked the
// reply against the same type, so unpacking cannot go out of step.
std::expected<BackendCounts, std::string> WaylandSession::backend_counts() {
  auto r = call(bus_, k_backend_name, k_control_path, k_control_iface, "Counts", nullptr, "(uuu)");
  if (!r) return std::unexpected(r.error());
  BackendCounts c;
  g_variant_get(r->get(), "(uuu)", &c.dialogs, &c.restored, &c.live);
  return c;
}

std::expected<unsigned, std::string> WaylandSession::backend_requests() {
  auto c = backend_counts();
  if (!c) return std::unexpected(c.error());
  return c->dialogs;
}

// Changes the mode of the running backend; the one in options_ only sets how it starts.
std::expected<void, std::string> WaylandSession::set_backend_mode(const std::string& mode) {
  auto r = call(bus_, k_backend_name, k_control_path, k_control_iface, "SetMode", g_variant_new("(s)", mode.c_str()),
                nullptr);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<unsigned, std::string> WaylandSession::close_cast_sessions() {
  auto r = call(bus_, k_backend_name, k_control_path, k_control_iface, "CloseSessions", nullptr, "(u)");
  if (!r) return std::unexpected(r.error());
  guint32 n = 0;
  g_variant_get(r->get(), "(u)", &n);
  return n;
}

std::expected<std::vector<BoundShortcut>, std::string> WaylandSession::bound_shortcuts() {
  auto r = call(bus_, k_backend_name, k_control_path, k_control_iface, "BoundShortcuts", nullptr, "(a(sss))");
  if (!r) return std::unexpected(r.error());
  std::vector<BoundShortcut> out;
  GVariantIter* iter = nullptr;
  // Unpacking an array this way allocates the iterator, hence the free below. The "&s" strings are
  // lent from the reply and stay valid only as long as `r` does.
  g_variant_get(r->get(), "(a(sss))", &iter);
  const gchar *id = nullptr, *description = nullptr, *trigger = nullptr;
  while (g_variant_iter_next(iter, "(&s&s&s)", &id, &description, &trigger)) out.push_back({id, description, trigger});
  g_variant_iter_free(iter);
  return out;
}

std::expected<unsigned, std::string> WaylandSession::press_shortcut(const std::string& id) {
  auto r = call(bus_, k_backend_name, k_control_path, k_control_iface, "PressShortcut",
                g_variant_new("(s)", id.c_str()), "(u)");
  if (!r) return std::unexpected(r.error());
  guint32 n = 0;
  g_variant_get(r->get(), "(u)", &n);
  return n;
}

// Sets up input injection at the first use and keeps it for later calls. It takes a remote-desktop
// session and a screen-cast session tied together by an id. The two members are set only after
// Start has succeeded, so after an error the next call begins anew.
std::expected<void, std::string> WaylandSession::ensure_pointer() {
  if (!input_session_.empty()) return {};
  constexpr const char* rd = "org.gnome.Mutter.RemoteDesktop";
  constexpr const char* sc = "org.gnome.Mutter.ScreenCast";
  auto session = call(bus_, rd, "/org/gnome/Mutter/RemoteDesktop", rd, "CreateSession", nullptr, "(o)");
  if (!session) return std::unexpected(session.error());
  const gchar* path = nullptr;
  g_variant_get(session->get(), "(&o)", &path);
  // Copied because `path` points into a reply and is reused for the cast session and the stream
  // below.
  const std::string rd_path = path;
  auto id = call(bus_, rd, rd_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"), "(v)");
  if (!id) return std::unexpected(id.error());
  // Properties.Get wraps its value: the reply is a tuple holding a variant, which in turn holds
  // the id string. Both layers come off before the id is put into the new dictionary.
  GVariantPtr id_value(g_variant_get_child_value(id->get(), 0));
  GVariantPtr id_string(g_variant_get_variant(id_value.get()));
  // Absolute motion is relative to a stream of the same session: one of the primary monitor.
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&props, "{sv}", "remote-desktop-session-id", id_string.get());
  auto cast =
      call(bus_, sc, "/org/gnome/Mutter/ScreenCast", sc, "CreateSession", g_variant_new("(a{sv})", &props), "(o)");
  if (!cast) return std::unexpected(cast.error());
  g_variant_get(cast->get(), "(&o)", &path);
  // An empty connector name selects the primary monitor.
  auto stream = call(bus_, sc, path, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                     g_variant_new("(s@a{sv})", "", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), "(o)");
  if (!stream) return std::unexpected(stream.error());
  g_variant_get(stream->get(), "(&o)", &path);
  const std::string stream_path = path;
  // Starting the remote-desktop session starts the tied screen cast too, so the stream has to be
  // recorded before this.
  auto started = call(bus_, rd, rd_path.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr);
  if (!started) return std::unexpected(started.error());
  input_session_ = rd_path;
  input_stream_ = stream_path;
  return {};
}

// The coordinates count from the top left of the primary monitor's stream. Success means that
// mutter took the request, not that a window has already seen the motion.
std::expected<void, std::string> WaylandSession::move_pointer(double x, double y) {
  if (auto ready = ensure_pointer(); !ready) return ready;
  auto r =
      call(bus_, "org.gnome.Mutter.RemoteDesktop", input_session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
           "NotifyPointerMotionAbsolute", g_variant_new("(sdd)", input_stream_.c_str(), x, y), nullptr);
  if (!r) return std::unexpected(r.error());
  return {};
}

// `button` is a Linux input event code, such as 272 for the left button. The click lands wherever
// the pointer is, so move_pointer() comes first. If the press fails, no release is sent.
std::expected<void, std::string> WaylandSession::click(int button) {
  if (auto ready = ensure_pointer(); !ready) return ready;
  for (const bool pressed : {true, false}) {
    auto r =
        call(bus_, "org.gnome.Mutter.RemoteDesktop", input_session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
             "NotifyPointerButton", g_variant_new("(ib)", button, static_cast<gboolean>(pressed)), nullptr);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

// Reads the current layout, rebuilds it with the first logical monitor turned, and applies the
// result. The state is fetched anew each time because mutter rejects a configuration whose serial
// is out of date.
std::expected<void, std::string> WaylandSession::rotate_monitor(bool portrait) {
  auto state =
      call(bus_, k_display_config, k_display_config_path, k_display_config, "GetCurrentState", nullptr, k_state_type);
  if (!state) return std::unexpected(state.error());
  guint32 serial = 0;
  GVariant* monitors_raw = nullptr;
  GVariant* logical_raw = nullptr;
  // Each "@" item comes back as a reference of its own, which the holders below take over.
  g_variant_get(state->get(), "(u@a((ssss)a(siiddada{sv})a{sv})@a(iiduba(ssss)a{sv})@a{sv})", &serial, &monitors_raw,
                &logical_raw, nullptr);
  GVariantPtr monitors(monitors_raw), logical(logical_raw);
  // The current mode of each connector.
  std::map<std::string, std::pair<std::string, std::pair<int, int>>> modes;
  for (gsize i = 0; i < g_variant_n_children(monitors.get()); ++i) {
    GVariantPtr m(g_variant_get_child_value(monitors.get(), i));
    const gchar* connector = nullptr;
    GVariantPtr mode_list(g_variant_get_child_value(m.get(), 1));
    GVariantPtr spec(g_variant_get_child_value(m.get(), 0));
    g_variant_get_child(spec.get(), 0, "&s", &connector);
    for (gsize j = 0; j < g_variant_n_children(mode_list.get()); ++j) {
      const gchar* id = nullptr;
      gint32 w = 0, h = 0;
      GVariant* props_raw = nullptr;
      g_variant_get_child(mode_list.get(), j, "(&siiddad@a{sv})", &id, &w, &h, nullptr, nullptr, nullptr, &props_raw);
      GVariantPtr props(props_raw);
      gboolean current = FALSE;
      // A connector that is switched off has no current mode and so gets no entry.
      if (g_variant_lookup(props.get(), "is-current", "b", &current) && current) modes[connector] = {id, {w, h}};
    }
  }
  // Lay the logical monitors out again left to right, the first one turned as asked.
  GVariantBuilder lms;
  // The layout is sent in another shape than it was received: each monitor is named by connector
  // and mode id instead of the four-part description.
  g_variant_builder_init(&lms, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
  int x = 0;
  for (gsize i = 0; i < g_variant_n_children(logical.get()); ++i) {
    GVariantPtr lm(g_variant_get_child_value(logical.get(), i));
    gint32 lx = 0, ly = 0;
    gdouble scale = 1;
    guint32 transform = 0;
    gboolean primary = FALSE;
    GVariant* specs_raw = nullptr;
    g_variant_get(lm.get(), "(iidub@a(ssss)@a{sv})", &lx, &ly, &scale, &transform, &primary, &specs_raw, nullptr);
    GVariantPtr specs(specs_raw);
    // Transform 1 is a quarter turn and 0 is upright. The other monitors keep their own.
    if (i == 0) transform = portrait ? 1 : 0;
    GVariantBuilder ms;
    g_variant_builder_init(&ms, G_VARIANT_TYPE("a(ssa{sv})"));
    int width = 0;
    for (gsize j = 0; j < g_variant_n_children(specs.get()); ++j) {
      const gchar* connector = nullptr;
      g_variant_get_child(specs.get(), j, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr);
      auto found = modes.find(connector);
      if (found == modes.end()) return std::unexpected("no current mode for " + std::string(connector));
      const auto [w, h] = found->second.second;
      // Odd transforms are quarter turns, which swap the sides: 1920x1080 at scale 1 becomes 1080
      // wide, so the next monitor starts at x = 1080; at scale 2 it would start at 540. Connectors
      // that mirror each other share one logical monitor, and the last one's width counts.
      width = static_cast<int>(((transform % 2) ? h : w) / scale);
      g_variant_builder_add(&ms, "(ss@a{sv})", connector, found->second.first.c_str(),
                            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    }
    g_variant_builder_add(&lms, "(iiduba(ssa{sv}))", x, 0, scale, transform, primary, &ms);
    x += width;
  }
  // A temporary configuration is not saved, so it ends with this mutter.
  auto applied = call(bus_, k_display_config, k_display_config_path, k_display_config, "ApplyMonitorsConfig",
                      g_variant_new("(uua(iiduba(ssa{sv}))@a{sv})", serial, 1u /* temporary */, &lms,
                                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                      nullptr);
  if (!applied) return std::unexpected(applied.error());
  return {};
}

}  // namespace tavrino::test
