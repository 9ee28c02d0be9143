/*
 * Runs the program as a child process with its own home folder and X display, and lets a test
 * follow it through its log and main window. The constructor fills `env`, which is read at launch,
 * so a test may still change entries until then. Log files live under the home folder, and both
 * waits poll until their timeout.
 */
#include "app_harness.hpp"

#include <X11/Xatom.h>

namespace tavrino::test {

AppHarness::AppHarness(XvfbSession& x, std::map<std::string, std::string> extra_env) : x_(x) {
  std::filesystem::create_directories(home_.path() / "run");
  // Replaces the whole map, so it has to come before the single entries below.
  env = x.env();
  env["HOME"] = home_.path().string();
  env["XDG_CONFIG_HOME"] = (home_.path() / "cfg").string();
  env["XDG_RUNTIME_DIR"] = (home_.path() / "run").string();
  env["TAVRINO_TRACE"] = "1";
  env["NO_AT_BRIDGE"] = "1";
  // No lookup leaves the machine unless a test points it somewhere.
  env["TAVRINO_TEST_COUNTRY_URL"] = "https://127.0.0.1:9/";
  // Applied last, so a caller's value wins over the defaults above, the lookup address included.
  for (auto& [k, v] : extra_env) env[k] = v;
}

void AppHarness::write_config(const std::string& json) { write_text_file(config_file(), json); }

std::unique_ptr<ChildProcess> AppHarness::launch(const std::string& log_name) {
  return launch_binary(TAVRINO_BINARY, log_name);
}

std::unique_ptr<ChildProcess> AppHarness::launch_binary(const std::filesystem::path& binary,
                                                        const std::string& log_name) {
  return std::make_unique<ChildProcess>(std::vector<std::string>{binary.string()}, env, home_.path() / log_name);
}

std::string AppHarness::log(const std::string& log_name) const {
  // A log that can't be read counts as empty, so a wait can begin before the file exists.
  return read_text_file(home_.path() / log_name).value_or("");
}

bool AppHarness::wait_for_log(const std::string& text, std::chrono::milliseconds timeout,
                              const std::string& log_name) const {
  // Each poll searches the whole log, so text written before the call matches too.
  return wait_until([&] { return log(log_name).find(text) != std::string::npos; }, timeout);
}

std::uint64_t AppHarness::wait_for_main_window(std::chrono::milliseconds timeout) {
  std::uint64_t found = 0;
  wait_until(
      [&] {
        for (auto w : x_.find_windows("TavrinoMainWindowClass")) {
          auto g = x_.geometry(w);
          // A window can exist before it is mapped; only a viewable one ends the wait. On timeout
          // the result stays 0.
          if (g && g->viewable) {
            found = w;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// Asks the window to close as a window manager would, through WM_DELETE_WINDOW, so the program
// runs its own shutdown instead of being killed.
void AppHarness::send_close(std::uint64_t window) {
  Display* d = x_.display();
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &ev);
  // XSendEvent only queues the request; without the flush it could sit in the client's buffer
  // while the test waits for the exit.
  XFlush(d);
}

std::map<std::string, std::string> inspected_env(const PulseSession& pulse, const SessionBus& bus, int inspector_port) {
  std::map<std::string, std::string> env = pulse.env();
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port);
  return env;
}

}  // namespace tavrino::test
