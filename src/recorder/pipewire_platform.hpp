#pragma once
// The recorder's desktop pieces on a Wayland desktop: frames from the screen cast the portal
// granted (read from PipeWire), cursor samples from the cast's cursor metadata. Keys and clicks
// come through XWayland where it runs; elsewhere the recording has none. Either way
// clicks on Wayland windows never reach us, so the sidecar says the clicks are unknown.
#include <memory>

#include "capture/screencast.hpp"
#include "recorder/recorder_thread.hpp"

namespace tavrino::recorder {

// One recording's platform: the grabber it opens reads `cast`, which the platform keeps.
RecorderPlatform cast_recorder_platform(std::shared_ptr<const capture::ScreenCast> cast);

}  // namespace tavrino::recorder
