#pragma once
// The application side of org.freedesktop.portal.ScreenCast for tests of the desktop stack:
// its own bus connection (as an application has), each request's Response subscribed before
// the call that creates it, and the session's Closed signal recorded.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/unique_fd.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;

namespace tavrino::test {

struct PortalSelect {
  std::uint32_t types = 1;  // 1 monitor, 2 window
  bool multiple = false;
  std::uint32_t cursor_mode = 1;   // 1 hidden, 2 embedded, 4 metadata
  std::uint32_t persist_mode = 0;  // 0 none, 1 while the app runs, 2 until revoked
  std::optional<std::string> restore_token{};
};

struct PortalStream {
  std::uint32_t node = 0;
  std::uint32_t source_type = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

struct PortalStart {
  std::uint32_t response = 2;  // 0 granted, 1 cancelled, 2 failed
  std::vector<PortalStream> streams;
  std::string restore_token;
};

class PortalTestClient {
 public:
  explicit PortalTestClient(const std::string& bus_address);
  ~PortalTestClient();
  PortalTestClient(const PortalTestClient&) = delete;
  PortalTestClient& operator=(const PortalTestClient&) = delete;

  bool connected() const { return bus_ != nullptr; }
  // The session handle once the portal answered 0; the response code otherwise.
  std::expected<std::string, std::string> create_session();
  // The portal's response code.
  std::expected<std::uint32_t, std::string> select_sources(const std::string& session, const PortalSelect& select);
  std::expected<PortalStart, std::string> start(const std::string& session, const std::string& parent_window = "");
  std::expected<util::UniqueFd, std::string> open_pipewire_remote(const std::string& session);
  std::expected<void, std::string> close_session(const std::string& session);
  // Whether the portal has said the session is closed, waiting up to `timeout` for it.
  bool wait_closed(const std::string& session, std::chrono::milliseconds timeout);

 private:
  struct Reply;
  std::expected<Reply, std::string> request(const char* method, const std::string& session_arg,
                                            const std::string& parent_window, const PortalSelect* select);

  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::string sender_path_;  // the unique name as it appears in request paths
  unsigned closed_sub_ = 0;
  std::set<std::string> closed_;
  int tokens_ = 0;
};

}  // namespace tavrino::test
