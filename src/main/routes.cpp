/*
 * Connects the main thread's logic to the desktop shell, the tray and the state sent to the page.
 * Most functions here are thin: they trace the action, then forward it to the shell's desk, the
 * tray icon or a send function. shell_command() carries out file, folder and link actions and
 * applies the save and push that their results ask for. default_hooks() gathers these functions
 * and others from the application into the one table of callbacks.
 */
#include "main/routes.hpp"

#include "config/endpoints.hpp"
#include "main/addon_host.hpp"
#include "main/editor_host.hpp"
#include "main/messages.hpp"
#include "main/recording.hpp"
#include "main/shell_actions.hpp"
#include "main/snapshot.hpp"
#include "main/tray.hpp"
#include "main/update_host.hpp"
#include "util/trace.hpp"

namespace tavrino::app::routes {

// Built in this order and taken down in the reverse one by destroy_recording_overlays(); keep the
// two mirrored.
void create_recording_overlays(App& app) {
  create_recording_huds(app);
  create_bar_and_canvas(app);
}
void destroy_recording_overlays(App& app) {
  destroy_bar_and_canvas(app);
  destroy_recording_huds(app);
}
void set_recording_icon(App& app, bool recording) {
  util::trace(recording ? "tray recording" : "tray idle");
  // There may be no tray icon, for instance after remove_tray_icon(); the window icon is set
  // either way.
  if (auto& tray = app.state().tray_icon) tray->set_recording(recording);
  app.shell().desk().set_window_icon(recording);
}

void push_state(App& app) {
  util::trace("push_state");
  send_state(app);
}
// Uses the same sender as push_state(), but marks the push as a settings one.
void push_settings(App& app) {
  util::trace("push_state settings");
  send_state(app, StatePush::settings);
}
// Brings the floating bar up to date as well as the page, so one call serves both.
void push_tick(App& app) {
  update_floating_bar(app);
  send_tick(app);
}

// Without a tray icon the result is an empty list, so a caller can poll without checking for one.
std::vector<TrayItem> take_tray_events(App& app) {
  auto& tray = app.state().tray_icon;
  return tray ? tray->take_events() : std::vector<TrayItem>{};
}
void remove_tray_icon(App& app) { app.state().tray_icon.reset(); }
// Only the exact theme name "dark" selects the dark look; any other value gives the light one.
void apply_window_theme(App& app) {
  app.shell().desk().apply_theme(config::effective_theme(app.state().config) == "dark");
}

namespace {

// The status line and the pushes a shell action asked for.
void finish_shell_action(App& app, ShellResult r, bool status) {
  if (status) util::trace("status " + app.state().status_msg);
  if (r.save) app.save();
  if (r.push) push_state(app);
}
}  // namespace

// The file and folder actions change the state and return a result for finish_shell_action().
// Opening a link yields none, so it neither saves nor pushes.
void shell_command(App& app, const UiCmd& cmd) {
  ShellDesk& desk = app.shell().desk();
  const Language lang = language_from(app.language());
  switch (cmd.action) {
    case Action::copy_files:
      finish_shell_action(app, copy_files(app.state(), desk, cmd.paths, lang), true);
      return;
    case Action::delete_files:
      finish_shell_action(app, delete_files(app.state(), desk, cmd.paths, lang), true);
      return;
    case Action::open_folder:
      finish_shell_action(app, open_folder(app.state(), desk, cmd.path, lang), true);
      return;
    case Action::open_url:
      open_url(desk, cmd.url, config::maker_base_url());
      return;
    case Action::play_external:
      finish_shell_action(app, play_external(app.state(), desk, cmd.path, lang), true);
      return;
    case Action::pick_output_dir: {
      // Picking a folder may leave the status line alone, so its serial is compared before and
      // after. With 7 both times no status is traced, yet the save and push in the result are
      // still carried out.
      const auto before = app.state().status_msg.serial();
      const ShellResult r = pick_output_dir(app.state(), desk, lang);
      finish_shell_action(app, r, app.state().status_msg.serial() != before);
      return;
    }
    default:
      return;  // the dispatcher sends only the six above
  }
}

// The stop token is passed straight on, so ending the check early is up to
// run_startup_update_check().
void startup_update_check(std::stop_token stop) { run_startup_update_check(stop); }

}  // namespace tavrino::app::routes

namespace tavrino::app {

// Designated initializers must follow the order in which Hooks declares its fields, so a new entry
// goes in at the matching place. A field left out compiles quietly and gets its default value.
// Names with `r::` come from routes, the plain ones from the enclosing namespace.
Hooks default_hooks() {
  namespace r = routes;
  return Hooks{
      .start_recording = start_recording,
      .refuse_target = refuse_unrecordable_target,
      .finish_recording = finish_recording,
      .toggle_pause = toggle_pause,
      .push_state = r::push_state,
      .push_settings = r::push_settings,
      .push_tick = r::push_tick,
      .show_countdown_hud = r::show_countdown_hud,
      .destroy_countdown_hud = r::destroy_countdown_hud,
      .take_tray_events = r::take_tray_events,
      .remove_tray_icon = r::remove_tray_icon,
      .apply_window_theme = r::apply_window_theme,
      .key_caption = r::key_caption,
      .click_ripple = r::click_ripple,
      .toggle_draw = r::toggle_draw,
      .clear_drawing = r::clear_drawing,
      .open_region_selector = r::open_region_selector,
      .open_teleprompter_on_ready = r::open_teleprompter_on_ready,
      .close_teleprompter = r::close_teleprompter,
      .teleprompter_config_changed = r::teleprompter_config_changed,
      .teleprompter_voice_changed = r::teleprompter_voice_changed,
      .teleprompter_scroll_to_word = r::teleprompter_scroll_to_word,
      .teleprompter_refresh_bar = r::teleprompter_refresh_bar,
      .teleprompter_save_bounds = r::teleprompter_save_bounds,
      .teleprompter_fit_webviews = r::teleprompter_fit_webviews,
      .open_editor = open_editor,
      .start_editor_job = start_editor_job,
      .cancel_editor_job = cancel_editor_job,
      .start_update_check = start_update_check,
      .start_update_install = start_update_install,
      .teleprompter_command = r::teleprompter_command,
      .start_addon_check = start_addon_check,
      .start_addon_download = start_addon_download,
      .addon_install_zip = install_addon_zip,
      .addon_uninstall = uninstall_addon,
      .shell_command = r::shell_command,
  };
}

}  // namespace tavrino::app
