#pragma once
// Keeps a hosted page on its own origin: any navigation elsewhere is cancelled.
#include <string_view>

namespace tavrino::app {

// The main page's origin as WebKitGTK reaches the custom scheme.
inline constexpr std::string_view kMainPageOrigin = "tavrino-ui://localhost";

// True when address is origin itself or continues it with "/", "?" or "#"; a longer host such
// as origin + ".evil.com" is refused.
bool is_allowed_navigation(std::string_view address, std::string_view origin);

// The rule for the main page's origin.
bool is_allowed_navigation(std::string_view address);

}  // namespace tavrino::app
