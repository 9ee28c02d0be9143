#include "overlays/gtk_hud_window.hpp"

namespace tavrino::overlays {

// Overlay windows are not built yet: none can be made.
HudToolkit desktop_hud_toolkit() {
  return HudToolkit{.create = [](const HudWindowOptions&, const capture::ScreenRect&) { return std::unique_ptr<HudWindow>{}; },
                    .text = [](PixelBuffer&, Rect, std::string_view, int, Colour) {}};
}

}  // namespace tavrino::overlays
