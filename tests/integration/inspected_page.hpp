#pragma once
// The real program on a private 1280×720 Xvfb, PulseAudio and session bus, its main page driven
// through WebKit's remote inspector: the fixture the page-level integration tests share.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app_harness.hpp"
#include "support/page_script.hpp"

namespace tavrino::test {

inline std::string js(const std::string& text) { return nlohmann::json(text).dump(); }

// Page-side helpers, defined by every script before its own code: a control by selector, its
// visible text, whether it shows (no `hidden` on it or an ancestor), a click as the user gives it.
inline const std::string k_page_helpers = R"JS(
window.__q = window.__q || {
  el: (sel) => document.querySelector(sel),
  text: (sel) => { const e = document.querySelector(sel); return e ? e.textContent.trim() : null; },
  shown: (sel) => { const e = document.querySelector(sel); return !!e && !e.closest('[hidden]'); },
  // Clicks once the control shows and is enabled; '' until then.
  click: (sel) => {
    const e = document.querySelector(sel);
    if (!e || e.closest('[hidden]') || e.disabled) return '';
    e.click();
    return 'done';
  },
  options: (sel) => [...document.querySelectorAll(sel + ' option')].map(o => ({value: o.value, label: o.textContent, selected: o.selected})),
};
)JS";

class InspectedPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    ASSERT_TRUE(bus.ready());
    inspector_port = free_tcp_port();
    ASSERT_NE(inspector_port, 0);
    app = std::make_unique<AppHarness>(x, inspected_env(pulse, bus, inspector_port));
    home = app->home();
    out = home / "out";
    std::filesystem::create_directories(out);
  }

  // Starts the program in English, recording into `out`; no countdown, no editor after Stop and
  // no hiding to the tray unless `cfg` says otherwise about the first two.
  void launch(nlohmann::json cfg = nlohmann::json::object()) {
    cfg["output_dir"] = out.string();
    cfg["language"] = "en";
    if (!cfg.contains("countdown_seconds")) cfg["countdown_seconds"] = 0;
    if (!cfg.contains("open_editor_after_stop")) cfg["open_editor_after_stop"] = false;
    cfg["minimize_to_tray_on_record"] = false;
    app->write_config(cfg.dump());
    proc = app->launch();
    ASSERT_NE(app->wait_for_main_window(), 0u) << app->log();
    // The page itself asks for its first state once it has bound its controls.
    ASSERT_TRUE(app->wait_for_log("command ready")) << app->log();
  }

  void TearDown() override {
    if (!proc) return;
    app->send_close(app->wait_for_main_window(std::chrono::seconds(5)));
    EXPECT_TRUE(proc->wait_exit(std::chrono::seconds(20))) << app->log();
  }

  // Runs `setup` in the page, then `poll` until it yields a non-empty string; that string. Each
  // is a block of its own, so that its declarations do not outlive one evaluation.
  std::string page(const std::string& setup, const std::string& poll,
                   std::chrono::milliseconds timeout = std::chrono::seconds(40)) {
    auto v = run_in_page(inspector_port, home, k_page_helpers + "{" + setup + "\n}",
                         k_page_helpers + "{" + poll + "\n}", timeout);
    return v.value_or("");
  }
  std::string wait_page(const std::string& poll, std::chrono::milliseconds timeout = std::chrono::seconds(40)) {
    return page("'ok'", poll, timeout);
  }
  bool click(const std::string& selector) { return wait_page("__q.click(" + js(selector) + ")") == "done"; }

  XvfbSession x{{.width = 1280, .height = 720}};
  PulseSession pulse;
  SessionBus bus;
  std::unique_ptr<AppHarness> app;
  std::unique_ptr<ChildProcess> proc;
  int inspector_port = 0;
  std::filesystem::path home, out;
};

}  // namespace tavrino::test
