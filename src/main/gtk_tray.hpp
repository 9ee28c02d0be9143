#pragma once
// The tray icon through libayatana-appindicator3: a StatusNotifierItem on the session bus, or
// the library's own fallback (an XEmbed status icon) when no StatusNotifier host is there. The
// icon images are drawn by draw_app_icon and written as PNG files into the user's runtime
// folder (the indicator takes file names, not pixels).
#include <memory>

#include "main/tray.hpp"

namespace tavrino::app {

// The tray icon in its normal variant; nothing when it cannot be made, and the program then
// runs without one. With no session bus and no tray at all the icon simply shows nowhere.
std::shared_ptr<TrayIcon> create_gtk_tray();

}  // namespace tavrino::app
