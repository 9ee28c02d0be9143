#pragma once
// The notification-area icon with its menu, as the main thread sees it. The desktop backend
// (gtk_tray.cpp) implements it; every call is made on the main thread.
//  - set_recording: shows the recording variant of the icon (green status dot) or the normal one.
//  - take_events: the menu items chosen since the last call, oldest first; the 250 ms step
//    drains them. The icon itself reacts to nothing but its menu.
// Destroying the object removes the icon.
#include <vector>

#include "main/app.hpp"

namespace tavrino::app {

struct TrayIcon {
  virtual ~TrayIcon() = default;
  virtual void set_recording(bool recording) = 0;
  virtual std::vector<TrayItem> take_events() = 0;
};

// The menu labels, in menu order (a separator stands before the last one). Both languages in
// one label, whatever the interface language.
inline constexpr const char* k_tray_label_show = "Show / Hiện Tavrino";
inline constexpr const char* k_tray_label_start_stop = "Start / Stop Recording";
inline constexpr const char* k_tray_label_pause_resume = "Pause / Resume";
inline constexpr const char* k_tray_label_quit = "Quit / Thoát Tavrino";

}  // namespace tavrino::app
