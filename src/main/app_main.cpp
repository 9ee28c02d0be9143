// Tavrino's entry: one instance per session, settings, the main window with its page, the
// hotkeys and timers, the start-up worker, then the main loop until the window is destroyed.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "capture/portal_screencast.hpp"
#include "capture/screencast_rules.hpp"
#include "recorder/pipewire_platform.hpp"
#include "config/app_config.hpp"
#include "recorder/x11_platform.hpp"
#include "main/app.hpp"
#include "main/editor_host.hpp"
#include "main/gtk_main_window.hpp"
#include "main/gtk_tray.hpp"
#include "main/recording.hpp"
#include "main/routes.hpp"
#include "main/addon_host.hpp"
#include "main/single_instance.hpp"
#include "main/teleprompter_host.hpp"
#include "main/update_host.hpp"
#include "main/startup_worker.hpp"
#include "main/x11_activate.hpp"

namespace {

tavrino::app::App* g_app = nullptr;
Display* g_main_display = nullptr;

// The main window's display is gone: nothing can be shown any more, but the recording is
// finished (its file completed, its sidecar written, the settings saved) before the process
// ends. Our other connections fail quietly and are wound down by their owners.
int on_display_lost(Display* dpy) {
  if (dpy != g_main_display) return 0;
  if (g_app) {
    tavrino::app::finish_recording_before_exit(*g_app);
    tavrino::app::stop_editor_jobs(*g_app);
    tavrino::app::stop_voice_worker(*g_app);
    tavrino::app::stop_addon_jobs(*g_app);
  }
  std::fflush(nullptr);
  _exit(1);
}

// SIGTERM, SIGINT, SIGHUP: as the tray's Quit, so a recording is finished before the exit.
gboolean on_quit_signal(gpointer app) {
  static_cast<tavrino::app::App*>(app)->quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrino;
  // The recorder, its input threads and the grabbers each use their own X connection.
  XInitThreads();
  // On Wayland the screen comes from the compositor through the desktop portal; the windows
  // stay X11 windows through XWayland where it runs (they keep their places and stacking
  // there), and are Wayland windows where it does not. Desktop pixels are physical on X11.
  const bool wayland = capture::wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
  gdk_set_allowed_backends(wayland ? "x11,wayland" : "x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs(wayland ? "Tavrino could not open the Wayland display (is WAYLAND_DISPLAY set?)\n"
                       : "Tavrino needs an X11 display (is DISPLAY set?)\n",
               stderr);
    return 1;
  }
  GdkDisplay* gdk_display = gdk_display_get_default();
  const bool x11_display = GDK_IS_X11_DISPLAY(gdk_display);

  auto [lock_result, instance_lock] = app::InstanceLock::acquire();
  if (lock_result == app::InstanceLock::Result::already_running) {
    if (x11_display) app::activate_existing_window("TavrinoMainWindowClass");
    return 0;
  }

  config::AppConfig cfg = config::load_config();
  const bool country_empty = cfg.cached_country.empty();
  int x = 160, y = 110;
  if (cfg.window_bounds) {
    x = cfg.window_bounds->x;
    y = cfg.window_bounds->y;
  }

  auto window = app::GtkMainWindow::create(x, y);
  if (!window) return 1;
  app::App application(std::move(cfg), *window);
  application.set_recorder_platform(recorder::x11_recorder_platform());
  if (wayland) {
    application.set_screencast(app::ScreencastPlatform{
        [](const capture::CastAsk& ask, capture::CastSession::Done done, capture::CastSession::Closed closed) {
          return std::unique_ptr<capture::CastSession>(
              capture::PortalScreenCast::ask(ask, std::move(done), std::move(closed)));
        },
        recorder::cast_recorder_platform});
  }
  g_app = &application;
  if (x11_display) {
    g_main_display = gdk_x11_display_get_xdisplay(gdk_display);
    XSetIOErrorHandler(on_display_lost);
  }
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_quit_signal, &application);
  window->attach(application);
  application.state().tray_icon = app::create_gtk_tray();
  app::routes::apply_window_theme(application);
  application.fit_main_window(520, 705);
  window->create_webview();
  std::jthread startup = app::start_startup_worker(country_empty);

  gtk_main();
  // Every thread of ours is joined before the exit: the start-up worker is asked to stop (its
  // lookup aborts) and joined, an editor job is stopped (its partial file removed) and joined;
  // recordings were finished by Quit's path.
  startup.request_stop();
  startup.join();
  app::stop_editor_jobs(application);
  app::stop_voice_worker(application);
  app::stop_addon_jobs(application);
  app::stop_update_jobs(application);
  // Everything worth keeping is saved by now. Leave without running the libraries' own exit
  // handlers (GTK and WebKit tear down slowly and may talk to a display that is gone).
  std::fflush(nullptr);
  _exit(0);
}
