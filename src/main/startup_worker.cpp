/*
 * Runs the start-up chores one after another on a thread of its own: clearing leftovers, looking
 * up the country when asked, then checking for an update.
 */
#include "main/startup_worker.hpp"

#include "config/country_lookup.hpp"
#include "main/messages.hpp"
#include "main/routes.hpp"
#include "speech_sync/addon_manager.hpp"
#include "util/private_temp.hpp"
#include "util/thread_name.hpp"
#include "util/trace.hpp"

namespace tavrino::app {

std::jthread start_startup_worker(bool country_empty) {
  return std::jthread([country_empty](std::stop_token stop) {
    util::name_this_thread(util::ThreadRole::startup);
    // What a run killed mid-download or mid-install left behind (never a running one's).
    (void)util::remove_stale_leftovers(util::temp_folder(), util::temp_leftover_owner);
    speech::remove_stale_addon_leftovers(speech::addon_root());
    util::trace("stale leftovers removed");
    if (country_empty) {
      // Posted only when a code is found; a failed or stopped lookup sends nothing.
      if (auto code = config::lookup_country(config::country_endpoint(), stop)) post_to_main(CountryFound{*code});
    }
    // The lookup may have ended because of a stop request, so this keeps quitting from starting
    // another request.
    if (!stop.stop_requested()) routes::startup_update_check(stop);
  });
}

}  // namespace tavrino::app
