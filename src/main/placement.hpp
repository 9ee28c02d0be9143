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

// Physical pixels to the toolkit's units for a window drawn at `window_scale` (GDK's integer
// scale) and back. Rounded down, so that a size never grows past what was asked.
Rect to_toolkit_units(const Rect& physical, int window_scale);
Rect to_physical_pixels(const Rect& toolkit, int window_scale);

}  // namespace tavrino::app
