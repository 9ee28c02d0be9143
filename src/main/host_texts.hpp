#pragma once
// Every message the host composes, in English and Vietnamese. Texts passed through from the
// system or a library are not here: they reach the user as they are.
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrino::app {

enum class HostText : std::uint8_t {
  no_window_to_record,
  picked_window_gone,         // window mode: the picked window (or remembered title) is not open
  no_window_picked,
  region_off_screen,          // no pixel of the region is on a monitor
  too_many_recordings,
  could_not_start_recording,  // followed by the system's text
  saved,                      // followed by the file name
  nothing_recorded,
  recording_file_gone,        // followed by the path and ")"
  sound_server_lost,
  microphone_lost,
  system_sound_lost,
  microphone_substitute,      // followed by the name of the default input recorded instead
  microphone_missing,
  system_sound_missing,
  audio_write_failed,         // followed by the writer's text
  events_not_saved,           // followed by the system's text
  latest_version,
  downloading_update,
  speech_pack_installed,
  files_copied,     // {n}: how many
  no_valid_files,
  files_trashed,    // {n}: how many
  file_being_recorded,        // a file command names the file the recording writes
  settings_not_saved,         // followed by the save's error
  video_probe_failed,
  editor_job_cancelled,
  editor_start_past_end,      // a trim or GIF whose start is at or after the clip's end
  addon_missing_on_cycle,    // stepping into speech follow without the add-on
  addon_missing_on_show,     // showing the script in speech follow without the add-on
  offline_pack_installed,    // {items}: what the archive installed
  addon_uninstalled,
  // Wayland desktops: the portal's question and its answers.
  screen_share_asking,
  screen_share_cancelled,
  screen_share_no_portal,     // followed by the library's text when there is one
  screen_share_no_backend,
  screen_share_refused,       // followed by the portal's text when there is one
  screen_share_no_size,
  screen_share_ended,         // after the saved message
  recording_shared_screen,    // followed by what the desktop shares
  shared_monitor,             // {n}: how many, when more than one
  shared_window,
  // The command line: the usage, its errors (followed by the option), a command's caller.
  cli_usage,
  cli_unknown_option,
  cli_one_command,
  cli_missing_value,
  cli_not_running,
  cli_unreachable,            // followed by the system's text
  cli_no_answer,
  cli_refused,                // followed by the instance's answer
  // The desktop's global shortcuts (their descriptions).
  shortcut_toggle_recording,
  shortcut_pause_recording,
  shortcut_pick_region,
  // The speech add-on's engine without a digest the maker vouches for; an update cancelled.
  addon_engine_unverified,
  update_cancelled,
  // A countdown cancelled before the recording began; no default program for a file or folder.
  countdown_cancelled,
  no_video_player,
  no_file_manager,
  // A folder that cannot be opened or used: {path} is the folder, {reason} the system's words.
  folder_not_opened,
  save_folder_not_opened,
  save_folder_not_usable,
  count_,
};

enum class Language : std::uint8_t { en, vi };

// "vi" is Vietnamese; anything else English.
Language language_from(std::string_view effective_language);

std::string_view host_text(HostText t, Language lang);
// The text with its "{n}" replaced by the count.
std::string host_text(HostText t, Language lang, std::size_t n);
// The text with its "{path}" and "{reason}" replaced.
std::string host_text(HostText t, Language lang, std::string_view path, std::string_view reason);

}  // namespace tavrino::app
