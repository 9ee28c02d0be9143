#include <chrono>

#include "config/endpoints.hpp"
#include "updater/updater.hpp"

namespace tavrino::updater {

namespace {

util::HttpsErrorTexts update_texts() {
  util::HttpsErrorTexts t;
  t.init_failed = "Failed to initialize libcurl HTTP client";
  t.setup_failed = "Failed to create HTTP request";
  t.cannot_connect = "Could not connect to ";
  t.send_failed = "Failed sending HTTP request";
  t.no_answer = "Failed receiving HTTP response";
  t.connection_lost = "Connection error reading update stream";
  t.read_failed = "Interrupted reading update bytes";
  t.too_slow = "Update download too slow: it did not finish in time";
  return t;
}

const std::string k_too_large = "Update download exceeded maximum size limit";

}  // namespace

UpdateService default_update_service() {
  UpdateService s;
  s.base_url = config::maker_base_url();
  s.allowed_hosts = config::update_allowed_hosts();
  s.extra_ca_file = config::test_ca_file();
  return s;
}

std::expected<std::string, std::string> https_get(const UpdateService& service, std::string_view address,
                                                  std::size_t max_bytes) {
  auto url = check_update_url(address, service.allowed_hosts);
  if (!url) return std::unexpected(url.error());
  const util::HttpsErrorTexts texts = update_texts();
  if (url->port == 0) return std::unexpected(texts.cannot_connect + url->host);

  util::HttpsRequest request;
  request.url = "https://" + url->host + ":" + std::to_string(url->port) + url->path;
  request.user_agent = std::string(kUserAgent);
  request.timeouts = service.timeouts;
  request.extra_ca_file = service.extra_ca_file;
  request.cancel = service.cancel;
  request.texts = texts;
  request.time_limit = [pace = service.pace](const util::HttpsHead& head) {
    return download_time_limit(head.content_length, pace);
  };
  // Also before the head: a server sending a byte now and then keeps no silence long.
  request.low_speed_bytes = 1024;
  request.low_speed_time = std::chrono::seconds(60);
  request.check_redirect = [&service](const std::string& target) -> std::expected<void, std::string> {
    if (auto ok = check_update_url(target, service.allowed_hosts); !ok) return std::unexpected(ok.error());
    return {};
  };

  std::string body;
  auto done = util::https_get_stream(
      request,
      [&](const util::HttpsHead& head) -> std::expected<void, std::string> {
        if (head.status != 200) return std::unexpected("Server returned status " + std::to_string(head.status));
        // A declared length beyond the limit is refused before any of it arrives.
        if (head.content_length && *head.content_length > max_bytes) return std::unexpected(k_too_large);
        return {};
      },
      [&](std::span<const char> block) -> std::expected<void, std::string> {
        if (block.size() > max_bytes - body.size()) return std::unexpected(k_too_large);
        body.append(block.data(), block.size());
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return body;
}

std::expected<std::optional<AvailableUpdate>, std::string> check_for_update(const UpdateService& service) {
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto body = https_get(service, manifest_url(service.base_url, now_ms), kManifestMaxBytes);
  if (!body) return std::unexpected(body.error());
  auto entries = parse_manifest(*body);
  if (!entries) return std::unexpected(entries.error());
  return choose_update(*entries, service.base_url, service.allowed_hosts);
}

}  // namespace tavrino::updater
