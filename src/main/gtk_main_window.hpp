#pragma once
// The main window on GTK 3: an undecorated window of class TavrinoMainWindowClass titled
// "Tavrino", painted with the theme background, hosting the main page. It implements Shell for
// App, runs the two timers, delivers posted messages and hotkeys to App on the main thread, and
// answers a second instance's activation request. It owns the microphone watcher (a worker
// thread, main/device_watcher.hpp), started by attach() and joined by destroy_window().
#include <memory>

#include "main/shell.hpp"

namespace tavrino::app {

class App;

class GtkMainWindow : public Shell {
 public:
  // Creates the window at (x, y) with the design size; nothing when GTK refuses.
  static std::unique_ptr<GtkMainWindow> create(int x, int y);
  ~GtkMainWindow() override;

  // Connects the window to its App: messages, timers, hotkeys, the web page.
  void attach(App& app);
  void create_webview();

  std::optional<Rect> outer_rect() override;
  double dpi_scale() override;
  std::vector<capture::MonitorInfo> monitors() override;
  void move_resize(const Rect& r) override;
  void show_and_focus() override;
  void hide() override;
  void minimize() override;
  void begin_move_drag() override;
  void start_countdown_timer() override;
  void stop_countdown_timer() override;
  void stop_step_timer() override;
  bool has_webview() override;
  void evaluate_in_page(const std::string& script) override;
  void request_close() override;
  void destroy_window() override;
  void repaint() override;
  std::string local_time_hhmm() override;
  capture::ScreenRect virtual_screen() override;
  std::vector<capture::WindowInfo> windows() override;
  std::optional<capture::ScreenRect> window_rect(std::uint64_t window) override;
  std::string portal_parent_window() override;
  bool overlays_available() override;
  std::vector<std::string> microphones() override;
  void refresh_microphones() override;
  ShellDesk& desk() override;
  const overlays::HudToolkit& hud() override;
  std::expected<std::unique_ptr<teleprompter::TeleprompterWindows>, std::string> create_teleprompter(
      const teleprompter::WindowPair& provisional, bool click_through, double scale,
      teleprompter::WindowEvents events) override;

  struct Impl;

 private:
  GtkMainWindow();
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrino::app
