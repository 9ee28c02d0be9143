#include "main/gtk_main_window.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <ctime>
#include <mutex>

#include "capture/grabber.hpp"
#include "capture/screen.hpp"
#include "main/app.hpp"
#include "main/device_watcher.hpp"
#include "main/gtk_shell_actions.hpp"
#include "main/placement.hpp"
#include "main/routes.hpp"
#include "main/webkit_host.hpp"
#include "main/x11_activate.hpp"
#include "main/x11_hotkeys.hpp"
#include "overlays/gtk_hud_window.hpp"
#include "teleprompter_ui/gtk_teleprompter_windows.hpp"
#include "util/posted_message.hpp"
#include "util/glib_holders.hpp"

namespace tavrino::app {

namespace {
constexpr const char* k_window_class = "TavrinoMainWindowClass";

// The page's layout holds down to this size in logical pixels (the same floor the program keeps
// when it gives the window back its size after the editor).
constexpr int k_min_width = 400;
constexpr int k_min_height = 480;

// The window manager (and GTK itself, for our own resizes) keeps the window at least that big:
// logical pixels times the desktop scale are physical pixels, which GTK takes in its own units.
void set_minimum_size(GtkWindow* w, double desktop_scale, int window_scale) {
  const double s = std::clamp(desktop_scale, 1.0, 3.0);
  const Rect least = to_toolkit_units(
      Rect{0, 0, static_cast<int>(std::lround(k_min_width * s)), static_cast<int>(std::lround(k_min_height * s))},
      window_scale);
  GdkGeometry g{};
  g.min_width = least.width;
  g.min_height = least.height;
  gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
}

}  // namespace

struct GtkMainWindow::Impl {
  GtkWidget* window = nullptr;
  App* app = nullptr;
  guint step_timer = 0;
  guint countdown_timer = 0;
  std::unique_ptr<WebHost> web;
  std::unique_ptr<GlobalHotkeys> hotkeys;
  std::unique_ptr<GtkShellDesk> desk;
  overlays::HudToolkit hud = overlays::desktop_hud_toolkit();
  bool destroyed = false;
  bool warned = false;
  std::string pending_failure;
  // Where the window was last asked to be, in physical pixels. Until the server has mapped the
  // window (under a window manager: framed it) GDK's frame reading is a 1 x 1 placeholder or the
  // unmanaged window at the origin, so placement works from the request instead.
  Rect requested{};
  bool framed = false;
  // Microphone names, read by a worker; its news of a change travels to the loop as one idle
  // source at a time.
  std::unique_ptr<DeviceWatcher> mics;
  std::mutex mics_notice_mutex;
  guint mics_notice = 0;

  int gdk_scale() const { return window ? std::max(1, gtk_widget_get_scale_factor(window)) : 1; }
  Display* xdisplay() const {
    GdkDisplay* d = gdk_display_get_default();
    return d && GDK_IS_X11_DISPLAY(d) ? GDK_DISPLAY_XDISPLAY(d) : nullptr;
  }

  static gboolean on_draw(GtkWidget* w, cairo_t* cr, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::uint32_t rgb = self->app ? self->app->background_rgb() : 0xF5F5F7u;
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
    cairo_fill(cr);
    return FALSE;  // children draw on top
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Impl*>(data)->framed = true;
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->app) self->app->on_close_request();
    return TRUE;  // the App decides between hiding and destroying
  }

