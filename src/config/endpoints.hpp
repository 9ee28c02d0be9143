#pragma once
// Addresses of the outside services. The hosts are build settings; test builds (and only they)
// let the environment point them at a local server with its own certificate authority.
#include <string>
#include <string_view>
#include <vector>

namespace tavrino::config {

struct Endpoint {
  std::string url;      // full https address
  std::string ca_file;  // extra trusted CA bundle; empty = the system's
};

Endpoint country_endpoint();          // TAVRINO_TEST_COUNTRY_URL in test builds
// The host of an address, lower-cased ("https://user@Host:443/path" -> "host").
std::string url_host(std::string_view url);

std::string maker_base_url();         // TAVRINO_TEST_MAKER_BASE_URL in test builds; no trailing slash
std::string test_ca_file();           // TAVRINO_TEST_CA_FILE in test builds, else ""
std::vector<std::string> update_allowed_hosts();

}  // namespace tavrino::config
