/*
 * Runs the built program as a child process on a test desktop and watches it two ways: through the
 * text it logs, and through script evaluated in its page over the web inspector. start_desktop()
 * has to come before launch(), which takes its environment from the desktop, and page() needs the
 * port that launch() picked. The recording steps join both ways: they click in the page, then poll
 * the log until a line turns up that was not counted before the click.
 */
#include "wayland_harness.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "support/page_script.hpp"

namespace tavrino::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A JSON string doubles as a quoted script literal: #rec-btn becomes "#rec-btn", and quotes inside
// the text are escaped, so a selector cannot end the literal early.
std::string js(const std::string& text) { return nlohmann::json(text).dump(); }

// Goes ahead of every script, so `||` keeps an already installed object. click() gives '' for a
// missing, hidden or disabled element, which page() takes as "not yet" and polls again. seconds()
// turns 01:05 into 65.
const std::string k_helpers = R"JS(
window.__q = window.__q || {
  text: (sel) => { const e = document.querySelector(sel); return e ? e.textContent.trim() : null; },
  shown: (sel) => { const e = document.querySelector(sel); return !!e && !e.closest('[hidden]'); },
  click: (sel) => {
    const e = document.querySelector(sel);
    if (!e || e.closest('[hidden]') || e.disabled) return '';
    e.click();
    return 'done';
  },
  seconds: () => { const [m, s] = (document.getElementById('timer').textContent || '').split(':').map(Number); return m * 60 + s; },
};
)JS";

// start_recording() cuts the file path right behind this text, so the trailing space matters.
constexpr const char* k_recording = "tavrino: recording ";

}  // namespace

void WaylandHarness::start_desktop(const WaylandSession::Options& o, const WaylandWindow::Options& w,
                                   const nlohmann::json& settings) {
  desktop = std::make_unique<WaylandSession>(o);
  ASSERT_TRUE(desktop->ready()) << desktop->failure();
  window = std::make_unique<WaylandWindow>(*desktop, w);
  ASSERT_TRUE(window->ready()) << window->failure();
  out = home.path() / "out";
  fs::create_directories(out);
  nlohmann::json cfg{{"output_dir", out.string()},          {"language", "en"},
                     {"countdown_seconds", 0},              {"open_editor_after_stop", false},
                     {"minimize_to_tray_on_record", false}, {"record_system_audio", false},
                     {"show_recording_border", false}};
  // Replaces whole top-level keys: a test's value wins over the default above, and a nested object
  // is not merged.
  cfg.update(settings);
  write_text_file(config_file(), cfg.dump());
}

void WaylandHarness::launch() {
  ASSERT_TRUE(desktop) << "no desktop to launch on";
  // A port of its own each time: the last program's inspector may still hold the old one.
  port = free_tcp_port();
  ASSERT_NE(port, 0);
  env = desktop->env();
  env["HOME"] = home.path().string();
  env["XDG_CONFIG_HOME"] = (home.path() / "cfg").string();
  env["XDG_DATA_HOME"] = (home.path() / "data").string();
  env["TAVRINO_TRACE"] = "1";
  env["NO_AT_BRIDGE"] = "1";
  env["PULSE_SERVER"] = "unix:" + (home.path() / "no-sound-server").string();
  env["TAVRINO_TEST_COUNTRY_URL"] = "https://127.0.0.1:9/";
  auto with_inspector = env;
  with_inspector["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(port);
  proc = std::make_unique<ChildProcess>(std::vector<std::string>{TAVRINO_BINARY}, with_inspector,
                                        home.path() / "tavrino.log");
  ASSERT_TRUE(wait_for_log("command ready", 60s)) << log();
}

void WaylandHarness::stop() {
  // A fixture may stop in TearDown and again in the destructor; the second call ends here.
  if (!proc) return;
  ::kill(proc->pid(), SIGTERM);
  // EXPECT rather than ASSERT, so proc is still reset after a timeout.
  EXPECT_TRUE(proc->wait_exit(30s)) << log();
  proc.reset();
}

std::string WaylandHarness::log() const { return read_text_file(home.path() / "tavrino.log").value_or(""); }

// Matches lines from earlier recordings too; for a repeated event, compare log_count() before and
// after.
bool WaylandHarness::wait_for_log(const std::string& text, std::chrono::milliseconds timeout) const {
  return wait_until([&] { return log().find(text) != std::string::npos; }, timeout);
}

std::size_t WaylandHarness::log_count(const std::string& text) const {
  const std::string l = log();
  std::size_t n = 0;
  for (auto at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
  return n;
}

// `poll` sits in a block after the helpers; the line break keeps a trailing // comment from
// swallowing the brace.
std::string WaylandHarness::page(const std::string& poll, std::chrono::milliseconds timeout) {
  // The main page by its address: with the teleprompter open there are three.
  return run_in_page(port, home.path(), k_helpers + "'ok'", k_helpers + "{" + poll + "\n}", timeout,
                     "tavrino-ui://localhost/")
      .value_or("");
}

bool WaylandHarness::click(const std::string& selector) { return page("__q.click(" + js(selector) + ")") == "done"; }

std::string WaylandHarness::status_line() { return page("__q.text('#status-line') || ''"); }

fs::path WaylandHarness::start_recording() {
  // Taken before the click: counted afterwards, it could include the new line, and the wait would
  // run out.
  const std::size_t before = log_count(k_recording);
  // The page shows the last push: once it offers Record again, a click starts one.
  if (page("__q.text('#rec-btn') === 'Record' ? 'yes' : ''") != "yes") return {};
  if (!click("#rec-btn")) return {};
  if (!wait_until([&] { return log_count(k_recording) > before; }, 60s)) return {};
  const std::string l = log();
  // The log holds earlier recordings as well, so the last match is the one just started.
  const auto at = l.rfind(k_recording) + std::string(k_recording).size();
  return fs::path(l.substr(at, l.find('\n', at) - at));
}

bool WaylandHarness::stop_recording() {
  const std::size_t before = log_count("tavrino: status Saved: ");
  return page("__q.text('#rec-btn') === 'Stop & Save' ? 'yes' : ''") == "yes" && click("#rec-btn") &&
         wait_until([&] { return log_count("tavrino: status Saved: ") > before; }, 60s);
}

}  // namespace tavrino::test
