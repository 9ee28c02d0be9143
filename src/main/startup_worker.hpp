#pragma once
// The start-up worker: the country lookup (when no country is cached yet), then the automatic
// update check. It reports only by posting to the main window and is detached, so that a slow
// network never holds up quitting.
namespace tavrino::app {

void start_startup_worker(bool country_empty);

}  // namespace tavrino::app
