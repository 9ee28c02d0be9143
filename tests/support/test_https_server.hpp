#pragma once
// A real HTTPS server on 127.0.0.1 for tests of the program's outgoing requests. Its certificate
// is issued by a certificate authority made for this test run (with the openssl command); the
// server is a small python3 http.server behind TLS, started as a child process and stopped with
// its object. Clients trust it only when given ca_file().
#include <expected>
#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tavrino::test {

struct HttpResponse {
  int status = 200;
  std::string body{};  // any bytes
  std::vector<std::pair<std::string, std::string>> headers{};  // besides Content-Length

  // How the body goes out; by default all at once after its exact Content-Length.
  bool omit_content_length = false;              // the end of the body is the end of the connection
  std::optional<std::uint64_t> declared_length{};// a longer one: the server hangs up early
  std::size_t chunk_bytes = 0;                   // > 0: in pieces of this size,
  int chunk_pause_ms = 0;                        //      each after this pause
  std::optional<std::size_t> stall_after{};      // this many bytes, then silence until the client leaves
  bool held = false;                             // the body waits (after the head) for release()
};

struct RecordedRequest {
  std::string method;
  std::string path;                           // with the query
  std::map<std::string, std::string> headers;  // names as sent
};

class TestHttpsServer {
 public:
  // Path -> answer. A request matches its exact path with the query first, then its path
  // without the query; anything else gets 404.
  using Routes = std::map<std::string, HttpResponse>;

  static std::expected<std::unique_ptr<TestHttpsServer>, std::string> start(Routes routes);

  class Key {  // only start() makes servers
    friend class TestHttpsServer;
    Key() = default;
  };
  explicit TestHttpsServer(Key) {}
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  std::string url() const;                       // "https://127.0.0.1:<port>", no trailing slash
  std::string url(std::string_view path) const;  // url() + path
  int port() const { return port_; }
  // PEM bundle of the authority that issued the server's certificate (shared by all servers
  // of this test run).
  std::string ca_file() const;
  // Requests served so far, oldest first.
  std::vector<RecordedRequest> requests() const;
  // Lets the bodies of held answers go, now and from then on (a minute at most otherwise).
  void release() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tavrino::test
