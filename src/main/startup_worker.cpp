#include "main/startup_worker.hpp"

#include "config/country_lookup.hpp"
#include "main/messages.hpp"
#include "main/routes.hpp"
#include "util/thread_name.hpp"

namespace tavrino::app {

std::jthread start_startup_worker(bool country_empty) {
  return std::jthread([country_empty](std::stop_token stop) {
    util::name_this_thread(util::ThreadRole::startup);
    if (country_empty) {
      if (auto code = config::lookup_country(config::country_endpoint(), stop)) post_to_main(CountryFound{*code});
    }
    if (!stop.stop_requested()) routes::startup_update_check(stop);
  });
}

}  // namespace tavrino::app
