#include "recorder/x11_platform.hpp"

#include <X11/Xlib.h>

#include "capture/grabber.hpp"
#include "capture/x11_resources.hpp"
#include "recorder/x11_input.hpp"

namespace tavrino::recorder {

namespace {

std::optional<std::pair<std::int32_t, std::int32_t>> origin_of(std::uint64_t window) {
  capture::x11::Connection dpy(nullptr);
  return dpy ? capture::window_origin(dpy.get(), window) : std::nullopt;
}

}  // namespace

RecorderPlatform x11_recorder_platform() {
  RecorderPlatform p;
  p.open_grabber = [](const capture::CaptureTarget& t, bool draw_mouse) { return capture::open_grabber(t, draw_mouse); };
  p.window_origin = origin_of;
  p.start_input_hook = [] { return start_x11_input_hook(); };
  p.clicks_complete = true;  // the X server reports every click
  p.make_pointer_reader = [] {
    auto reader = std::make_shared<PointerReader>();
    return std::function<std::optional<std::pair<std::int32_t, std::int32_t>>()>([reader] { return reader->position(); });
  };
  return p;
}

}  // namespace tavrino::recorder
