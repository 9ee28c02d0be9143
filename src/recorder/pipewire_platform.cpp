#include "recorder/pipewire_platform.hpp"

#include "recorder/x11_input.hpp"

namespace tavrino::recorder {

RecorderPlatform cast_recorder_platform(std::shared_ptr<const capture::ScreenCast> cast) {
  auto cursor = std::make_shared<capture::CastCursor>();
  RecorderPlatform p;
  p.open_grabber = [cast, cursor](const capture::CaptureTarget& t, bool draw_mouse) {
    return capture::open_cast_grabber(*cast, t, draw_mouse, cursor);
  };
  // A window's frame starts at its stream's place, as far as the portal tells one.
  p.window_origin = [cast](std::uint64_t) -> std::optional<std::pair<std::int32_t, std::int32_t>> {
    if (cast->streams.empty()) return std::nullopt;
    return std::pair{cast->streams.front().x, cast->streams.front().y};
  };
  // Through XWayland the hook hears only the clicks on XWayland windows: they are kept, but the
  // sidecar says the others are missing.
  p.start_input_hook = [] { return start_x11_input_hook(); };
  p.clicks_complete = false;
  p.make_pointer_reader = [cursor] {
    return std::function<std::optional<std::pair<std::int32_t, std::int32_t>>()>([cursor] { return cursor->get(); });
  };
  return p;
}

}  // namespace tavrino::recorder
