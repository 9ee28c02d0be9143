#include "support/page_script.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/desktop_session.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::test {

int free_tcp_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

std::optional<std::string> run_in_page(int port, const std::filesystem::path& scratch, const std::string& setup,
                                       const std::string& poll, std::chrono::milliseconds timeout) {
  static int runs = 0;
  const std::string run = std::to_string(++runs);
  const auto out = scratch / ("page" + run + ".out");
  const auto err = scratch / ("page" + run + ".err");
  ChildProcess node({"sh", "-c", "exec node --experimental-websocket --no-warnings \"$0\" \"$@\" 2>\"$ERR\"",
                     std::string(TAVRINO_SOURCE_DIR) + "/tests/support/inspector_eval.mjs", std::to_string(port), setup,
                     poll, std::to_string(timeout.count())},
                    {{"ERR", err.string()}}, out);
  auto status = node.wait_exit(timeout + std::chrono::seconds(20));
  if (!status || *status != 0) {
    ADD_FAILURE() << "page script failed: " << read_text_file(err).value_or("");
    return std::nullopt;
  }
  return read_text_file(out);
}

}  // namespace tavrino::test
