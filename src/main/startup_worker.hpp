#pragma once
// The start-up worker: the removal of stale temporaries (util/private_temp.hpp), the country
// lookup (when no country is cached yet), then the automatic update check. It reports only by posting to the main window. Its owner joins it on quit; the
// stop request aborts a lookup still under way, so a slow network never holds up quitting.
#include <thread>

namespace tavrino::app {

std::jthread start_startup_worker(bool country_empty);

}  // namespace tavrino::app
