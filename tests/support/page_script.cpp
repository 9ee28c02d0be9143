#include "support/page_script.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <utility>

#include "support/desktop_session.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::test {

namespace {

bool can_bind(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The kernel's range for outgoing connections' local ports; a port taken from it can be
// handed to some other process's connection between our check and the program's bind.
std::pair<int, int> ephemeral_ports() {
  int lo = 32768, hi = 60999;
  if (auto text = read_text_file("/proc/sys/net/ipv4/ip_local_port_range")) std::sscanf(text->c_str(), "%d %d", &lo, &hi);
  return {lo, hi};
}

}  // namespace

int free_tcp_port() {
  // Below the outgoing range, from a point that differs per process so that suites running side
  // by side do not pick the same port.
  const auto [lo, hi] = ephemeral_ports();
  int first = 20000, last = 32000;
  if (lo <= last && hi >= first) {  // an unusual range: go above it instead
    first = hi + 1;
    last = 65000;
  }
  if (first >= last) return 0;
  const int span = last - first;
  std::mt19937 pick(static_cast<unsigned>(::getpid()) ^ std::random_device{}());
  const int start = static_cast<int>(pick() % static_cast<unsigned>(span));
  for (int i = 0; i < span; ++i) {
    const int port = first + (start + i) % span;
    if (can_bind(port)) return port;
  }
  return 0;
}

std::optional<std::string> run_in_page(int port, const std::filesystem::path& scratch, const std::string& setup,
                                       const std::string& poll, std::chrono::milliseconds timeout,
                                       const std::string& page_url) {
  static int runs = 0;
  const std::string run = std::to_string(++runs);
  const auto out = scratch / ("page" + run + ".out");
  const auto err = scratch / ("page" + run + ".err");
  ChildProcess node({"sh", "-c", "exec node --experimental-websocket --no-warnings \"$0\" \"$@\" 2>\"$ERR\"",
                     std::string(TAVRINO_SOURCE_DIR) + "/tests/support/inspector_eval.mjs", std::to_string(port), setup,
                     poll, std::to_string(timeout.count()), page_url},
                    {{"ERR", err.string()}}, out);
  auto status = node.wait_exit(timeout + std::chrono::seconds(20));
  if (!status || *status != 0) {
    ADD_FAILURE() << "page script failed: " << read_text_file(err).value_or("");
    return std::nullopt;
  }
  return read_text_file(out);
}

}  // namespace tavrino::test
