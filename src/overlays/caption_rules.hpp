#pragma once
// Key captions: what a key press shows while recording ("Ctrl + Shift + S"). Pure; runs on the
// recorder's input-event thread.
#include <optional>
#include <string>

#include "capture/capture_types.hpp"
#include "recorder/input_events.hpp"

namespace tavrino::overlays {

// The caption for a key press (its virtual-key code and the modifiers held), or nothing. With
// `shortcuts_only`, a key pressed without Ctrl, Alt or Win shows only when it is a function key,
// Tab or Esc.
std::optional<std::string> compose_caption(const recorder::KeyInput& key, bool shortcuts_only);

// Where any caption of a recorded area can be (caption_rect of the widest caption, 360 pixels):
// what other overlays over the area keep clear of.
capture::ScreenRect caption_lane(const capture::ScreenRect& area);

}  // namespace tavrino::overlays