  static gboolean on_step(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->app) self->app->on_step_timer();
    return self->step_timer != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  static gboolean on_countdown(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    guint before = self->countdown_timer;
    if (self->app) self->app->on_countdown_timer();
    // The handler may have stopped this timer (and even started a new one).
    return self->countdown_timer == before && before != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  // One message at a time: a handler that runs a nested loop (a modal dialog) then leaves the
  // rest in the queue, where that loop keeps handling them in posting order.
  static gboolean drain_messages(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    while (auto m = main_queue().take_one()) {
      if (self->app && !self->destroyed) self->app->handle_message(std::move(*m));
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean on_mics_changed(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    {
      std::lock_guard lock(self->mics_notice_mutex);
      self->mics_notice = 0;
    }
    if (self->app && !self->destroyed) routes::push_state(*self->app);
    return G_SOURCE_REMOVE;
  }

  void mics_changed() {
    std::lock_guard lock(mics_notice_mutex);
    if (!mics_notice) mics_notice = g_idle_add(&Impl::on_mics_changed, this);
  }

  // Joins the worker first, so that no notice can be queued after the pending one is removed.
  void stop_mics() {
    mics.reset();
    std::lock_guard lock(mics_notice_mutex);
    if (mics_notice) g_source_remove(mics_notice);
    mics_notice = 0;
  }

  static gboolean deferred_close(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->app && !self->destroyed) self->app->on_close_request();
    return G_SOURCE_REMOVE;
  }

  // The window stays (empty); tray, hotkeys and timers keep working.
  void warn(const std::string& error) {
    if (warned || destroyed) return;
    warned = true;
    // The host lets go of the view before the view itself is destroyed.
    GtkWidget* view = web ? web->widget() : nullptr;
    web.reset();
    if (view) gtk_widget_destroy(view);
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_OK, "%s", ("Tavrino requires WebKitGTK.\nError: " + error).c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Tavrino");
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
  }

  static gboolean report_failure(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->warn(self->pending_failure);
    return G_SOURCE_REMOVE;
  }

  // A second instance asks us to come forward.
  static GdkFilterReturn activation_filter(GdkXEvent* xev, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* ev = static_cast<XEvent*>(xev);
    if (ev->type != ClientMessage || !self->xdisplay()) return GDK_FILTER_CONTINUE;
    if (ev->xclient.message_type != XInternAtom(self->xdisplay(), k_activate_atom, False)) return GDK_FILTER_CONTINUE;
    GtkWindow* w = GTK_WINDOW(self->window);
    gtk_window_deiconify(w);
    gtk_widget_show(self->window);
    GdkWindow* g = gtk_widget_get_window(self->window);
    gtk_window_present_with_time(w, GDK_IS_X11_WINDOW(g) ? gdk_x11_get_server_time(g) : GDK_CURRENT_TIME);
    return GDK_FILTER_REMOVE;
  }
};

GtkMainWindow::GtkMainWindow() : impl_(std::make_unique<Impl>()) {}

GtkMainWindow::~GtkMainWindow() {
  impl_->stop_mics();
  main_queue().close();
  if (impl_->step_timer) g_source_remove(impl_->step_timer);
  if (impl_->countdown_timer) g_source_remove(impl_->countdown_timer);
  if (!impl_->destroyed && impl_->window) gtk_widget_destroy(impl_->window);
}

std::unique_ptr<GtkMainWindow> GtkMainWindow::create(int x, int y) {
  std::unique_ptr<GtkMainWindow> self(new GtkMainWindow());
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!w) return nullptr;
  self->impl_->window = w;
  self->impl_->desk = std::make_unique<GtkShellDesk>(w);
  GtkWindow* win = GTK_WINDOW(w);
  gtk_window_set_title(win, "Tavrino");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(win, k_window_class, k_window_class);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_decorated(win, FALSE);
  gtk_widget_set_app_paintable(w, TRUE);
  gtk_window_set_gravity(win, GDK_GRAVITY_NORTH_WEST);

  auto big = app_icon_pixbuf(64, false);
  auto small = app_icon_pixbuf(32, false);
  GList* icons = g_list_append(g_list_append(nullptr, big.get()), small.get());
  gtk_window_set_icon_list(win, icons);
  g_list_free(icons);

  const int scale = self->impl_->gdk_scale();
  const Rect asked = to_toolkit_units(Rect{x, y, 520, 705}, scale);
  gtk_window_set_default_size(win, asked.width, asked.height);
  set_minimum_size(win, self->dpi_scale(), scale);
  gtk_window_move(win, asked.x, asked.y);
  self->impl_->requested = to_physical_pixels(asked, scale);
  g_signal_connect(w, "draw", G_CALLBACK(&Impl::on_draw), self->impl_.get());
  g_signal_connect(w, "map-event", G_CALLBACK(&Impl::on_map), self->impl_.get());
  g_signal_connect(w, "delete-event", G_CALLBACK(&Impl::on_delete), self->impl_.get());
  gtk_widget_show(w);
  gdk_window_add_filter(gtk_widget_get_window(w), &Impl::activation_filter, self->impl_.get());
  return self;
}

void GtkMainWindow::attach(App& app) {
  impl_->app = &app;
  Impl* impl = impl_.get();
  main_queue().set_wakeup([impl] { g_idle_add(&Impl::drain_messages, impl); });
  g_idle_add(&Impl::drain_messages, impl);  // anything posted before now
  impl_->hotkeys = std::make_unique<GlobalHotkeys>([impl](int id) {
    if (impl->app) impl->app->on_hotkey(id);
  });
  impl_->step_timer = g_timeout_add(250, &Impl::on_step, impl);
  impl_->mics = std::make_unique<DeviceWatcher>([impl] { impl->mics_changed(); });
}

void GtkMainWindow::create_webview() {
  Impl* impl = impl_.get();
  auto host = WebHost::create_main(impl_->window, dpi_scale(), [impl](std::string error) {
    // Reported from inside a WebKit signal: tear the webview down from the loop instead.
    impl->pending_failure = std::move(error);
    g_idle_add(&Impl::report_failure, impl);
  });
  if (!host) {
    impl_->warn(host.error());
    return;
  }
  impl_->web = std::move(*host);
}

std::optional<Rect> GtkMainWindow::outer_rect() {
  GdkWindow* gw = impl_->window ? gtk_widget_get_window(impl_->window) : nullptr;
  if (!gw) return std::nullopt;
  if (!impl_->framed) return impl_->requested;
  GdkRectangle r{};
  gdk_window_get_frame_extents(gw, &r);
  return to_physical_pixels(Rect{r.x, r.y, r.width, r.height}, impl_->gdk_scale());
}

double GtkMainWindow::dpi_scale() {
  // Xft.dpi or GDK's window scale, whichever is larger: a HiDPI session sets both to the same
  // scale, GDK_SCALE alone leaves Xft.dpi unset.
  Display* d = impl_->xdisplay();
  return desktop_scale(d ? capture::xft_dpi_from_resources(XResourceManagerString(d)) : 0, impl_->gdk_scale(), 96)
      .scale;
}

std::vector<capture::MonitorInfo> GtkMainWindow::monitors() { return capture::list_monitors(impl_->xdisplay()); }

void GtkMainWindow::move_resize(const Rect& r) {
  if (!impl_->window) return;
  GtkWindow* w = GTK_WINDOW(impl_->window);
  // GTK takes geometry in its own units: physical pixels divided by the window's scale.
  const int s = impl_->gdk_scale();
  const Rect t = to_toolkit_units(r, s);
  set_minimum_size(w, dpi_scale(), s);  // the desktop's scale may have changed since
  gtk_window_move(w, t.x, t.y);
  gtk_window_resize(w, t.width, t.height);
  impl_->requested = to_physical_pixels(t, s);
  gtk_widget_queue_draw(impl_->window);
}

void GtkMainWindow::show_and_focus() {
  if (!impl_->window) return;
  gtk_widget_show(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void GtkMainWindow::hide() {
  if (impl_->window) gtk_widget_hide(impl_->window);
}
void GtkMainWindow::minimize() {
  if (impl_->window) gtk_window_iconify(GTK_WINDOW(impl_->window));
}

void GtkMainWindow::begin_move_drag() {
  GdkDisplay* d = gdk_display_get_default();
  GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer || !impl_->window) return;
  gdk_seat_ungrab(seat);  // release any implicit grab the page's press holds
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), 1, x, y, gtk_get_current_event_time());
}

