#pragma once
// Serving the user's recordings to the page's <video> element. WebKitGTK's media player cannot
// read from a custom scheme, so recordings are served over loopback HTTP by a listener that only
// answers addresses carrying a random 128-bit token made at start-up.
//
// Contract:
//  - serve_media is pure file work and can be called from any thread. It opens the file and
//    decides the answer but reads nothing: the body is a span of the open file, sent by the
//    caller in bounded chunks, so no answer ever holds a file in memory.
//  - MediaListener owns its socket and threads; start() binds 127.0.0.1 on a free port; the
//    destructor stops accepting, shuts down every connection (a running transfer ends at its
//    next chunk, it is not waited for) and joins every thread.
//  - Only GET and HEAD are answered (HEAD without a body, reading nothing); any other method
//    gets 405, an address without the token 403, and any such refusal (or a malformed request)
//    closes the connection. A request's header block must arrive within a few seconds.
//    Connections that have not yet carried the token are kept only up to a small number (the
//    oldest is dropped for a newcomer) and never count against the cap of 16 connections that
//    did; beyond that cap a request with the token gets 503. A connection that carried the token
//    serves requests (HTTP/1.1 keep-alive) until the client closes it or stays idle for a few
//    seconds.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/unique_fd.hpp"

namespace tavrino::media_listener {

// The answer to a media request: status and headers as sent, and the body as a span of the
// open file (empty, with no file, for 404 and 500). body_length is the Content-Length sent; a
// file that comes up short of it while being sent ends the connection.
struct MediaAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  util::UniqueFd file;
  std::uint64_t body_offset = 0;
  std::uint64_t body_length = 0;
};

// Percent-decoding of a query value: "%" + two hex digits becomes that byte, anything else
// (including "+") stays as it is; invalid UTF-8 becomes U+FFFD.
std::string decode_query_value(std::string_view value);

// The file path named by the query ("path=" piece; other names ignored).
std::string media_path_from_query(std::string_view query);

// 404 / 500 / 206 / 200 answer for a file path and an optional Range header value. A path
// holding NUL is 404. An open-ended range (`bytes=N-`) answers from N to the end of the file;
// one whose end is unparsable or before its start answers at most 2 MiB from its start.
MediaAnswer serve_media(const std::string& path, const std::optional<std::string>& range_header);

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

}  // namespace tavrino::media_listener
