#pragma once
// Serving the user's recordings to the page's <video> element. WebKitGTK's media player cannot
// read from a custom scheme, so recordings are served over loopback HTTP by a listener that only
// answers addresses carrying a random 128-bit token made at start-up.
//
// Contract:
//  - serve_media is pure file work and can be called from any thread.
//  - MediaListener owns its socket and threads; start() binds 127.0.0.1 on a free port; the
//    destructor stops accepting, closes every connection and joins every thread.
//  - Only GET and HEAD are answered (HEAD without a body); any other method gets 405, an address
//    without the token 403. Each connection serves requests (HTTP/1.1 keep-alive) until the
//    client closes it or stays idle for a few seconds.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrino::app {

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;
};

// Percent-decoding of a query value: "%" + two hex digits becomes that byte, anything else
// (including "+") stays as it is; invalid UTF-8 becomes U+FFFD.
std::string decode_query_value(std::string_view value);

// The file path named by the query ("path=" piece; other names ignored).
std::string media_path_from_query(std::string_view query);

// 404 / 500 / 206 / 200 answer for a file path and an optional Range header value.
HttpResponse serve_media(const std::string& path, const std::optional<std::string>& range_header);

class MediaListener {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Only start() can name Key; the constructor is public so start() can use make_unique.
  explicit MediaListener(Key);
  static std::expected<std::unique_ptr<MediaListener>, std::string> start();
  ~MediaListener();
  MediaListener(const MediaListener&) = delete;
  MediaListener& operator=(const MediaListener&) = delete;

  // "http://127.0.0.1:PORT/TOKEN/" ; a recording is base_url() + "media?path=" + encoded path.
  const std::string& base_url() const { return base_url_; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string base_url_;
  std::string token_;
  std::uint16_t port_ = 0;
};

// Percent-encodes every byte except unreserved ASCII, for building media addresses.
std::string percent_encode(std::string_view bytes);

}  // namespace tavrino::app
