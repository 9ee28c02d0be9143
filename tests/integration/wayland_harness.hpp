#pragma once
// The real program on a headless Wayland desktop (mutter, PipeWire, the real portal): the desktop
// with one window of ours, the program's own home and settings, what it traced (TAVRINO_TRACE),
// and its main page driven through the web inspector as a user would. A fixture derives from it
// beside ::testing::Test; set-up steps ASSERT, so call them under ASSERT_NO_FATAL_FAILURE.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/desktop_session.hpp"
#include "support/scoped_env.hpp"
#include "support/wayland_session.hpp"
#include "support/wayland_window.hpp"

namespace tavrino::test {

class WaylandHarness {
 public:
  WaylandHarness() = default;
  ~WaylandHarness() { stop(); }
  WaylandHarness(const WaylandHarness&) = delete;
  WaylandHarness& operator=(const WaylandHarness&) = delete;

  // Brings up the desktop and its window, and writes the program's settings: English, no
  // countdown, no editor, no tray, no sound, no border, files into out; `settings` adds to them.
  void start_desktop(const WaylandSession::Options& o, const WaylandWindow::Options& w,
                     const nlohmann::json& settings = nlohmann::json::object());
  // Starts the program with the desktop's environment and waits until it takes commands.
  void launch();
  // Asks the program to quit and expects it to.
  void stop();

  std::filesystem::path config_file() const { return home.path() / "cfg" / "Tavrino" / "config.json"; }
  std::string log() const;
  bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // How often `text` appears in the log.
  std::size_t log_count(const std::string& text) const;

  // The result of `poll` (script, run until it gives a non-empty value) in the main page, "" on
  // timeout. `__q` offers text(sel), shown(sel), click(sel) and seconds() (the recording's timer).
  std::string page(const std::string& poll, std::chrono::milliseconds timeout = std::chrono::seconds(40));
  bool click(const std::string& selector);
  std::string status_line();
  // Presses Record and returns once the recorder runs, with the file it writes ("" when not).
  std::filesystem::path start_recording();
  // Presses Stop & Save and waits until the file is saved.
  bool stop_recording();

  TempDir home;
  std::unique_ptr<WaylandSession> desktop;
  std::unique_ptr<WaylandWindow> window;
  std::unique_ptr<ChildProcess> proc;
  // The program's environment as launch() made it, without the inspector's address: what a
  // second start of the program sees.
  std::map<std::string, std::string> env;
  std::filesystem::path out;
  int port = 0;
};

}  // namespace tavrino::test
