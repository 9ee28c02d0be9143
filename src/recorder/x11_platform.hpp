#pragma once
// The recorder's desktop pieces on X11.
#include "recorder/recorder_thread.hpp"

namespace tavrino::recorder {

RecorderPlatform x11_recorder_platform();

}  // namespace tavrino::recorder
