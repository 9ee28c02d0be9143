#pragma once
// Monitor and desktop queries against the X server. Main thread only (they use the display of
// the user interface); each call reads the server's current layout.
//
//  - list_monitors: RandR 1.5 monitors in the server's order, names from the output name atom,
//    geometry in physical pixels; never empty.
//  - virtual_screen_rect: the root window's size, with the small-size and odd-size rules.
//  - xft_dpi_from_resources: the Xft.dpi the desktop set; on HiDPI sessions it already holds the
//    toolkit's integer scale (192 at scale 2), so the DPI scale is Xft.dpi / 96 alone.
#include <cstdint>
#include <vector>

#include "capture/capture_types.hpp"

typedef struct _XDisplay Display;

namespace tavrino::capture {

std::vector<MonitorInfo> list_monitors(Display* dpy);
ScreenRect virtual_screen_rect(Display* dpy);

// The Xft.dpi value of a resource-manager text, or 0 when absent or unreadable.
double xft_dpi_from_resources(const char* resources);

}  // namespace tavrino::capture
