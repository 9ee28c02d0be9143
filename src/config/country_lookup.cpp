#include "config/country_lookup.hpp"

#include <curl/curl.h>

#include <memory>

#include "util/curl_handle.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace tavrino::config {

namespace {

constexpr std::size_t kBodyCap = 512;

using util::EasyHandle;
using util::init_curl_once;

struct Body {
  std::string bytes;
  bool capped = false;
};

// Keeps the first 512 bytes and then ends the transfer; the rest of the answer is never needed.
size_t keep_capped(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  const size_t room = kBodyCap - body->bytes.size();
  if (n <= room) {
    body->bytes.append(data, n);
    return n;
  }
  body->bytes.append(data, room);
  body->capped = true;
  return 0;  // any short count aborts with CURLE_WRITE_ERROR
}

}  // namespace

std::optional<std::string> country_from_body(std::string_view body) {
  auto value = util::parse_strict_json(body.substr(0, kBodyCap));
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("country");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  std::string code = util::ascii_upper(util::trim(it->get_ref<const std::string&>()));
  if (code.size() != 2) return std::nullopt;
  return code;
}

// curl asks this about once a second and more often while data flows; non-zero aborts.
static int abort_when_stopped(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

std::optional<std::string> lookup_country(const Endpoint& endpoint, std::stop_token stop) {
  init_curl_once();
  EasyHandle curl(curl_easy_init());
  if (!curl) return std::nullopt;
  CURL* h = curl.get();
  Body body;

  curl_easy_setopt(h, CURLOPT_URL, endpoint.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Tavrino/3.0");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // runs on a worker thread
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!endpoint.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, endpoint.ca_file.c_str());
  // The lookup allows 2 s to resolve, 2 s to connect, 2 s to send and 2.5 s to receive. curl has
  // no separate resolve, send or receive limits: resolve and connect (with the TLS handshake)
  // share one 4 s limit, and the whole exchange is capped at the sum of all four, 8.5 s.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 4000L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 8500L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep_capped);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (stop.stop_possible()) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abort_when_stopped);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  // Proxy: curl's default reads https_proxy / no_proxy from the environment.

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.capped)) return std::nullopt;
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) return std::nullopt;
  if (body.bytes.empty()) return std::nullopt;
  return country_from_body(body.bytes);
}

std::optional<std::string> lookup_country() { return lookup_country(country_endpoint()); }

}  // namespace tavrino::config
