#pragma once
// The desktop side of the main window, as the message handlers see it. The GTK backend
// (gtk_main_window.cpp) implements it; every call is made on the main thread.
//
// Mandatory behaviour:
//  - outer_rect: the window's outer rectangle in physical pixels, or nothing when unreadable.
//  - move_resize: moves and sizes the window (physical pixels) and repaints it.
//  - request_close: queues a close request, handled later by App::on_close_request.
//  - destroy_window: releases the hotkeys, destroys the window and ends the main loop.
//  - evaluate_in_page: runs script in the main page; does nothing without a page.
//  - microphones: the input device names as last read, at once (never waits for the sound
//    server); refresh_microphones asks for a new reading. When a reading differs from the
//    list held, the shell pushes the page's state again by itself, on the main thread.
//  - desk: the clipboard, trash, default programs, folder picker, window icon and theme
//    (shell_actions.hpp); it lives as long as the Shell.
//  - hud: makes the overlay windows and draws their text; a window it cannot make is absent.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_types.hpp"
#include "main/placement.hpp"
#include "overlays/hud_window.hpp"
#include "teleprompter_ui/teleprompter_windows.hpp"

namespace tavrino::app {

class ShellDesk;

class Shell {
 public:
  virtual ~Shell() = default;
  virtual std::optional<Rect> outer_rect() = 0;
  virtual double dpi_scale() = 0;
  virtual std::vector<capture::MonitorInfo> monitors() = 0;
  virtual void move_resize(const Rect& r) = 0;
  virtual void show_and_focus() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual void begin_move_drag() = 0;
  virtual void start_countdown_timer() = 0;  // every 1000 ms until stopped
  virtual void stop_countdown_timer() = 0;
  virtual void stop_step_timer() = 0;
  virtual bool has_webview() = 0;
  virtual void evaluate_in_page(const std::string& script) = 0;
  virtual void request_close() = 0;
  virtual void destroy_window() = 0;
  virtual void repaint() = 0;
  virtual std::string local_time_hhmm() = 0;  // the local clock, "HH:MM"
  // What can be recorded, as the desktop reports it now.
  virtual capture::ScreenRect virtual_screen() = 0;
  virtual std::vector<capture::WindowInfo> windows() = 0;
  virtual std::optional<capture::ScreenRect> window_rect(std::uint64_t window) = 0;
  // Whether overlay windows (border, countdown, captions, rings, the floating bar) can be shown:
  // they need X11, which a Wayland desktop offers through XWayland.
  virtual bool overlays_available() { return true; }
  // The main window as the desktop portal names a parent ("x11:<hex id>"), or empty.
  virtual std::string portal_parent_window() { return {}; }
  // Audio inputs for the state snapshot.
  virtual std::vector<std::string> microphones() = 0;
  virtual void refresh_microphones() = 0;
  // Shell actions on the desktop.
  virtual ShellDesk& desk() = 0;
  // Overlay windows and their text (overlays/hud_window.hpp); lives as long as the Shell.
  virtual const overlays::HudToolkit& hud() = 0;
  // The teleprompter's windows (teleprompter_ui/teleprompter_windows.hpp); a desktop without
  // them says so.
  virtual std::expected<std::unique_ptr<teleprompter::TeleprompterWindows>, std::string> create_teleprompter(
      const teleprompter::WindowPair& provisional, bool click_through, double scale, teleprompter::WindowEvents events) {
    (void)provisional, (void)click_through, (void)scale, (void)events;
    return std::unexpected(std::string("Create bar window failed: no desktop"));
  }
};

}  // namespace tavrino::app
