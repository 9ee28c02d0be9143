// Tavrino's entry: the options (a command for the running instance needs no display), one
// instance per session with its command socket, settings, the main window with its page, the
// hotkeys (on Wayland the desktop's global shortcuts) and timers, the start-up worker, then the
// main loop until the window is destroyed.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "capture/portal_screencast.hpp"
#include "capture/screencast_rules.hpp"
#include "recorder/pipewire_platform.hpp"
#include "config/app_config.hpp"
#include "recorder/x11_platform.hpp"
#include "main/app.hpp"
#include "main/command_line.hpp"
#include "main/editor_host.hpp"
#include "main/gtk_main_window.hpp"
#include "main/gtk_tray.hpp"
#include "main/recording.hpp"
#include "main/routes.hpp"
#include "main/addon_host.hpp"
#include "main/instance_channel.hpp"
#include "main/portal_shortcuts.hpp"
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

// The options are read before the toolkit starts: help, the version and a command for the
// running instance end here, with no display. Nothing: start the program.
std::optional<int> run_options(int argc, char** argv) {
  using namespace tavrino::app;
  if (argc <= 1) return std::nullopt;
  const Language lang = language_from(tavrino::config::effective_language(tavrino::config::load_config()));
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parse_command_line(args, lang);
  if (!options) {
    std::fputs((options.error() + "\n\n" + usage_text(lang)).c_str(), stderr);
    return k_usage_status;
  }
  switch (options->action) {
    case CommandLine::Action::help:
      std::fputs(usage_text(lang).c_str(), stdout);
      return 0;
    case CommandLine::Action::version:
      std::fputs(version_text().c_str(), stdout);
      return 0;
    case CommandLine::Action::command: {
      const CallerEnd end = caller_end(send_to_instance(instance_socket_path(), options->command), lang);
      std::fputs(end.text.c_str(), end.status == 0 ? stdout : stderr);
      return end.status;
    }
    case CommandLine::Action::run:
      break;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrino;
  if (auto status = run_options(argc, argv)) return *status;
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
    else (void)app::send_to_instance(app::instance_socket_path(), app::InstanceCommand::show);
    return 0;
  }
  // Commands wait in the queue until the window is attached to its App.
  std::unique_ptr<app::InstanceChannel> channel;
  if (lock_result == app::InstanceLock::Result::acquired) {
    auto listening = app::InstanceChannel::listen(app::instance_socket_path(), [](app::InstanceCommand c) {
      app::post_to_main(app::InstanceCommandReceived{c});
    });
    if (listening) channel = std::move(*listening);
    else std::fputs(("Tavrino: no command socket (" + listening.error() + ")\n").c_str(), stderr);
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
  std::unique_ptr<app::PortalShortcuts> shortcuts;
  if (wayland)
    shortcuts = app::PortalShortcuts::bind(app::recording_shortcuts(app::language_from(application.language())),
                                           window->portal_parent_window(),
                                           [&application](int hotkey) { application.on_hotkey(hotkey); });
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
  shortcuts.reset();
  channel.reset();  // the socket goes while the lock is still ours
  // Everything worth keeping is saved by now. Leave without running the libraries' own exit
  // handlers (GTK and WebKit tear down slowly and may talk to a display that is gone).
  std::fflush(nullptr);
  _exit(0);
}
