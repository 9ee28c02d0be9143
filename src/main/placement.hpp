#pragma once
// Where the main window goes: sized by the DPI scale, kept on the monitor that holds its centre.
#include <vector>

#include "capture/capture_types.hpp"

namespace tavrino::app {

using Rect = capture::ScreenRect;

// `window` is the current outer rectangle; width and height are logical pixels.
Rect fit_window_rect(const Rect& window, double scale, int width, int height,
                     const std::vector<capture::MonitorInfo>& monitors);

}  // namespace tavrino::app
