/*
 * Builds the addresses of the outside services from build-time constants, and derives a list of
 * host names from them. The country and maker addresses both pass through setting(), so an
 * override of the maker's base also changes the manifest address and the first allowed host.
 * Nothing is cached: each call builds its strings anew.
 */
#include "config/endpoints.hpp"

#include <string_view>

#include "config/app_config.hpp"
#include "endpoints_build.hpp"
#include "util/text.hpp"

#ifdef TAVRINO_TEST_BUILD
#include "config/xdg_dirs.hpp"
#endif

namespace tavrino::config {

namespace {

// Test builds may redirect a service to a local server; release builds never read these
// variables, so a shipped program cannot be pointed elsewhere at run time.
std::string setting(const char* test_variable, std::string_view built_in) {
#ifdef TAVRINO_TEST_BUILD
  if (auto v = detail::env_value(test_variable)) return *v;
#else
  (void)test_variable;
#endif
  return std::string(built_in);
}


}  // namespace

// "https://user@Host:443/path" -> "host".
std::string url_host(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  // Cutting the path and query off first keeps an '@' or ':' in them from being read as part of
  // the host.
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) {
    auto close = url.find(']');
    // "[::1]:443" gives "::1": the brackets go, and the colons inside them are no port separator.
    url = url.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    url = url.substr(0, url.find(':'));
  }
  return util::ascii_lower(url);
}

Endpoint country_endpoint() {
  return Endpoint{setting("TAVRINO_TEST_COUNTRY_URL", TAVRINO_BUILD_COUNTRY_URL), test_ca_file()};
}

std::string maker_base_url() {
  std::string base = setting("TAVRINO_TEST_MAKER_BASE_URL", TAVRINO_BUILD_MAKER_BASE_URL);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::string test_ca_file() { return setting("TAVRINO_TEST_CA_FILE", ""); }

std::vector<std::string> update_allowed_hosts() {
  std::vector<std::string> hosts{url_host(maker_base_url())};
  std::string_view code_hosts = TAVRINO_BUILD_CODE_HOSTS;
  // " a.com ;;B.com" adds "a.com" and "b.com"; blank pieces are skipped, and the piece without a
  // semicolon after it ends the loop.
  while (!code_hosts.empty()) {
    auto semi = code_hosts.find(';');
    std::string_view host = util::trim(code_hosts.substr(0, semi));
    if (!host.empty()) hosts.push_back(util::ascii_lower(host));
    code_hosts = semi == std::string_view::npos ? std::string_view{} : code_hosts.substr(semi + 1);
  }
  return hosts;
}

std::string default_addon_manifest_url() { return maker_base_url() + "/downloads/tavrino-speech-addon.json"; }

}  // namespace tavrino::config
