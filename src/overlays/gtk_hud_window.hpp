#pragma once
// The desktop's overlay windows (GTK over X11) and their text (pango and cairo).
#include "overlays/hud_window.hpp"

namespace tavrino::overlays {

HudToolkit desktop_hud_toolkit();

}  // namespace tavrino::overlays
