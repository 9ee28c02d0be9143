#pragma once
// Where the main window goes: sized by the DPI scale, kept on the monitor that holds its centre.
// Pure rules; every size and position here is in physical (desktop) pixels unless a name says
// otherwise.
#include <vector>

#include "capture/capture_types.hpp"

namespace tavrino::app {

using Rect = capture::ScreenRect;

// `window` is the current outer rectangle; width and height are logical pixels, multiplied by
// `scale` (clamped to 1..3). The result never exceeds the monitor and lies wholly on it.
Rect fit_window_rect(const Rect& window, double scale, int width, int height,
                     const std::vector<capture::MonitorInfo>& monitors);

// The desktop's scale: Xft.dpi / 96, 1 when Xft.dpi is unset (0) or unreadable. A HiDPI X11
// desktop already puts the toolkit's integer scale into Xft.dpi (scale 2 gives 192), so the
// toolkit's scale must not be applied on top of this.
double dpi_scale_from_xft(double xft_dpi);

// How a desktop's scale is met, whichever way it is given: in Xft.dpi (`xft_dpi`, 0 when
// unset), in GDK's integer window scale (GDK_SCALE, `window_scale`), or both (a HiDPI X11
// session puts the window scale into Xft.dpi too). Counted once: the larger of the two,
// clamped to 1..3.
//  - `scale`: physical pixels per design pixel, for every size the program computes.
//  - GTK gets geometry in physical pixels / `window_scale` (to_toolkit_units).
//  - `page_zoom`: the webview's zoom level, so that one CSS pixel covers `scale` physical
//    pixels. The toolkit already draws at `window_scale`, and WebKitGTK already zooms by its
//    font resolution (`font_dpi` / 96, as GDK reports it; unknown when not above 0).
struct DesktopScale {
  double scale = 1;
  int window_scale = 1;
  double page_zoom = 1;
  bool operator==(const DesktopScale&) const = default;
};
DesktopScale desktop_scale(double xft_dpi, int window_scale, double font_dpi);
// The `page_zoom` part alone, for a view shown at the desktop scale `scale` (already clamped).
double page_zoom_for(double scale, int window_scale, double font_dpi);

// Physical pixels to the toolkit's units for a window drawn at `window_scale` (GDK's integer
// scale) and back. Rounded down, so that a size never grows past what was asked.
Rect to_toolkit_units(const Rect& physical, int window_scale);
Rect to_physical_pixels(const Rect& toolkit, int window_scale);

}  // namespace tavrino::app
