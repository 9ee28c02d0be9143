#pragma once
// The desktop's light/dark preference, used when the theme setting is "auto".

namespace tavrino::config {

// True when the desktop asks for dark: the freedesktop appearance setting through the settings
// portal (only when a session bus is configured, bounded by a short time-out), else GTK's
// dark preference in settings.ini. Asked once per process and then cached, because paint
// handlers call this often.
bool system_prefers_dark();

// Forgets the cached answer so that the next call asks the desktop again.
void refresh_system_theme();

}  // namespace tavrino::config
