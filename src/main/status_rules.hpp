#pragma once
// How the page shows a status message: as a success or as an error. The host's own success
// reports are known by their wording (in either language); every other text is a failure,
// including the system's and the libraries' own messages passed through.
#include <string_view>

namespace tavrino::app {

bool is_error_status(std::string_view text);

}  // namespace tavrino::app