void GtkMainWindow::start_countdown_timer() {
  if (impl_->countdown_timer) g_source_remove(impl_->countdown_timer);
  impl_->countdown_timer = g_timeout_add(1000, &Impl::on_countdown, impl_.get());
}

void GtkMainWindow::stop_countdown_timer() {
  if (impl_->countdown_timer) g_source_remove(impl_->countdown_timer);
  impl_->countdown_timer = 0;
}

void GtkMainWindow::stop_step_timer() {
  if (impl_->step_timer) g_source_remove(impl_->step_timer);
  impl_->step_timer = 0;
}

bool GtkMainWindow::has_webview() { return impl_->web != nullptr; }

void GtkMainWindow::evaluate_in_page(const std::string& script) {
  if (impl_->web) impl_->web->evaluate(script);
}

void GtkMainWindow::request_close() { g_idle_add(&Impl::deferred_close, impl_.get()); }

void GtkMainWindow::destroy_window() {
  if (impl_->destroyed) return;
  impl_->destroyed = true;
  impl_->stop_mics();
  impl_->hotkeys.reset();
  stop_step_timer();
  stop_countdown_timer();
  impl_->web.reset();
  gdk_window_remove_filter(gtk_widget_get_window(impl_->window), &Impl::activation_filter, impl_.get());
  impl_->desk->detach();
  gtk_widget_destroy(impl_->window);
  impl_->window = nullptr;
  gtk_main_quit();
}

