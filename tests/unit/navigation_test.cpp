#include "main/navigation.hpp"

#include <gtest/gtest.h>

namespace tavrino::app {
namespace {

TEST(Navigation, MainPageOrigin) {
  // After the origin the address has to end or go on with /, ? or #. A bare prefix test would let
  // localhost.evil.com and localhostx through, and a port makes a different origin. The scheme is
  // compared with its case.
  const std::pair<std::string_view, bool> cases[] = {
      {"tavrino-ui://localhost", true},
      {"tavrino-ui://localhost/", true},
      {"tavrino-ui://localhost/anything?x=1", true},
      {"tavrino-ui://localhost?x=1", true},
      {"tavrino-ui://localhost#top", true},
      {"tavrino-ui://localhost.evil.com", false},
      {"tavrino-ui://localhost.evil.com/", false},
      {"tavrino-ui://localhostx", false},
      {"tavrino-ui://localhost:8080/", false},
      {"tavrino-ui://local", false},
      {"https://example.com/", false},
      {"http://tavrino-ui.localhost/", false},
      {"https://tavrino-ui.localhost/", false},
      {"TAVRINO-UI://localhost/", false},
      {"xtavrino-ui://localhost/", false},
      {"", false},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(is_allowed_navigation(address), allowed) << address;
}

TEST(Navigation, OtherOrigins) {
  struct Case {
    std::string_view address, origin;
    bool allowed;
  };
  // The fourth row is an address the one-argument form accepts; it is refused here because the
  // origin passed in replaces the default instead of adding to it.
  const Case cases[] = {
      {"tavrino-tpbar://localhost/", "tavrino-tpbar://localhost", true},
      {"tavrino-tpcanv://localhost#x", "tavrino-tpcanv://localhost", true},
      {"tavrino-tpcanv://localhost", "tavrino-tpcanv://localhost", true},
      {"tavrino-ui://localhost/", "tavrino-tpbar://localhost", false},
      {"tavrino-tpbar://localhost.evil/", "tavrino-tpbar://localhost", false},
      {"tavrino-tpcanv://localhostz", "tavrino-tpcanv://localhost", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_navigation(c.address, c.origin), c.allowed) << c.address;
}

}  // namespace
}  // namespace tavrino::app
