/*
 * Finds the user's configuration and videos folders from environment variables and the
 * user-dirs.dirs file. The videos lookup starts from the config folder, and both go through
 * env_value, so an empty variable counts as unset throughout. Whatever is missing ends in an empty
 * optional, which callers must test.
 */
#include "config/xdg_dirs.hpp"

#include <cstdlib>
#include <fstream>

#include "util/text.hpp"

namespace tavrino::config::detail {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> xdg_config_home() {
  if (auto v = env_value("XDG_CONFIG_HOME")) return std::filesystem::path(*v);
  if (auto home = env_value("HOME")) return std::filesystem::path(*home) / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_videos_dir() {
  auto config_home = xdg_config_home();
  if (!config_home) return std::nullopt;
  std::ifstream in(*config_home / "user-dirs.dirs");
  if (!in) return std::nullopt;

  // The file is a shell fragment written by xdg-user-dirs-update: NAME="value" lines where the
  // value is absolute or starts with $HOME. The last assignment wins, as when sourced.
  std::optional<std::string> raw;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = util::trim(line);
    if (l.empty() || l.front() == '#') continue;
    auto eq = l.find('=');
    if (eq == std::string_view::npos || util::trim(l.substr(0, eq)) != "XDG_VIDEOS_DIR") continue;
    std::string_view value = util::trim(l.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    raw = std::string(value);
  }
  if (!raw) return std::nullopt;

  std::string expanded = *raw;
  for (std::string_view var : {"${HOME}", "$HOME"}) {
    // The name must end the text or be followed by a slash. With HOME=/home/u, "$HOME/Videos"
    // becomes "/home/u/Videos", while "$HOMEwork" stays as written and fails the absolute test
    // below.
    if (expanded.starts_with(var) && (expanded.size() == var.size() || expanded[var.size()] == '/')) {
      auto home = env_value("HOME");
      if (!home) return std::nullopt;
      expanded = *home + expanded.substr(var.size());
      break;
    }
  }
  std::filesystem::path p(expanded);
  // Without this test a relative entry would be resolved against the process's working directory.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace tavrino::config::detail