void GtkMainWindow::repaint() {
  if (impl_->window) gtk_widget_queue_draw(impl_->window);
}

std::string GtkMainWindow::local_time_hhmm() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &local);
  return buf;
}

capture::ScreenRect GtkMainWindow::virtual_screen() { return capture::virtual_screen_rect(impl_->xdisplay()); }

std::vector<capture::WindowInfo> GtkMainWindow::windows() {
  Display* d = impl_->xdisplay();
  return d ? capture::list_windows(d) : std::vector<capture::WindowInfo>{};
}

std::optional<capture::ScreenRect> GtkMainWindow::window_rect(std::uint64_t window) {
  Display* d = impl_->xdisplay();
  if (!d) return std::nullopt;
  auto origin = capture::window_origin(d, window);
  if (!origin) return std::nullopt;
  for (const auto& w : capture::list_windows(d))
    if (w.hwnd == window) return capture::ScreenRect{origin->first, origin->second, w.width, w.height};
  return std::nullopt;
}

bool GtkMainWindow::overlays_available() { return impl_->xdisplay() != nullptr; }

std::string GtkMainWindow::portal_parent_window() {
  GdkWindow* g = impl_->window ? gtk_widget_get_window(impl_->window) : nullptr;
  if (!g || !GDK_IS_X11_WINDOW(g)) return {};
  char text[32];
  std::snprintf(text, sizeof text, "x11:%lx", static_cast<unsigned long>(gdk_x11_window_get_xid(g)));
  return text;
}

std::vector<std::string> GtkMainWindow::microphones() {
  return impl_->mics ? impl_->mics->names() : std::vector<std::string>{};
}

void GtkMainWindow::refresh_microphones() {
  if (impl_->mics) impl_->mics->refresh();
}
ShellDesk& GtkMainWindow::desk() { return *impl_->desk; }
const overlays::HudToolkit& GtkMainWindow::hud() { return impl_->hud; }

std::expected<std::unique_ptr<teleprompter::TeleprompterWindows>, std::string> GtkMainWindow::create_teleprompter(
    const teleprompter::WindowPair& provisional, bool click_through, double scale, teleprompter::WindowEvents events) {
  return teleprompter::create_gtk_teleprompter(provisional, click_through, scale, std::move(events));
}

}  // namespace tavrino::app
