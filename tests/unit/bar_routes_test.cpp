// The region selector's route when the desktop cannot make the selector: the main window is
// shown again rather than left hidden with nothing on screen.
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "main/app.hpp"
#include "main/routes.hpp"
#include "support/fake_shell.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::app {
namespace {

TEST(BarRoutes, ASelectorThatCannotBeMadeBringsTheMainWindowBack) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
  env.set("HOME", dir.path().string());
  test::FakeShell shell;  // makes no overlay windows
  App app(config::AppConfig{}, shell, default_hooks());
  shell.calls.clear();
  routes::open_region_selector(app);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"hide", "show"}));
}

}  // namespace
}  // namespace tavrino::app
