#include "main/startup_worker.hpp"

#include <thread>

#include "config/country_lookup.hpp"
#include "main/messages.hpp"
#include "main/routes.hpp"

namespace tavrino::app {

void start_startup_worker(bool country_empty) {
  std::thread([country_empty] {
    if (country_empty) {
      if (auto code = config::lookup_country()) post_to_main(CountryFound{*code});
    }
    routes::startup_update_check();
  }).detach();
}

}  // namespace tavrino::app
