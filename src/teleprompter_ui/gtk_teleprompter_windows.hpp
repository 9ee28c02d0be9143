/*
 * Declares the factory that builds the bar and canvas windows and returns them as one owned
 * object, or an error text when a window or webview cannot be made.
 */
#pragma once
// The teleprompter's windows on GTK 3 over X11 (see teleprompter_windows.hpp).
#include "teleprompter_ui/teleprompter_windows.hpp"

namespace tavrino::teleprompter {

// `scale` is clamped to 1..3 before use.
std::expected<std::unique_ptr<TeleprompterWindows>, std::string> create_gtk_teleprompter(const WindowPair& provisional,
                                                                                         bool click_through,
                                                                                         double scale,
                                                                                         WindowEvents events);

}  // namespace tavrino::teleprompter
