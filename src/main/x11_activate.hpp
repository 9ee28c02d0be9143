#pragma once
// Brings the running instance's main window forward from a second process: finds the top-level
// window whose WM_CLASS class is `window_class`, asks it to present itself (a client message the
// first instance listens for) and asks the window manager to activate it.
namespace tavrino::app {

inline constexpr const char* k_activate_atom = "_TAVRINO_ACTIVATE";

// True when such a window was found and told.
bool activate_existing_window(const char* window_class);

}  // namespace tavrino::app
