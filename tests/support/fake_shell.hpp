/*
 * Lets hub code run with no display. Tests set the public fields, which most queries return
 * unchanged, then read back what the commands left behind. Window actions go into one list in
 * order; moves, page scripts, timer flags and the refresh count are kept apart, so their order
 * relative to those actions is not recorded.
 */
#pragma once
// The main window's desktop side (Shell) for unit tests of the main thread's hub: it notes what
// was asked of it and answers from its fields.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "main/shell.hpp"
#include "main/shell_actions.hpp"

namespace tavrino::test {

using app::Rect;
using app::ShellDesk;

struct FakeShell : app::Shell {
  std::optional<Rect> rect = Rect{160, 110, 520, 705};
  double scale = 1.0;
  std::vector<capture::MonitorInfo> mons{{0, "Display 1", 0, 0, 1920, 1080, true}};
  std::string clock = "00:00";
  std::vector<Rect> moves;
  std::vector<std::string> scripts;
  std::vector<std::string> calls;
  bool countdown_running = false;
  // Starts true, unlike the countdown flag, because the only step-timer override here stops it: a
  // test sees the stop as a change to false.
  bool step_running = true;
  bool webview = true;

  std::optional<Rect> outer_rect() override { return rect; }
  double dpi_scale() override { return scale; }
  std::vector<capture::MonitorInfo> monitors() override { return mons; }
  // Leaves rect as it was, so outer_rect() goes on giving the old rectangle after a move; a test
  // that needs the new one sets rect itself.
  void move_resize(const Rect& r) override { moves.push_back(r); }
  void show_and_focus() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  void minimize() override { calls.push_back("minimize"); }
  void begin_move_drag() override { calls.push_back("drag"); }
  void start_countdown_timer() override { countdown_running = true; }
  void stop_countdown_timer() override { countdown_running = false; }
  void stop_step_timer() override { step_running = false; }
  bool has_webview() override { return webview; }
  void evaluate_in_page(const std::string& s) override { scripts.push_back(s); }
  void request_close() override { calls.push_back("close"); }
  void destroy_window() override { calls.push_back("destroy"); }
  void repaint() override {}
  std::string local_time_hhmm() override { return clock; }
  // Fixed at the size of the one default monitor; a test that changes mons does not change this.
  capture::ScreenRect virtual_screen() override { return {0, 0, 1920, 1080}; }
  std::vector<capture::WindowInfo> windows() override { return {}; }
  std::optional<capture::ScreenRect> window_rect(std::uint64_t) override { return std::nullopt; }
  std::vector<std::string> mics;
  int mic_refreshes = 0;
  std::vector<std::string> microphones() override { return mics; }
  void refresh_microphones() override { ++mic_refreshes; }
  // Desktop actions report success without doing anything, and the folder picker answers as if
  // nothing was picked.
  struct NoDesk : ShellDesk {
    std::expected<void, std::string> copy_files_to_clipboard(const std::vector<std::string>&) override { return {}; }
    std::expected<void, std::string> move_to_trash(const std::string&) override { return {}; }
    bool open_path(const std::string&) override { return true; }
    void open_uri(const std::string&) override {}
    std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
    void set_window_icon(bool) override {}
    void apply_theme(bool) override {}
  } no_desk;
  ShellDesk& desk() override { return no_desk; }
  // No overlay windows in unit tests: the overlays' rules are tested on their own.
  overlays::HudToolkit no_hud{.create = [](const overlays::HudWindowOptions&, const capture::ScreenRect&) {
                                // A null window: code that asks for an overlay gets nothing to
                                // draw on.
                                return std::unique_ptr<overlays::HudWindow>{}; },
                              .text = [](overlays::PixelBuffer&, overlays::Rect, std::string_view, int, overlays::Colour) {}};
  const overlays::HudToolkit& hud() override { return no_hud; }
};

}  // namespace tavrino::test
