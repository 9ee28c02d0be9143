#pragma once
// Starts the real tavrino binary on a private display with its own settings folder and reads
// what it traced (TAVRINO_TRACE) and saved.
#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/dbus_session.hpp"
#include "support/desktop_session.hpp"
#include "support/pulse_session.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::test {

class AppHarness {
 public:
  explicit AppHarness(XvfbSession& x, std::map<std::string, std::string> extra_env = {});

  std::filesystem::path config_dir() const { return home_.path() / "cfg" / "Tavrino"; }
  std::filesystem::path config_file() const { return config_dir() / "config.json"; }
  void write_config(const std::string& json);

  std::unique_ptr<ChildProcess> launch(const std::string& log_name = "tavrino.log");
  // Another copy of the program (an install folder of a test's own).
  std::unique_ptr<ChildProcess> launch_binary(const std::filesystem::path& binary,
                                              const std::string& log_name = "tavrino.log");
  std::filesystem::path home() const { return home_.path(); }
  std::string log(const std::string& log_name = "tavrino.log") const;
  bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                    const std::string& log_name = "tavrino.log") const;
  // The main window, once it is mapped.
  std::uint64_t wait_for_main_window(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Asks the window to close, as a window manager's close button does.
  void send_close(std::uint64_t window);

  std::map<std::string, std::string> env;

 private:
  XvfbSession& x_;
  TempDir home_;
};

// The environment of a program whose page the test drives through WebKit's inspector on
// `inspector_port`, with the test's own sound server and session bus.
std::map<std::string, std::string> inspected_env(const PulseSession& pulse, const SessionBus& bus, int inspector_port);

}  // namespace tavrino::test
