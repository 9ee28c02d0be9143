#pragma once
// Where the main thread hands work to the modules that own it. Each function is the single
// place its module plugs into; until a module lands, its route does only what the main window
// itself owes (cancelling a countdown, freeing a payload) and traces the hand-off.
#include <filesystem>
#include <stop_token>

#include "main/app.hpp"
#include "recorder/input_events.hpp"

namespace tavrino::app::routes {

// Recording windows on screen: border, floating bar, captions, click rings, drawing canvas.
void create_recording_overlays(App& app);
void destroy_recording_overlays(App& app);
void recording_pause_changed(App& app);  // the border's paused or recording colour
// Runs on the recorder's input-event thread: it may only post (MSG_KEY_CAPTION), never touch App.
void key_caption_for(const recorder::KeyInput& key);

// Tray icon's recording state.
void set_recording_icon(App& app, bool recording);

// The teleprompter's recording rules: start, pause or resume, stop.
void teleprompter_recording_started(App& app);
void teleprompter_recording_paused(App& app, bool paused);
void teleprompter_recording_stopped(App& app);

// State snapshot and the live tick of the main page; push_settings leaves the library out.
void push_state(App& app);
void push_settings(App& app);
void push_tick(App& app);

// Recording overlays: the border, key captions, click rings and the countdown
// (hud_routes.cpp); the floating bar, the drawing canvas and the region selector
// (bar_routes.cpp).
void create_recording_huds(App& app);
void destroy_recording_huds(App& app);
void create_bar_and_canvas(App& app);  // the canvas before the bar, so the bar starts above it
void destroy_bar_and_canvas(App& app);
void update_floating_bar(App& app);  // the elapsed time and paused state, from the 250 ms step
void show_countdown_hud(App& app, std::uint32_t n, int cx, int cy);
void destroy_countdown_hud(App& app);
void key_caption(App& app, const std::string& caption);
void click_ripple(App& app, bool right, int x, int y);
void toggle_draw(App& app);
void clear_drawing(App& app);
void open_region_selector(App& app);

// Tray icon and window frame.
std::vector<TrayItem> take_tray_events(App& app);
void remove_tray_icon(App& app);
void apply_window_theme(App& app);

// Teleprompter windows.
void open_teleprompter_on_ready(App& app);
void close_teleprompter(App& app);
void teleprompter_config_changed(App& app);
void teleprompter_voice_changed(App& app);
void teleprompter_scroll_to_word(App& app, std::int64_t word);
void teleprompter_refresh_bar(App& app);
void teleprompter_save_bounds(App& app);
void teleprompter_fit_webviews(App& app);

// The teleprompter's commands.
void teleprompter_command(App& app, const UiCmd& cmd);
// Shell actions on files, folders and addresses.
void shell_command(App& app, const UiCmd& cmd);

// The update check of the start-up worker (runs on that worker).
void startup_update_check(std::stop_token stop);

}  // namespace tavrino::app::routes
