#pragma once
// The page-to-host command set: one JSON text per user action, tagged by "action".
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrino::app {

// In declaration order; the number is the position in the set.
enum class Action : std::uint8_t {
  ready, refresh_devices, refresh_library, pick_region, pick_output_dir, update_config, copy_files,
  delete_files, start_record, pause_resume, stop_record, window_drag, window_minimize, window_close,
  resize_window, toggle_schedule, open_folder, open_url, play_external, open_editor, close_editor,
  editor_trim, editor_auto_zoom, editor_export_gif, check_update, apply_update, tp_toggle,
  tp_open_tab, tp_bar_ready, tp_canvas_ready, tp_bar_drag, tp_toggle_play, tp_reset,
  tp_reached_end, tp_set_speed, tp_set_opacity, tp_toggle_lock, tp_cycle_mode, tp_open_editor,
  tp_resize, tp_close, tp_save_script, tp_import_txt, addon_check_updates, addon_download,
  addon_cancel_download, addon_install_zip, addon_uninstall, editor_cancel, tp_move_to_monitor,
  cancel_update,
};
inline constexpr std::size_t k_action_count = 51;

std::string_view action_name(Action a);

// One command. A field name always has the same type in every command that has it, so the
// fields live side by side; only those of `action` are meaningful.
struct UiCmd {
  Action action = Action::ready;
  nlohmann::json patch{};                      // update_config, tp_save_script
  std::vector<std::string> paths{};            // copy_files, delete_files
  std::optional<std::int64_t> window_hwnd{};   // start_record (absent or null = none)
  std::int32_t width = 0, height = 0;        // resize_window, tp_resize
  bool enabled = false;                      // toggle_schedule, tp_toggle
  std::string time_hhmm{};                     // toggle_schedule
  std::string path{};                          // open_folder, play_external, open_editor, editor_*
  std::string url{};                           // open_url
  double start = 0, end = 0;                 // editor_trim, editor_export_gif
  double zoom_scale = 0;                     // editor_auto_zoom
  bool draw_clicks = false;                  // editor_auto_zoom
  std::uint32_t value = 0;                   // tp_set_speed, tp_set_opacity, tp_move_to_monitor
  bool show_overlay = false;                 // tp_save_script
  std::string manifest_url{};                  // addon_check_updates, addon_download
  bool force = false;                        // addon_download
};

// The object form or the array form; nothing when the text is not exactly one valid command.
std::optional<UiCmd> parse_ui_command(std::string_view text);

}  // namespace tavrino::app
