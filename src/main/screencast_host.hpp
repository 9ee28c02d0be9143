#pragma once
// Recording on a Wayland desktop: the desktop portal is asked for the screen, and its grant
// becomes the recording's target and its desktop pieces. Main thread only.
#include <string>
#include <vector>

#include "capture/screencast.hpp"
#include "main/app.hpp"
#include "recorder/session_rules.hpp"

namespace tavrino::app {

// Asks the portal; the recording starts when the desktop has shared the screen, and the status
// line says why when it does not. Meanwhile AppState::screen_ask holds the question.
void ask_for_screen(App& app);

// What the desktop shares, for the status line: "1 monitor(s) 1280×720 at 0,0", "a window 800×600".
std::string shared_screen_description(const App& app, capture::CastSources sources,
                                      const std::vector<capture::CastStream>& streams,
                                      const recorder::ResolvedTarget& resolved);

}  // namespace tavrino::app
