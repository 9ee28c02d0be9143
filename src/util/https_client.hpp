#pragma once
// A small HTTPS GET over libcurl, for the speech add-on's manifest and archives and for the
// program's own update download.
//
// Contract:
//  - Blocking; call from a worker thread (never the main thread). No threads of its own; curl
//    runs inside the call. Handles are owned by the call and released on every path.
//  - https:// only, also across redirects (followed, as the system HTTP service does, unless
//    `check_redirect` refuses the target); certificates and host names are always checked. `extra_ca_file`, when set, is trusted
//    besides the system's authorities (test builds pass config::test_ca_file()).
//  - Proxy from the environment (https_proxy, no_proxy), libcurl's default.
//  - Time-outs: resolve + connect bound the connection (TLS handshake included); send +
//    receive bound the wait for the answer's head; receive bounds every silence while the body
//    arrives. A long download that keeps moving is cut only by the caller's `time_limit` or
//    low-speed limit.
//  - Errors are the user-facing texts: "Only HTTPS URLs supported: {url}", "Empty HTTPS host",
//    "Invalid port: {port}", "Response exceeded max limit", "Download cancelled", the texts of
//    `HttpsErrorTexts` (a caller may give its own), or whatever a callback returned.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrino::util {

// "https://" host [":" port] [path]: the port is 443 when absent, the path "/" when absent.
struct HttpsUrl {
  std::string host;  // without brackets for an IPv6 literal
  int port = 443;
  std::string path;  // starts with "/", query included
  bool operator==(const HttpsUrl&) const = default;
};
std::expected<HttpsUrl, std::string> parse_https_url(std::string_view url);

struct HttpsTimeouts {
  std::chrono::milliseconds resolve{0}, connect{0}, send{0}, receive{0};
};

// How each kind of transfer failure is worded.
struct HttpsErrorTexts {
  std::string init_failed = "curl_easy_init failed";
  std::string setup_failed = "curl_easy_setopt failed";
  std::string cannot_connect = "Cannot connect to ";  // + the host: resolve, connect, TLS, proxy
  std::string send_failed = "Failed sending download request";
  std::string no_answer = "Failed receiving download response";  // nothing usable before the body
  std::string connection_lost = "Connection lost while downloading";  // the body broke off or stalled
  std::string read_failed = "Failed reading stream";  // the body could not be decoded
  std::string too_slow = "Download too slow";  // the time limit or the low-speed limit ended it
};

// Asked before each redirect is followed, with the absolute target address; an error refuses
// it and ends the transfer with that text.
using HttpsRedirectCheck = std::function<std::expected<void, std::string>(const std::string& target)>;

struct HttpsHead;

struct HttpsRequest {
  std::string url;
  std::string user_agent;
  HttpsTimeouts timeouts;
  std::string extra_ca_file;                  // PEM bundle; empty = the system's only
  const std::atomic<bool>* cancel = nullptr;  // checked at every read and while waiting
  HttpsRedirectCheck check_redirect{};         // empty: every https target is followed
  HttpsErrorTexts texts{};
  // Asked once the head is in: how long the whole transfer may take from its start (a trickle
  // keeps every silence short); zero or empty: no limit.
  std::function<std::chrono::milliseconds(const HttpsHead&)> time_limit{};
  // curl's low-speed limit: slower than this many bytes a second for `low_speed_time` ends the
  // transfer with texts.too_slow; 0 = off.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
};

struct HttpsHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // when the server sent one
};

// Streams the answer: `on_head` once, before any body byte (also for an empty body), then
// `on_data` for each block received (at most 64 KiB). An error from either ends the transfer
// and is returned as it is.
using HttpsHeadHandler = std::function<std::expected<void, std::string>(const HttpsHead&)>;
using HttpsDataHandler = std::function<std::expected<void, std::string>(std::span<const char>)>;
std::expected<HttpsHead, std::string> https_get_stream(const HttpsRequest& request, const HttpsHeadHandler& on_head,
                                                       const HttpsDataHandler& on_data);

// The whole answer in memory; a body beyond `max_bytes` fails with "Response exceeded max
// limit". Any status is returned; judging it is the caller's part.
struct HttpsResponse {
  long status = 0;
  std::string body;
};
std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request, std::size_t max_bytes);

}  // namespace tavrino::util
